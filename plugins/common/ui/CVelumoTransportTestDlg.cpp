/*
 * Shows a transport test's progress and lets the user stop it, copy its report and close the
 * window. StartTest sets the run going; the view callbacks then queue their changes to the
 * window's thread, where rows, status text and buttons are updated. One button serves both to
 * abort and to close, and closing depends on the test's CanClose. The constructor registers the
 * window as the test's view, and the destructor takes it away again once the run is over.
 */
#include "plugins/common/ui/CVelumoTransportTestDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/errors/ErrorReporting.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

namespace {

using namespace platform::ui;

constexpr const char* kCopyFunction = "CVelumoTransportTestDlg::OnCopyToClipboard";

// The 16 x 16 icon of a result type: a green tick, a blue "i", a yellow "!", a red cross.
QIcon ResultIcon(TestResult type) {
  QPixmap pixmap(16, 16);
  // A new QPixmap has undefined contents, so without this the corners around the shape could show
  // garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The round cap matters for drawPoint: with a pen 2 wide it gives the round dot of the "i", and
  // the black pen below does the same for the "!".
  QPen white(Qt::white, 2, Qt::SolidLine, Qt::RoundCap);
  // There is no default case: a result type added without a drawing here would get an empty,
  // transparent icon.
  switch (type) {
    case TestResult::Pass:
      painter.setBrush(QColor(0x2e, 0x9d, 0x3a));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(1, 1, 14, 14);
      painter.setPen(white);
      painter.drawPolyline(QPolygonF({{4.5, 8.5}, {7.0, 11.0}, {11.5, 5.0}}));
      break;
    case TestResult::Informational:
      painter.setBrush(QColor(0x1f, 0x5f, 0xbf));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(1, 1, 14, 14);
      painter.setPen(white);
      painter.drawLine(QPointF(8, 7), QPointF(8, 12));
      painter.drawPoint(QPointF(8, 4.5));
      break;
    case TestResult::Warning:
      painter.setBrush(QColor(0xf2, 0xc0, 0x1e));
      painter.setPen(QPen(QColor(0x9a, 0x72, 0x00), 1));
      painter.drawPolygon(QPolygonF({{8, 1.5}, {15, 14.5}, {1, 14.5}}));
      painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(8, 6), QPointF(8, 10));
      painter.drawPoint(QPointF(8, 12.5));
      break;
    case TestResult::Error:
      painter.setBrush(QColor(0xc8, 0x20, 0x20));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(1, 1, 14, 14);
      painter.setPen(white);
      painter.drawLine(QPointF(5, 5), QPointF(11, 11));
      painter.drawLine(QPointF(11, 5), QPointF(5, 11));
      break;
  }
  return QIcon(pixmap);
}

}  // namespace

CVelumoTransportTestDlg::CVelumoTransportTestDlg(CVelumoTransportTest& test, QWidget* owner)
    : QDialog(owner), m_test(test) {
  setWindowTitle(QString::fromStdString(m_test.GetTitle()));
  auto* layout = new QVBoxLayout(this);
  m_results = new QTreeWidget(this);
  // The controls carry their id as object name, here "1000", and later lookups pass the same ids.
  m_results->setObjectName(QString::number(kResults));
  m_results->setHeaderLabels({"Message"});
  m_results->setHeaderHidden(true);
  m_results->setRootIsDecorated(false);
  m_results->setColumnWidth(0, 285);
  // The column is not stretched to the window's edge, so AddRow can fit it to its contents and a
  // long line makes the list scroll sideways.
  m_results->header()->setStretchLastSection(false);
  m_results->setMinimumSize(380, 220);
  layout->addWidget(m_results);
  auto* status = new QLabel(this);
  status->setObjectName(QString::number(kStatus));
  status->setAlignment(Qt::AlignCenter);
  status->setWordWrap(true);
  // Reserves five lines of text, so 80 pixels at a line spacing of 16, to keep the layout steady
  // when a short status gives way to a long verdict.
  status->setMinimumHeight(status->fontMetrics().lineSpacing() * 5);
  layout->addWidget(status);
  AddButtonRow(this, layout,
               {{kAbortClose, "Abort Test"}, {kCopyToClipboard, "Copy To Clipboard"}});
  auto* abortClose = FindControl<QPushButton>(this, kAbortClose);
  abortClose->setDefault(true);
  auto* copy = FindControl<QPushButton>(this, kCopyToClipboard);
  copy->setEnabled(false);
  connect(abortClose, &QPushButton::clicked, this, [this] { OnAbortClose(); });
  connect(copy, &QPushButton::clicked, this, [this] { OnCopyToClipboard(); });
  // Registered last, when the widgets that the callbacks change exist.
  m_test.SetView(this);
}

// The order matters: the run is asked to stop, its end is awaited, and the view is taken away
// after that, so the thread does not report to a window that is half gone. Changes still queued at
// that point are dropped by Qt, because the window is their context object.
CVelumoTransportTestDlg::~CVelumoTransportTestDlg() {
  m_test.RequestAbort();
  m_test.WaitUntilEnded();
  m_test.SetView(nullptr);
}

void CVelumoTransportTestDlg::StartTest() {
  m_results->clear();
  m_test.Start();
}

int CVelumoTransportTestDlg::RunModal() {
  StartTest();
  // Reports posted before the modal loop starts wait in the event queue and are shown once it
  // runs.
  return exec();
}

// Test thread (and the user-interface thread on an abort): post to the window.
void CVelumoTransportTestDlg::ResultAdded(TestResult type, const std::string& text) {
  // The text is copied into the lambda, since the caller's string may be gone when the lambda
  // runs. The queued connection is used even for a call on the window's own thread, so changes are
  // made in the order they were posted.
  QMetaObject::invokeMethod(
      this, [this, type, row = QString::fromStdString(text)] { AddRow(type, row); },
      Qt::QueuedConnection);
}

void CVelumoTransportTestDlg::StatusChanged(const std::string& text) {
  QMetaObject::invokeMethod(
      this,
      [this, status = QString::fromStdString(text)] {
        FindControl<QLabel>(this, kStatus)->setText(status);
      },
      Qt::QueuedConnection);
}

// Because it is queued like the rows, the button turns to "Close" after the rows posted earlier
// have been added. It is enabled again here because OnAbortClose may have disabled it.
void CVelumoTransportTestDlg::TestEnded() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        auto* abortClose = FindControl<QPushButton>(this, kAbortClose);
        abortClose->setText("Close");
        abortClose->setEnabled(true);
        FindControl<QPushButton>(this, kCopyToClipboard)->setEnabled(true);
      },
      Qt::QueuedConnection);
}

void CVelumoTransportTestDlg::AddRow(TestResult type, const QString& text) {
  // Constructing the item with the list as parent appends it and hands its ownership to the list.
  auto* row = new QTreeWidgetItem(m_results, {text});
  row->setIcon(0, ResultIcon(type));
  m_results->scrollToItem(row);
  m_results->resizeColumnToContents(0);
}

// The role of the click follows from the test's state, not from the button's label. If
// RequestAbort accepts, the button stays disabled until TestEnded, which prevents a second
// request. If it declines, the window closes with Accepted, provided that CanClose agrees;
// otherwise the click does nothing.
void CVelumoTransportTestDlg::OnAbortClose() {
  if (m_test.RequestAbort()) {
    FindControl<QPushButton>(this, kAbortClose)->setEnabled(false);
  } else if (m_test.CanClose()) {
    accept();
  }
}

void CVelumoTransportTestDlg::reject() {
  if (m_test.CanClose()) QDialog::reject();
}

// An ignored close event leaves the window open. Qt's own handler calls reject for a visible
// dialog, so CanClose is asked there a second time.
void CVelumoTransportTestDlg::closeEvent(QCloseEvent* event) {
  if (m_test.CanClose()) {
    QDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

void CVelumoTransportTestDlg::OnCopyToClipboard() {
  const QString report = QString::fromStdString(m_test.GetReportForClipboard());
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(report);
  // A platform without a usable clipboard drops the text silently; read it back.
  if (clipboard->text() != report) {
    ShowErrorBox("Could not set Clipboard data", kCopyFunction);
    return;
  }
  ShowMessage(this,
              "Test report copied to clipboard\n\nFor assitance please paste report into an "
              "email\nand send to " +
                  m_test.GetSupportAddress(),
              "Velumo", MessageIcon::Information);
}

void ShowErrorBox(const std::string& text, const std::string& function) {
  // The window's tests compare this wording letter by letter, so a change here needs the same
  // change there.
  std::string message = "An error has occured\n\n" + text;
  if (!function.empty()) message += "\n\nFunction: " + function;
  ShowMessage(nullptr, message, GetEventSourceName() + " - Error Occurred", MessageIcon::Error);
}
