#pragma once
// "SMTP Security Settings": anonymous access or basic authentication at the SMTP server through
// which the gateway sends. It only edits the two texts its caller hands in and takes back; an
// empty user name stands for anonymous access.
//
// Threads: the user-interface thread only.

#include <string>

#include <QDialog>

class CSMTPSecurityDlg : public QDialog {
 public:
  static constexpr int kIdAnonymous = 1135, kIdBasic = 1136, kIdUsername = 1137, kIdPassword = 1138;

  explicit CSMTPSecurityDlg(QWidget* owner = nullptr);
  // Before exec: the texts shown; the mode follows the user name.
  void SetCredentials(const std::string& username, const std::string& password);
  // After OK: both empty in anonymous mode.
  const std::string& Username() const { return m_username; }
  const std::string& Password() const { return m_password; }
  int Mode() const { return m_mode; }

  void accept() override;

 private:
  void UpdateEnabling();

  int m_mode = -1;
  std::string m_username;
  std::string m_password;
};
