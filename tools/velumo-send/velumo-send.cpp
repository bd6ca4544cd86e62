// velumo-send: sends one message through the client library's Velumo object (the queue table or
// the engine, as the configuration says) and follows its status.
//
//   velumo-send [--status] [--handset N] [--type N] [--wait MS] PHONE TEXT
//   velumo-send --status
//   velumo-send --receive [--handset N] [--wait MS]
//
// --receive collects the messages the engine received (direct mode), one line each:
// "from PHONE on handset N at TIME, type T: TEXT" (TEXT in its payload form), until the wait
// (default 30000 ms) has passed without a new one.
//
// --type 1 sends TEXT as a text message, 2 as a Unicode message (TEXT in UTF-8, sent as UTF-16).
// --status shows the engine's and the handsets' status over the bus (with a message: before
// sending and after the outcome, from one connection).
//
// Once the message is handed over, a status that cannot be asked (the server ending, gone or
// being started) is asked again until the wait is over; then, or as soon as a server says it
// never gave out the message's id (the one that took it has ended), velumo-send prints
// "message N: status unknown": the message may have been sent.
//
// Exit codes, by cause (the man page's table): 0 sent (or the status shown, or the messages
// received, none included); 1 not sent: the server ended the message with a failure; 2 refused
// input: a command line it does not take, or a number or text the library refuses, nothing
// sent; 3 not taken: the server or the queue could not be reached, or the engine took no
// message now, nothing sent; 4 access denied; 5 outcome unknown: handed over, but no outcome
// within the wait or its status unknown, so it may be sent: do not send it again.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/client/SMSEngineProxy.h"
#include "platform/process/NumericOption.h"
#include "platform/process/StandardOptions.h"
#include "velumo/Velumo.h"

namespace {

const char* JobStatusName(EnumJobStatus status) {
  static const char* const kNames[] = {
      "jsPending",          "jsProcessing",        "jsSent",
      "jsErrNumberInvalid", "jsErrNetworkFailure", "jsErrPhoneCommsError",
      "jsErrSystemFailure", "jsErrTimeout",        "jsInvalidJobType",
      "jsSentNotConfirmed", "jsDeliveryFailed"};
  return status >= 0 && status <= jsDeliveryFailed ? kNames[status] : "unknown";
}

const char* EngineStatusName(EnumEngineStatus status) {
  static const char* const kNames[] = {"esUninitialised", "esStarting", "esRunning",
                                       "esStopping",      "esStopped",  "esFailure"};
  return status >= 0 && status <= esFailure ? kNames[status] : "unknown";
}

constexpr const char kUsage[] =
    "usage: velumo-send [--status] [--handset N] [--type N] [--wait MS] PHONE TEXT\n"
    "       velumo-send --status\n"
    "       velumo-send --receive [--handset N] [--wait MS]\n"
    "  --handset 0 (any) to 8, --type 1 (text) or 2 (Unicode), --wait 0 to 2147483647 ms\n";

// Exit codes by cause.
constexpr int kSent = 0;
constexpr int kNotSent = 1;
constexpr int kRefused = platform::process::kUsageExitCode;
constexpr int kNotTaken = 3;
constexpr int kAccessDenied = 4;
constexpr int kOutcomeUnknown = 5;

// The ranges of the numeric options, as the man page gives them (--handset from 0).
constexpr long long kMaxHandset = hsHandset8;
constexpr long long kMinType = mtTextMessage;
constexpr long long kMaxType = mtUnicodeMessage;
constexpr long long kMaxWaitMs = 2147483647;

int Usage(const std::string& what = {}) {
  return platform::process::RefuseCommandLine("velumo-send", kUsage, what);
}

// The reason of a failure in the library's own words: the description a COM method's ladder
// wraps ("COM Exception raised\nFunction: ...\nDescription: <reason>").
std::string Reason(const std::string& description) {
  constexpr std::string_view kDescription = "\nDescription: ";
  const size_t at = description.rfind(kDescription);
  return at == std::string::npos ? description : description.substr(at + kDescription.size());
}

int Failed(const char* what, HRESULT hr, const std::string& description) {
  std::fprintf(stderr, "velumo-send: %s failed (0x%08X): %s\n", what, static_cast<unsigned>(hr),
               Reason(description).c_str());
  if (hr == E_ACCESSDENIED) return kAccessDenied;
  // A number, text or handset the library or the engine refuses (the design answers a handset
  // out of range as a bad pointer): nothing was sent, and trying again would not change that.
  if (hr == E_INVALIDARG || hr == E_POINTER) return kRefused;
  return kNotTaken;
}

int Failed(const char* what, const engine::SMSEngineProxy::Status& status) {
  return Failed(what, status.hr, status.description);
}

int Failed(const char* what, const platform::com::ComError& error) {
  return Failed(what, error.Error(), error.Description());
}

int ShowStatus(engine::SMSEngineProxy& proxy) {
  EnumEngineStatus engineStatus = esUninitialised;
  std::string text;
  auto status = proxy.GetStatus(engineStatus);
  if (!status.Ok()) return Failed("GetStatus", status);
  status = proxy.GetErrorMessage(text);
  if (!status.Ok()) return Failed("GetErrorMessage", status);
  std::printf("engine: %s%s%s\n", EngineStatusName(engineStatus), text.empty() ? "" : " - ",
              text.c_str());
  for (int32_t handset = 1; handset <= kHandsetCount; ++handset) {
    status = proxy.GetHandsetStatusMessage(handset, text);
    if (!status.Ok()) return Failed("GetHandsetStatusMessage", status);
    std::printf("handset %d: %s\n", handset, text.c_str());
  }
  return kSent;
}

// Nothing received within the wait is an answer, not a failure: said on standard error so that
// the lines on standard output stay the messages alone.
int Receive(engine::SMSEngineProxy& proxy, int32_t handset, long long waitMs) {
  int received = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() <= deadline) {
    engine::SMSEngineProxy::ReceivedMessage message;
    auto status = proxy.GetMessage(handset, message);
    if (!status.Ok()) return Failed("GetMessage", status);
    if (message.phoneNumber.empty() && message.messageType == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ++received;
    std::printf("from %s on handset %d at %s, type %d: %s\n", message.phoneNumber.c_str(),
                message.handset, message.timeStamp.c_str(), message.messageType,
                message.message.c_str());
    std::fflush(stdout);
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  }
  if (received == 0)
    std::fprintf(stderr, "velumo-send: no message was received within %lld ms\n", waitMs);
  return kSent;
}

// The message was handed over, but whether it went cannot be learnt.
int StatusUnknown(int32_t id, const std::string& why, const std::string& description) {
  std::printf("message %d: status unknown\n", id);
  std::fprintf(stderr,
               "velumo-send: message %d may have been sent: %s (%s); do not send it again\n", id,
               why.c_str(), Reason(description).c_str());
  return kOutcomeUnknown;
}

// The server ended the message with a failure.
int NotSent(int32_t id, EnumJobStatus status) {
  std::fprintf(stderr, "velumo-send: message %d %s (%s); the server's event log names the reason\n",
               id, status == jsDeliveryFailed ? "was sent but not delivered" : "was not sent",
               JobStatusName(status));
  return kNotSent;
}

// Follows the status of message `id` until it is final or waitMs have passed. A status that
// cannot be asked now (the server ending, gone or being started) is asked again.
int FollowStatus(velumo::Velumo& client, int32_t id, long long waitMs,
                 engine::SMSEngineProxy* proxy) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  EnumJobStatus last = static_cast<EnumJobStatus>(-1);
  std::string notAsked;  // why the last question found no answer
  for (;;) {
    // The verdict at the bound rests on a question asked after it: an answer that waited in the
    // socket while this process was held is no news of the message.
    const bool lastQuestion = std::chrono::steady_clock::now() > deadline;
    try {
      const EnumJobStatus job = client.GetSendStatus(id);
      notAsked.clear();
      if (job != last) std::printf("message %d: %s\n", id, JobStatusName(job));
      last = job;
      if (job != jsPending && job != jsProcessing) {
        if (proxy) ShowStatus(*proxy);
        return job == jsSent || job == jsSentNotConfirmed ? kSent : NotSent(id, job);
      }
    } catch (const platform::com::ComError& e) {
      if (e.Error() == E_ACCESSDENIED) return Failed("Getting the status", e);
      // The engine there never gave out the id: the server that took the message has ended.
      if (e.Error() == E_INVALIDARG) {
        return StatusUnknown(id, "the server that took it has ended, and with it its status",
                             e.Description());
      }
      notAsked = e.Description();
    }
    if (lastQuestion) {
      if (!notAsked.empty()) {
        return StatusUnknown(
            id, "its status could not be asked within " + std::to_string(waitMs) + " ms", notAsked);
      }
      std::fprintf(stderr,
                   "velumo-send: no outcome within %lld ms: message %d is still %s and may yet "
                   "be sent; do not send it again\n",
                   waitMs, id, last == jsProcessing ? "being sent" : "waiting to be sent");
      return kOutcomeUnknown;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using platform::process::NotANumberIn;
  using platform::process::ReadNumber;
  if (const int asked = platform::process::AnswerStandardOption(argc, argv, "velumo-send", kUsage);
      asked >= 0)
    return asked;
  int32_t handset = hsAll;
  int32_t type = mtTextMessage;
  long long waitMs = 30000;
  bool showStatus = false;
  bool receive = false;
  int i = 1;
  // Options come before PHONE, which never starts with '-'; TEXT may.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const std::string option = argv[i];
    if (option == "--status") {
      showStatus = true;
      continue;
    }
    if (option == "--receive") {
      receive = true;
      continue;
    }
    if (option != "--handset" && option != "--type" && option != "--wait")
      return Usage("unknown option " + option);
    if (i + 1 >= argc) return Usage(option + " needs a value");
    const long long low = option == "--type" ? kMinType : 0;
    const long long high = option == "--handset" ? kMaxHandset
                           : option == "--type"  ? kMaxType
                                                 : kMaxWaitMs;
    const char* text = argv[++i];
    const std::optional<long long> value = ReadNumber(text, low, high);
    if (!value) return Usage(NotANumberIn(option, text, low, high));
    if (option == "--handset") {
      handset = static_cast<int32_t>(*value);
    } else if (option == "--type") {
      type = static_cast<int32_t>(*value);
    } else {
      waitMs = *value;
    }
  }
  const bool statusOnly = showStatus && argc == i;
  if (receive && showStatus) return Usage("--receive and --status are not given together");
  const int words = receive || statusOnly ? 0 : 2;  // PHONE and TEXT
  if (argc - i > words) return Usage(platform::process::UnknownArgument(argv[i + words]));
  if (argc - i < words)
    return Usage(argc - i == 0 ? "PHONE and TEXT are missing" : "TEXT is missing");

  std::unique_ptr<engine::SMSEngineProxy> proxy;
  if (receive) {
    const auto status = engine::SMSEngineProxy::Open(proxy);
    if (!status.Ok()) return Failed("Connecting to the engine", status);
    return Receive(*proxy, handset, waitMs);
  }
  if (showStatus) {
    const auto status = engine::SMSEngineProxy::Open(proxy);
    if (!status.Ok()) return Failed("Connecting to the engine", status);
    const int shown = ShowStatus(*proxy);
    if (statusOnly || shown != kSent) return shown;
  }

  try {
    velumo::Velumo client;
    client.put_ActiveHandset(handset);
    const int32_t id = type == mtUnicodeMessage ? client.SendUnicodeMessage(argv[i], argv[i + 1], 0)
                                                : client.SendMessage(argv[i], argv[i + 1], 0);
    std::printf("message %d queued\n", id);

    return FollowStatus(client, id, waitMs, proxy.get());
  } catch (const platform::com::ComError& e) {
    // A hand-over that got no answer (the server went away, the call or the queue database
    // timed out) may have been taken.
    if (e.Error() == RPC_E_DISCONNECTED || e.Error() == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) {
      std::fprintf(stderr,
                   "velumo-send: the message's hand-over got no answer (%s): it may have been "
                   "taken and sent; do not send it again\n",
                   Reason(e.Description()).c_str());
      return kOutcomeUnknown;
    }
    return Failed("Sending", e);
  }
}
