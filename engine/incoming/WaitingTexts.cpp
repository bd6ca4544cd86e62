#include "engine/incoming/WaitingTexts.h"

#include <optional>

#include "foundation/errors/ErrorReporting.h"

namespace {
constexpr const char* kFunction = "CHandset::ProcessIncomingMessages";
}  // namespace

WaitingTexts::WaitingTexts(int32_t handset, LastingCondition::Clock::duration quiet)
    : m_handset(handset), m_condition(quiet) {}

void WaitingTexts::Waits(const std::string& key, const std::string& reason) {
  if (!m_waiting.Contains(key)) {
    m_waiting.Remember(key);
    ++m_texts;
  }
  if (!m_condition.Begins(reason)) return;
  WriteToEventLogMessage(
      EVENTLOG_WARNING_TYPE, kFunction,
      "A text received by handset " + std::to_string(m_handset) +
          " waits on the device: it cannot be stored (" + reason +
          "). The device's other messages (delivery reports, other texts) are still handled; "
          "the text is tried again at each listing of the device and deleted there once it is "
          "stored. The end of this condition is written when no text waits any more.");
}

void WaitingTexts::Stored(const std::string& key) { m_waiting.Forget(key); }

void WaitingTexts::EndListing() {
  m_waiting.EndListing();
  if (Any()) return;
  const std::optional<LastingCondition::End> end = m_condition.Passed();
  if (!end) return;  // none, or the quiet time has not gone by
  WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, kFunction,
                         "No received text waits on the device of handset " +
                             std::to_string(m_handset) + " any more: " + std::to_string(m_texts) +
                             " text(s) waited there (for " + DurationText(end->lasted) + ").");
  m_texts = 0;
}
