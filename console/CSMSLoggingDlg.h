#pragma once
// "<Incoming|Outgoing> SMS Logging": the fields to log (in a fixed order), a text file or a
// database table as the target, testing the data source and creating the log table. Works on a
// copy of the direction's settings: OK validates the copy, copies it back and stores the
// direction's values; Cancel changes nothing.
//
// Threads: the user-interface thread only; the database calls block it for their time-outs.

#include <QDialog>
#include <string>
#include <vector>

class CConfigVelumoLogging;

class CSMSLoggingDlg : public QDialog {
 public:
  static constexpr int kIdTextFile = 1086, kIdDatabase = 1087, kIdFilenameLabel = 1088,
                       kIdFilename = 1089, kIdDsnLabel = 1090, kIdUserLabel = 1091,
                       kIdPasswordLabel = 1092, kIdTableLabel = 1093, kIdDsn = 1094,
                       kIdUsername = 1095, kIdPassword = 1096, kIdTable = 1009, kIdTest = 1097,
                       kIdCreate = 1098;
  // The field boxes in the order the field list is written.
  static constexpr int kFieldIds[11] = {1080, 1082, 1106, 1081, 1085, 1102,
                                        1083, 1107, 1099, 1084, 1001};

  // direction: 0 outgoing, 1 incoming; settings: the sheet's values of that direction.
  CSMSLoggingDlg(QWidget* owner, int direction, CConfigVelumoLogging& settings);
  void accept() override;
  void OnTestConnection();
  void OnCreateTable();
  // The field list the boxes give now.
  std::vector<std::string> CheckedFields() const;

 private:
  void Build();
  void Load();
  void ShowAndHide();
  // The controls into a copy of the settings.
  void TakeControls(CConfigVelumoLogging& into) const;
  std::string EditText(int id) const;

  int m_direction;
  CConfigVelumoLogging& m_settings;
};
