#pragma once
// "Velumo System Montor": the health monitor's master switch, the monitored targets (each
// edited in CMonitoringSettingsDlg) and the operator e-mail settings (COperatorEmailSettingsDlg).
// Its own configuration object is loaded when it opens and written only by OK; a load or save
// failure is shown in the error box (a failed save keeps the dialog open).

#include <string>

#include <QDialog>

#include "foundation/health/CVelumoHealthMonitorConfiguration.h"

class CEmailGatewayConnection;
class QTreeWidgetItem;

class CSystemMonitorDlg : public QDialog {
 public:
  static constexpr int kIdEnable = 1156, kIdList = 1157, kIdEdit = 1158, kIdConfigureEmail = 1017;

  CSystemMonitorDlg(QWidget* owner, CEmailGatewayConnection& gateway);

  CVelumoHealthMonitorConfiguration& Configuration() { return m_configuration; }
  void OnEditTarget();
  void OnConfigureEmail();
  void accept() override;

 private:
  void FillList();
  void UpdateControls();
  void SetMonitoredText(QTreeWidgetItem* row, bool enabled);

  CEmailGatewayConnection& m_gateway;
  std::string m_error;
  CVelumoHealthMonitorConfiguration m_configuration{m_error};
};
