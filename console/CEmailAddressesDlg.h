#pragma once
// "Enter Email Addresses": e-mail addresses and domains, one per line.

#include <string>
#include <vector>

#include <QDialog>

class CEmailAddressesDlg : public QDialog {
 public:
  static constexpr int kIdEntries = 1144;
  explicit CEmailAddressesDlg(QWidget* owner = nullptr);
  void SetEntries(const std::vector<std::string>& entries);
  // The typed text split at line breaks, ',' and ';', blanks removed, empty pieces skipped and
  // pieces with more than one '@' dropped; order and duplicates kept.
  std::vector<std::string> GetEntries() const;
};
