#pragma once
// "Email Templates": the seven report templates with their generate flags; "Edit..." opens one
// in CEmailTemplateDlg. OK writes the 21 template values (nothing else); Cancel writes nothing.
//
// Threads: the user-interface thread only.

#include <string>

#include <QDialog>

#include "emailgw/config/CEmailGWConfiguration.h"

class QTreeWidget;

class CEmailTemplatesDlg : public QDialog {
 public:
  static constexpr int kIdList = 1147, kIdEdit = 1146;

  explicit CEmailTemplatesDlg(QWidget* owner = nullptr);
  // Loads the configuration and fills the list; false (after the error box) when it failed.
  bool Initialise();
  void EditSelectedTemplate();
  void accept() override;
  CEmailGWConfiguration& GetConfiguration() { return m_config; }

 private:
  std::string m_configError;
  CEmailGWConfiguration m_config{m_configError};
  QTreeWidget* m_list;
};
