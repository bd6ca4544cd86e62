#pragma once
// "About Velumo": the product name and version, and two further lines.

#include <QDialog>

class CAboutDlg : public QDialog {
 public:
  static constexpr int kIdVersion = 1021;
  static constexpr int kIdLine1 = 1076;
  static constexpr int kIdLine2 = 1077;
  explicit CAboutDlg(QWidget* owner);
};
