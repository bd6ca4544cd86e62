#pragma once
// "SMS Message Format (Email->SMS)": edits the template of the SMS made from an e-mail (line
// feeds in the configuration, CR LF in the edit), inserts the e-mail tags and previews the text
// for a sample e-mail. OK reloads the caller's configuration, stores the template and saves the
// whole configuration; a failure shows in the error box and keeps the dialog open.
//
// Threads: the user-interface thread only.

#include <string>

#include <QDialog>

class CEmailGWConfiguration;

class CSMSMessageFormatDlg : public QDialog {
 public:
  static constexpr int kIdTemplate = 1153, kIdFromTag = 1017, kIdSubjectTag = 1018,
                       kIdBodyTag = 1019, kIdPreview = 1154;
  static constexpr const char* kSampleFrom = "john.smith@example.com";
  static constexpr const char* kSampleSubject = "The email subject";
  static constexpr const char* kSampleBody = "The body of the email";

  CSMSMessageFormatDlg(CEmailGWConfiguration* config, QWidget* owner = nullptr);
  // The preview's text for the edit's current template (CR LF line breaks).
  std::string PreviewText() const;
  void OnPreview();
  void accept() override;

 private:
  void InsertTag(const char* tag);
  CEmailGWConfiguration* m_config;
};
