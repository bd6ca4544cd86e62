/*
 * Helpers that let interface tests run without a user. Waiting is done by serving Qt events on the
 * calling thread, so timers, queued calls and nested dialogs go on while a test waits.
 * RecordedBoxes replaces the message boxes for its lifetime, and the screenshot functions choose a
 * folder, wait for a settled window and save its picture.
 */
#include "platform/ui/UiTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "tools/testing/ProgressWait.h"

namespace platform::ui::testing {

QApplication& TestApplication() {
  // QApplication keeps references to argc and argv, so both must live as long as it does.
  static int argc = 1;
  static char name[] = "velumo-ui-test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: at exit, Qt's own static objects may already be gone.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Each recorder remembers the one installed before it, so nested recorders must be destroyed in
// reverse order of their making.
RecordedBoxes::RecordedBoxes() : m_before(SetMessageBoxes(this)) {}
RecordedBoxes::~RecordedBoxes() { SetMessageBoxes(m_before); }

void RecordedBoxes::ShowOk(QWidget*, const std::string& text, const std::string& caption,
                           MessageIcon) {
  boxes.push_back({text, caption});
}

bool RecordedBoxes::AskYesNo(QWidget*, const std::string& text, const std::string& caption) {
  boxes.push_back({text, caption});
  return yesNoAnswer;
}

::testing::AssertionResult WaitFor(const std::function<bool()>& done, int stallMs) {
  return tools::testing::WaitForProgress(
      done, tools::testing::OwnWork, std::chrono::milliseconds(stallMs),
      [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
}

void ServeEventsFor(int milliseconds) {
  QElapsedTimer clock;
  // processEvents returns early when nothing is pending, so only the clock decides when the wait
  // ends.
  clock.start();
  while (clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool ServesEventsWhile(const std::function<bool()>& busy) {
  bool ran = false;
  bool stillBusy = false;
  QObject frame;  // a call still queued when this returns goes with it
  QTimer::singleShot(0, &frame, [&] {
    ran = true;
    stillBusy = busy();
  });
  // busy is sampled inside the timer call, not here, where the work may have ended since. A timer
  // that did not run within the wait gives false.
  return WaitFor([&] { return ran; }) && stillBusy;
}

void OnNextModal(std::function<void(QWidget*)> answer) {
  auto* poll = new QTimer(&TestApplication());
  // The test's own code is blocked inside exec, but the dialog's nested event loop still fires
  // timers. Polling from one reaches the dialog there.
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // Stopped before answering, since answer may run events itself and must not be called twice.
    // The timer cannot be deleted outright inside its own signal, hence deleteLater.
    poll->stop();
    poll->deleteLater();
    answer(modal);
  });
  poll->start();
}

std::string ScreenshotFolder(const std::string& folder) {
  const std::string docs = VELUMO_DOCS_DIR;
  if (qEnvironmentVariable("VELUMO_DOC_SCREENSHOTS") == "1") return folder;
  // The added slash keeps a sibling such as "/src/docs-old" from passing as a folder under
  // "/src/docs".
  if (folder != docs && !folder.starts_with(docs + "/")) return folder;
  // The part after the docs path is kept with its slash: "/src/docs/ui" becomes the screenshot
  // folder followed by "/ui".
  return VELUMO_BUILD_SCREENSHOT_DIR + folder.substr(docs.size());
}

void SaveScreenshot(QWidget* window, const std::string& name) {
  SaveScreenshotIn(window, VELUMO_DOCS_DIR "/ui", name);
}

void SaveScreenshotIn(QWidget* window, const std::string& folder, const std::string& name) {
  window->show();
  // Focus frames are drawn once the window is active: wait for that, so that a picture comes
  // out the same on every run; then fit the window to what it shows.
  window->activateWindow();
  (void)WaitFor([window] { return window->isActiveWindow(); }, 2000);
  window->adjustSize();
  QApplication::processEvents();
  const QString dir = QString::fromStdString(ScreenshotFolder(folder));
  QDir().mkpath(dir);
  const QString path = dir + "/" + QString::fromStdString(name) + ".png";
  EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
}

}  // namespace platform::ui::testing
