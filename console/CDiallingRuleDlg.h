#pragma once
// "International Dialling Rules": one search-and-replace rule of the number-processing
// expression, shown as two digit fields with "*" removed. OK builds an expression of exactly
// that one rule ("<0|1>,<digits>*,<digits>*"); further rules of the stored text are dropped.
// A stored text that cannot be parsed is reported in the error box and the dialog starts from
// an empty rule.
//
// Threads: the user-interface thread only.

#include <QDialog>
#include <string>

class CDiallingRuleDlg : public QDialog {
 public:
  static constexpr int kIdSearch = 1130, kIdReplace = 1131, kIdEnabled = 1132, kIdExample = 1133;

  explicit CDiallingRuleDlg(QWidget* owner);
  void SetExpression(const std::string& expression) { m_expression = expression; }
  const std::string& GetExpression() const { return m_expression; }
  // Shows the stored expression's first rule (exec does it first).
  void LoadExpression();
  int exec() override;
  void accept() override;
  void UpdateControls();

 private:
  std::string m_expression;
};
