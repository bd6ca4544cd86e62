#pragma once
// A monitoring target as the health-monitor framework sees it (copied by value).

#include <string>

enum HealthTargetKind { htkNone = 0, htkState = 1, htkEvent = 2 };
enum HealthTargetState { htsUnknown = 0, htsWorking = 1, htsFailed = 2 };

struct CSystemHealthMonitorTargetInfo {
  int m_id = -1;
  int m_kind = htkNone;
  std::string m_name;  // key name, part of the names of the target's settings
  std::string m_displayName;
  std::string m_description;
  bool m_enabled = false;     // alerts of this target are sent
  int m_repeatDelaySecs = 0;  // between repeated alerts of a failed state target; 0 = none
};
