#pragma once
// A monitoring target with its alert texts: the common record, then the failure and recovery
// subject/body pairs in use, the built-in pairs, and the tags the texts may use. An event
// target has no recovery texts.

#include <string>
#include <vector>

#include "foundation/health/CSystemHealthMonitorTargetInfo.h"

struct CVelumoHealthMonitorConfigurationTargetInfo : CSystemHealthMonitorTargetInfo {
  std::string m_failureSubject;
  std::u16string m_failureBody;
  std::string m_recoveredSubject;
  std::u16string m_recoveredBody;
  std::string m_defaultFailureSubject;
  std::u16string m_defaultFailureBody;
  std::string m_defaultRecoveredSubject;
  std::u16string m_defaultRecoveredBody;
  std::vector<std::string> m_tags;
};
