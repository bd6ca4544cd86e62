#pragma once
// "Email Template": the subject, body and generate flag of one report template, with buttons
// that insert the report tags. It edits the configuration object it is given; nothing is written
// here.
//
// Threads: the user-interface thread only.

#include <string>

#include <QDialog>

class CEmailGWConfiguration;

class CEmailTemplateDlg : public QDialog {
 public:
  static constexpr int kIdTitle = 1148, kIdGenerate = 1115, kIdSubject = 1112, kIdBody = 1113,
                       kIdFirstSubjectTag = 1017, kIdFirstBodyTag = 1021;

  CEmailTemplateDlg(CEmailGWConfiguration* config, QWidget* owner = nullptr);
  void LoadTemplate(int index, const std::string& title);
  void StoreTemplate(int index);

 private:
  CEmailGWConfiguration* m_config;
  std::string m_loadedBody;
};
