/*
 * Simulates a sending device whose behaviour a test steers through small files in a folder for
 * each handset. The free functions are the test's side: they write the control files and read back
 * the record of sends. The transport's side reads the settings at a refresh, takes one scripted
 * outcome for each send, records it and then returns a reference or throws. An abort flag, guarded
 * by the same lock as the error text, cuts the waits short. The handset number must be set first,
 * since it selects the folder.
 */
#include "tools/testtransport/TestTransport.h"

#include <time.h>

#include <chrono>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/CSMSMessage.h"
#include "engine/CSMSMessages.h"
#include "engine/transports/TransportFactory.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/paths/Paths.h"

namespace fs = std::filesystem;

namespace tools::testtransport {

namespace {

int64_t MonotonicNs() {
  // The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A missing file reads as empty text, which the callers take as "not set".
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string ControlDir(int32_t handset) {
  return platform::paths::StateDir() + "/testtransport/" + std::to_string(handset);
}

void WriteControlFile(int32_t handset, const std::string& name, const std::string& content) {
  fs::create_directories(ControlDir(handset));
  const fs::path target = fs::path(ControlDir(handset)) / name;
  const fs::path temporary = target.string() + ".new";
  {
    // The inner block closes the stream, so that the whole content is written out before the
    // rename.
    std::ofstream out(temporary, std::ios::trunc);
    out << content;
  }
  // Renamed into place, so that the transport never reads half a file.
  fs::rename(temporary, target);
}

void ResetControl(int32_t handset) {
  std::error_code ignored;
  fs::remove_all(ControlDir(handset), ignored);
  fs::create_directories(ControlDir(handset));
}

// Gives no records when nothing was sent yet. The fields are split at tabs and the records at line
// ends, so the user data of a test message must contain neither.
std::vector<SentRecord> ReadSent(int32_t handset) {
  std::vector<SentRecord> records;
  std::ifstream in(fs::path(ControlDir(handset)) / "sent");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    SentRecord r;
    std::string handsetText, idText, typeText, nsText;
    std::getline(fields, handsetText, '\t');
    std::getline(fields, idText, '\t');
    std::getline(fields, r.phoneNumber, '\t');
    std::getline(fields, typeText, '\t');
    std::getline(fields, r.userData, '\t');
    std::getline(fields, r.outcome, '\t');
    std::getline(fields, nsText, '\t');
    if (nsText.empty()) continue;  // a line still being written
    r.handset = std::stoi(handsetText);
    r.jobId = std::stoi(idText);
    r.messageType = std::stoi(typeText);
    r.monotonicNs = std::stoll(nsText);
    records.push_back(std::move(r));
  }
  return records;
}

void TestTransport::SetHandsetNumber(int32_t number) { m_number = number; }

void TestTransport::RefreshConfiguration() {
  fs::create_directories(ControlDir(m_number));
  // The mere presence of the file counts, not its content.
  m_permanent = !fs::exists(fs::path(ControlDir(m_number)) / "temporary");
  std::string signal = ReadFile(fs::path(ControlDir(m_number)) / "signal");
  // std::stoi stops at a line end, so "70\n" gives 70; text without a leading number throws. The
  // -1 stands for no signal.
  m_signal = signal.empty() ? -1 : std::stoi(signal);
  const std::string sendMs = ReadFile(fs::path(ControlDir(m_number)) / "send-ms");
  m_sendMs = sendMs.empty() ? 0 : std::stoi(sendMs);
}

std::string TestTransport::GetErrorMessage() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_error;
}

void TestTransport::ClearErrorMessage() { SetError(""); }

void TestTransport::SetError(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_error = text;
}

void TestTransport::GetSignalStrengthInformation(bool& available, int32_t& percent) {
  // Read once, so that both answers come from the same value even if a refresh changes it
  // meanwhile.
  int32_t signal = m_signal;
  available = signal >= 0;
  percent = available ? signal : 0;
}

// Removes the first line from the file and returns it: "comms\nok\n" gives "comms" and leaves
// "ok\n". A last line without a line end is returned whole and leaves the file empty.
std::string TestTransport::TakeLine(const std::string& file) {
  const fs::path path = fs::path(ControlDir(m_number)) / file;
  std::string text = ReadFile(path);
  if (text.empty()) return "";
  size_t end = text.find('\n');
  std::string first = text.substr(0, end);
  std::string rest = end == std::string::npos ? "" : text.substr(end + 1);
  WriteControlFile(m_number, file, rest);
  return first;
}

void TestTransport::Connect() {
  std::string outcome = ReadFile(fs::path(ControlDir(m_number)) / "connect");
  // Only the start is compared, so a trailing line end does no harm. The file is not used up, so
  // connecting fails until the test changes it.
  if (outcome.rfind("comms", 0) == 0) {
    SetError("Test transport: connection refused");
    throw CCommsException("Test transport: connection refused", E_FAIL);
  }
  m_connected = true;
}

void TestTransport::AsynchronousAbortRequest(bool abort) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The flag stays set until a call with false, so later waits return at once; the notification
  // wakes a wait in progress.
  m_abort = abort;
  m_abortChanged.notify_all();
}

// True when an abort is requested, even before the call; false once the full time has passed. The
// predicate keeps a spurious wake-up from ending the wait.
bool TestTransport::WaitForAbort(int32_t milliseconds) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_abortChanged.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                 [this] { return m_abort; });
}

// The flag is set before the throw, since no return value reaches the caller. Outcomes that don't
// count leave it as the caller passed it.
void TestTransport::Fail(const std::string& outcome, bool& attemptFlag) {
  SetError("Test transport: " + outcome);
  if (outcome == "comms" || outcome == "hang" || outcome == "disconnect") {
    attemptFlag = true;
    throw CCommsException("Test transport: " + outcome, E_FAIL);
  }
  if (outcome == "unknown") {
    attemptFlag = true;
    throw CSendOutcomeUnknownException("Test transport: unknown", E_FAIL);
  }
  if (outcome == "comms-noattempt") throw CCommsException("Test transport: comms", E_FAIL);
  // For "cms:500" the text after the four-character prefix gives protocol error 500.
  if (outcome.rfind("cms:", 0) == 0) {
    attemptFlag = true;
    throw CProtocolException("+CMS ERROR: " + outcome.substr(4), E_FAIL,
                             std::stoi(outcome.substr(4)));
  }
  if (outcome == "rejected") {
    attemptFlag = true;
    ThrowCOMError(E_FAIL, "Test transport: message rejected");
  }
  if (outcome == "com") ThrowCOMError(E_FAIL, "Test transport: plug-in call failed");
  // Reached by "std" and also by any outcome word not known above, such as a misspelt one.
  throw std::runtime_error("Test transport: " + outcome);
}

int32_t TestTransport::SendMessage(int32_t jobId, const std::string& phoneNumber,
                                   int32_t messageType, const std::string& userData,
                                   int32_t /*dataCodingScheme*/,
                                   const std::string& /*userDataHeader*/,
                                   bool requestDeliveryReport, bool& attemptFlag) {
  const int64_t began = MonotonicNs();
  // An abort only shortens this delay; the send then goes on with its scripted outcome.
  if (m_sendMs > 0) WaitForAbort(m_sendMs);
  std::string outcome = TakeLine("script");
  if (outcome.empty()) outcome = "ok";
  {
    // Recorded before the outcome takes effect, so that a test can see a send that is still
    // blocked in "hang" or "hold". The script's own word is written, hence "drop" and not "ok".
    std::ofstream sent(fs::path(ControlDir(m_number)) / "sent", std::ios::app);
    sent << m_number << '\t' << jobId << '\t' << phoneNumber << '\t' << messageType << '\t'
         << userData << '\t' << outcome << '\t' << began << '\n';
  }
  if (outcome == "hang") {
    // The second is only the length of one wait; nothing but an abort leaves the loop, and Fail
    // then throws.
    while (!WaitForAbort(1000)) {
    }
  } else if (outcome == "hold") {
    while (!fs::exists(fs::path(ControlDir(m_number)) / "release")) {
      // Looks for the file about every 5 ms. An abort ends the hold as well, and the send still
      // succeeds.
      if (WaitForAbort(5)) break;
    }
    outcome = "ok";
  } else if (outcome == "disconnect") {
    m_connected = false;
  } else if (outcome == "drop") {
    m_connected = false;
    outcome = "ok";
  }
  if (outcome != "ok") Fail(outcome, attemptFlag);
  // Stores the same reference that the next line returns. Failed sends never get here, so they use
  // up neither a reference nor a report index.
  if (requestDeliveryReport) m_reports[m_nextIndex++] = m_nextReference;
  return m_nextReference++;
}

void TestTransport::GetMessages(int32_t, CSMSMessages& messages) {
  for (const auto& [index, reference] : m_reports) {
    messages.Add(std::make_unique<CDeliveryReport>(index, reference, 0, "26/01/01,00:00:00+00"));
  }
}

// Erases by storage index, not by message reference; an index no longer in the map changes
// nothing.
void TestTransport::DeleteMessage(const CSMSMessage& message) { m_reports.erase(message.GetIndex()); }

void RegisterTestTransportKind() {
  engine::TransportKind kind;
  // The arguments are not used: a new transport has handset number 0 until SetHandsetNumber is
  // called.
  kind.create = [](CSystemConfiguration&, CHandset&, const std::string&) {
    return std::make_unique<TestTransport>();
  };
  kind.usesConfiguredRetries = true;
  engine::RegisterTransportKind("Test", std::move(kind));
}

}  // namespace tools::testtransport
