/*
 * Turns the outcome of each received mail into the answer its sender gets, and keeps the event log
 * short while failures last. A mail that is taken clears its own attempts and may end the lasting
 * failure; one that throws is sorted by exception type into the mail's own failure, which is
 * counted, or an outage, which is not. Session threads share the attempt list, so it is touched
 * only under m_lock, which is not held while the receiver works.
 */
#include "emailgw/connectors/CSmtpProtocolConnectorListener.h"

#include <algorithm>
#include <functional>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"

namespace {
constexpr const char* kFunction = "CSmtpProtocolConnectorListener::OnEmailReceived";
}

HRESULT CSmtpProtocolConnectorListener::OnEmailReceived(const std::string& recipients,
                                                        const std::string& message) {
  if (m_receiver == nullptr) return S_OK;
  // Only this hash is remembered, not the mail. The shift keeps equal recipients and message from
  // cancelling to 0 in the XOR.
  const size_t key =
      std::hash<std::string>{}(message) ^ (std::hash<std::string>{}(recipients) << 1);
  // The e-mail's bytes go on as received: no round trip through wide text.
  try {
    (void)m_receiver->ReceiveMessage(recipients, message);
  } catch (...) {
    bool own = true;
    try {
      // Rethrown only to sort it by type. Once the inner handlers are left, the outer exception is
      // current again, which CurrentComMethodFailure and the later rethrow rely on.
      throw;
    } catch (const EmailReceiverUnavailable&) {
      own = false;
    } catch (...) {
    }
    if (own && FailedAttempts(key)) {
      WriteToEventLogMessage(
          EVENTLOG_ERROR_TYPE, kFunction,
          "The e-mail to " + recipients + " (" + std::to_string(message.size()) +
              " bytes) is set aside after " + std::to_string(kMaxAttempts) +
              " failed attempts: its sender is answered 554 (it is not taken). Its last attempt "
              "failed: " +
              CurrentComMethodFailure(kFunction).description);
      // Leaves before m_failure is touched, so a 554 is not in the count of mails answered 451.
      return emailgw::smtplistener::kEmailRefused;
    }
    // The sender hears 451 each time; the event log hears the condition once.
    if (m_failure.Begins(CurrentComMethodFailure(kFunction).text)) {
      // Begins runs for each 451, as it also keeps the count; just a new text gets here to be
      // logged.
      CallWithEventLogLadder(kFunction, [] { throw; });
    }
    return E_FAIL;
  }
  Forget(key);
  if (const auto end = m_failure.Passed()) SayEnded(*end, false);
  return S_OK;
}

bool CSmtpProtocolConnectorListener::FailedAttempts(size_t key) {
  std::lock_guard lock(m_lock);
  auto found = std::find_if(m_attempts.begin(), m_attempts.end(),
                            [&](const auto& attempts) { return attempts.first == key; });
  if (found == m_attempts.end()) {
    // The front is the mail whose first failure is oldest, as a repeated failure does not move its
    // entry. If it fails again after being dropped, it counts from 1.
    if (m_attempts.size() >= kRememberedMails) m_attempts.pop_front();
    m_attempts.emplace_back(key, 0);
    found = std::prev(m_attempts.end());
  }
  // With kMaxAttempts at 5, failures 1 to 4 return false and the fifth erases the entry and
  // returns true.
  if (++found->second < kMaxAttempts) return false;
  m_attempts.erase(found);
  return true;
}

void CSmtpProtocolConnectorListener::Forget(size_t key) {
  std::lock_guard lock(m_lock);
  std::erase_if(m_attempts, [&](const auto& attempts) { return attempts.first == key; });
}

void CSmtpProtocolConnectorListener::EndCondition() {
  if (const auto end = m_failure.Ended()) SayEnded(*end, true);
}

void CSmtpProtocolConnectorListener::SayEnded(const LastingCondition::End& end, bool stopped) {
  // Taken again only when a mail was: a stop ends the record, not the failure.
  const std::string count = std::to_string(end.count) +
                            " e-mail(s) were answered 451 (try again later) while the failure "
                            "lasted (for " +
                            DurationText(end.lasted) + ")";
  WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, kFunction,
                         stopped ? "The SMTP listener stopped while e-mails were not taken: " +
                                       count + "; none was taken since the failure began."
                                 : "E-mails are taken again: " + count + ".");
}
