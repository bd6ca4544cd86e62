/*
 * Tests the background poll, the window handles, the settings windows and the control layout
 * against real Qt widgets. Each test asks for the shared application first, because widgets cannot
 * be made without it. The poll tests hold their work back with promises or a sleep to fix what
 * overlaps, and the settings tests use a small form with a preset verdict.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/SettingsDialogBase.h"
#include "platform/ui/UiTesting.h"
#include "platform/ui/WindowHandles.h"

namespace platform::ui {
namespace {

// A settings window whose verdict is fixed at construction and which counts its ApplySettings
// calls, so a test can tell a refusal from a request that never arrived.
class Form : public SettingsDialogBase {
 public:
  Form(bool embedded, bool answer) : SettingsDialogBase(embedded, nullptr), m_answer(answer) {
    auto* layout = new QVBoxLayout(this);
    // The identifier 301 and the final 5 are what the control lookup test expects: the edit's
    // number and its maximum length.
    AddGroup(this, layout, "", {{"Name:", 301, ControlKind::Edit, "(Optional)", nullptr, 5}});
  }
  bool ApplySettings() override {
    ++applied;
    return m_answer;
  }
  int applied = 0;

 private:
  bool m_answer;
};

// One question in flight; its answer shows on the window's thread, and a poll that ended first
// drops it.
TEST(BackgroundPoll, OneQuestionAtATimeAnsweredOnTheWindowThreadOrDropped) {
  testing::TestApplication();
  // Holds the first work inside its wait, so it is certain to be in flight when the second Start
  // is tried.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::optional<int> shown;
  std::thread::id shownOn;
  {
    BackgroundPoll poll;
    ASSERT_TRUE(poll.Start<int>(
        [released] {
          released.wait();
          return 42;
        },
        [&](const int& answer) {
          shown = answer;
          shownOn = std::this_thread::get_id();
        }));
    // Refused while the first work waits. Had it been taken, 7 could show up in place of the 42
    // expected below.
    EXPECT_FALSE(poll.Start<int>([] { return 7; }, [&](const int& answer) { shown = answer; }));
    release.set_value();
    // The answer is delivered on this thread, so events must be served; blocking here would keep
    // it from arriving.
    ASSERT_TRUE(testing::WaitFor([&] { return !poll.InFlight(); }));
    EXPECT_EQ(shown, 42);
    EXPECT_EQ(shownOn, std::this_thread::get_id());

    std::promise<void> second;
    std::shared_future<void> secondReleased = second.get_future().share();
    // Emptied so that any value found at the end can only have come from the second question.
    shown.reset();
    ASSERT_TRUE(poll.Start<int>(
        [secondReleased] {
          secondReleased.wait();
          return 1;
        },
        [&](const int& answer) { shown = answer; }));
    // No events are served between this and the end of the scope, so the answer cannot be shown
    // while the poll lives, however fast the work is.
    second.set_value();
    // The poll ends here, maybe before its work does.
  }
  // First the work itself must end; the events served afterwards give a wrongly queued answer the
  // chance to run and be noticed.
  ASSERT_TRUE(testing::WaitFor([] { return BackgroundPoll::Running() == 0; }));
  testing::ServeEventsFor(200);
  EXPECT_FALSE(shown.has_value()) << "answer of an ended poll";
}

// A program's end waits for the works still running, whose polls are gone.
TEST(BackgroundPoll, WaitForAllReturnsOnceNoWorkRuns) {
  testing::TestApplication();
  std::atomic<bool> finished{false};
  {
    BackgroundPoll poll;
    ASSERT_TRUE(poll.Start<int>(
        [&finished] {
          // Long enough that the poll is normally gone while its work still runs, which is the
          // case WaitForAll has to cover.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          finished = true;
          return 0;
        },
        [](const int&) {}));
  }
  BackgroundPoll::WaitForAll();
  // finished is a local that the work writes through a reference, so the test must not return
  // before the work has ended.
  EXPECT_TRUE(finished);
  EXPECT_EQ(BackgroundPoll::Running(), 0);
}

TEST(WindowHandles, NameAWidgetUntilItIsDestroyed) {
  testing::TestApplication();
  auto* widget = new QWidget;
  const int32_t handle = HandleOf(widget);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(HandleOf(widget), handle);
  EXPECT_EQ(WidgetOf(handle), widget);
  // Destroying the widget must clear its entry by itself; nothing here tells the table.
  delete widget;
  EXPECT_EQ(WidgetOf(handle), nullptr);
  EXPECT_EQ(WidgetOf(0), nullptr);
  EXPECT_EQ(HandleOf(nullptr), 0);
}

TEST(SettingsDialogBase, ApplyRequestAnswersTheFormsVerdict) {
  testing::TestApplication();
  QWidget page;
  page.show();
  for (bool answer : {true, false}) {
    // CreateAsChild makes the form a child of page, which deletes it at the end of the test. The
    // two forms differ only in their verdict.
    auto* form = new Form(true, answer);
    const int32_t child = form->CreateAsChild(HandleOf(&page));
    EXPECT_EQ(form->parentWidget(), &page);
    EXPECT_EQ(RequestApply(child), answer);
    // Exactly one call, for the refusing form too: false is the form's own answer and not a failed
    // lookup.
    EXPECT_EQ(form->applied, 1);
    // Escape in a page does not close the embedded form.
    form->show();
    form->reject();
    EXPECT_TRUE(form->isVisible());
  }
  EXPECT_FALSE(RequestApply(HandleOf(&page))) << "not a settings window";
  // Handles count up from 1, so a number this large has not been given out in this run.
  EXPECT_FALSE(RequestApply(987654));
  Form orphan(true, true);
  // The parent is looked up before the form is reparented, so after the throw this stack object
  // still has no parent that would delete it.
  EXPECT_ANY_THROW(orphan.CreateAsChild(987654));
}

// Both forms are shown without exec, so accept can be called directly and visibility tells whether
// the dialog closed.
TEST(SettingsDialogBase, ModalOkClosesOnlyWhenAccepted) {
  testing::TestApplication();
  Form refusing(false, false);
  refusing.show();
  refusing.accept();
  EXPECT_TRUE(refusing.isVisible());
  Form accepting(false, true);
  accepting.show();
  accepting.accept();
  EXPECT_FALSE(accepting.isVisible());
  EXPECT_EQ(accepting.result(), QDialog::Accepted);
}

TEST(DialogLayout, ControlsAreFoundByTheirIdentifier) {
  testing::TestApplication();
  Form form(false, true);
  auto* edit = FindControl<QLineEdit>(&form, 301);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->maxLength(), 5);
  // No row uses 302, so the lookup must answer null rather than some other edit.
  EXPECT_EQ(FindControl<QLineEdit>(&form, 302), nullptr);
}

TEST(DialogLayout, ReadSignedNumberHoldsOverflowAtTheLimits) {
  // Leading blanks are skipped and reading stops at the first other character, so " -7x" gives -7
  // and "abc" gives 0. 2147483648 is one above the largest value and is held at 2147483647. The
  // smallest value is written as a subtraction because 2147483648 does not fit a 32-bit int.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"12", 12},
               {" -7x", -7},
               {"abc", 0},
               {"", 0},
               {"+3", 3},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1},
               {"2147483648", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(ReadSignedNumber(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace platform::ui
