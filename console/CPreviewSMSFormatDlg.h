#pragma once
// "Preview SMS Format": the previewed SMS text, read-only, and "Close".

#include <string>

#include <QDialog>

class CPreviewSMSFormatDlg : public QDialog {
 public:
  static constexpr int kIdText = 1155;
  CPreviewSMSFormatDlg(const std::string& text, QWidget* owner = nullptr);
};
