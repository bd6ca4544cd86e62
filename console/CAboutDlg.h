#pragma once
// "About <program>": the program's name and version, and two further lines; the console's is
// "About Velumo", the wizard's "About Velumo Setup Wizard".

#include <QDialog>

class CAboutDlg : public QDialog {
 public:
  static constexpr int kIdVersion = 1021;
  static constexpr int kIdLine1 = 1076;
  static constexpr int kIdLine2 = 1077;
  explicit CAboutDlg(QWidget* owner, const QString& programName = QStringLiteral("Velumo"));
};
