// For tests that read a polling page right after a change: the answer of a pass asked for now.
#pragma once

#include "platform/ui/UiTesting.h"

namespace wizard_testing {

// Lets a pass in flight (begun before the change) end, asks for a pass of the test's own and
// waits for its answer; false when either wait runs out.
template <class Page>
bool AnswerOfOwnPass(Page& page, int timeoutMs = 20000) {
  using platform::ui::testing::WaitFor;
  if (!WaitFor([&] { return !page.IsPolling(); }, timeoutMs)) return false;
  page.UpdateStatus();
  return page.IsPolling() && WaitFor([&] { return !page.IsPolling(); }, timeoutMs);
}

}  // namespace wizard_testing
