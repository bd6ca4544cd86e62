#pragma once
// The transport test window ("Transport Test"): runs a transport's test (CVelumoTransportTest)
// on the test's own thread and shows each result line with the icon of its type, the state of
// the run and its verdict. "Abort Test" asks the running test to stop and becomes "Close" when
// the run has ended; "Copy To Clipboard" (enabled at the end) puts the report on the clipboard
// with CR LF line ends. Escape and the close box end the window only after the run.
//
// Threads: the test thread reports through ITransportTestView; each report is posted to the
// user-interface thread, which alone touches the widgets. Posting never waits, so the test
// thread may report while it holds the test's lock. The window must outlive the run: its
// destructor aborts a run still going and waits for the thread.

#include <QDialog>

#include "plugins/common/test/CVelumoTransportTest.h"

class QCloseEvent;
class QTreeWidget;

class CVelumoTransportTestDlg : public QDialog, private ITransportTestView {
 public:
  enum : int { kResults = 1000, kCopyToClipboard = 1001, kStatus = 1002, kAbortClose = 1004 };

  // `test` must outlive the window.
  CVelumoTransportTestDlg(CVelumoTransportTest& test, QWidget* owner);
  ~CVelumoTransportTestDlg() override;

  // Starts the run (the window's opening); RunModal starts it and shows the window modally.
  void StartTest();
  int RunModal();

  void reject() override;
  // The "Copy To Clipboard" button.
  void OnCopyToClipboard();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ResultAdded(TestResult type, const std::string& text) override;
  void StatusChanged(const std::string& text) override;
  void TestEnded() override;
  void OnAbortClose();
  void AddRow(TestResult type, const QString& text);

  CVelumoTransportTest& m_test;
  QTreeWidget* m_results;
};

// "An error has occured\n\n" + text (+ "\n\nFunction: " + function), in a box without owner
// whose caption is the event source followed by " - Error Occurred".
void ShowErrorBox(const std::string& text, const std::string& function);
