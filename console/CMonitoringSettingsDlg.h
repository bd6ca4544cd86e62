#pragma once
// "Monitoring Settings" of one target: its switch and, for a state target, whether and how
// often (1 to 1500 minutes) the alert repeats while the fault stays.

#include <QDialog>

#include "foundation/health/CVelumoHealthMonitorConfigurationTargetInfo.h"

class CMonitoringSettingsDlg : public QDialog {
 public:
  static constexpr int kIdEnable = 1165, kIdName = 1164, kIdDescription = 1163,
                       kIdNoReminder = 1159, kIdRepeat = 1160, kIdMinutes = 1161;
  static constexpr int kMinMinutes = 1, kMaxMinutes = 1500;

  explicit CMonitoringSettingsDlg(QWidget* owner);
  void SetTarget(const CVelumoHealthMonitorConfigurationTargetInfo& target);
  bool Enabled() const { return m_enabled; }
  int RepeatDelaySecs() const { return m_repeatDelaySecs; }
  void accept() override;

 private:
  void UpdateControls();
  int m_kind = 0;
  bool m_enabled = false;
  int m_repeatDelaySecs = 0;
};
