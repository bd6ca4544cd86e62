#include "gsm/at/CATProtocol.h"

#include <cctype>

#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"

namespace {

constexpr int kLineRest = 40;
constexpr char kEscape = 0x1B;

// The decimal number at the start of `text`, after blanks and line ends; -1 when there is none.
int LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) &&
         value < 100000000) {
    value = value * 10 + (text[i++] - '0');
  }
  return static_cast<int>(value);
}

}  // namespace

CATProtocol::CATProtocol(const gsm::serial::GsmTiming& timing, platform::serial::FaultHooks hooks)
    : m_timing(timing), m_stream(timing, std::move(hooks)) {}

CATProtocol::~CATProtocol() = default;

void CATProtocol::Open(const std::string& portName, const std::string& commSettings) {
  m_stream.Open(portName, commSettings);
  m_stream.SetHardwareControls(true, true);
}

void CATProtocol::Close() { m_stream.Close(); }

bool CATProtocol::IsOpen() const { return m_stream.IsOpen(); }

void CATProtocol::SetCheckEcho(bool check) { m_checkEcho = check; }

bool CATProtocol::GetCheckEcho() const { return m_checkEcho; }

void CATProtocol::WriteWithEchoCheck(const std::string& text, bool check, bool* noEcho,
                                     size_t* begun) {
  if (noEcho) *noEcho = false;
  if (begun) *begun = 0;
  bool badEchoReported = false;
  for (size_t at = 0; at < text.size(); at += kEchoPiece) {
    std::string piece = text.substr(at, kEchoPiece);
    // Anything the device sent before (unsolicited result codes included) is dropped here.
    m_stream.Purge();
    if (begun) *begun = at + piece.size();
    m_stream.Write(piece);
    if (!check) continue;
    std::string echo;
    if (m_stream.ReadBytes(static_cast<int>(piece.size()), m_timing.echoWait, echo)) {
      if (noEcho) *noEcho = true;
      throw CCommsException("No echo on comms", E_FAIL);
    }
    if (echo != piece && !badEchoReported) {
      badEchoReported = true;
      WriteEventLogEntry(
          EVENTLOG_WARNING_TYPE,
          MaskSecret("Bad echo ( Expected=" + piece + " Received=" + echo + "), error ignored"),
          GetEventSourceName());
    }
  }
}

void CATProtocol::SendCommand(const std::string& command, bool* noEcho) {
  WriteWithEchoCheck(command + "\r", m_checkEcho, noEcho);
}

void CATProtocol::ExecuteCommand(DWORD timeout, bool abortable, const std::string& command,
                                 bool* noEcho) {
  SendCommand(command, noEcho);
  (void)WaitForFinalResult(timeout, abortable, command);
}

std::string CATProtocol::WaitForFinalResult(DWORD timeout, bool abortable,
                                            const std::string& command,
                                            const std::function<bool(const std::string&)>& failed) {
  std::string response;
  int index = -1;
  // "+CMS ERROR:" before the plain "ERROR" that it contains.
  if (m_stream.WaitForResponse({"OK", "+CMS ERROR:", "ERROR"}, timeout, abortable, response,
                               index, failed)) {
    throw CCommsException(MaskSecret("Invalid " + command + " response (" + response + ")"),
                          E_FAIL);
  }
  if (index == 1) {
    std::string rest;
    (void)m_stream.ReadBytes(kLineRest, m_timing.lineRestWait, rest);
    throw CProtocolException(
        MaskSecret(command + " command returned extended error (" + response + rest + ")"), E_FAIL,
        LeadingNumber(rest));
  }
  if (index == 2) {
    throw CProtocolException(MaskSecret(command + " command retruned ERROR"), E_FAIL, -1);
  }
  return response;
}

bool CATProtocol::ExecuteQuery(const std::string& name, DWORD timeout, bool abortable,
                               std::string& response, std::vector<std::string>& parameters) {
  parameters.clear();
  response.clear();
  SendCommand("AT+" + name);
  int index = -1;
  if (m_stream.WaitForResponse({"OK", "ERROR"}, timeout, abortable, response, index)) {
    throw CCommsException(MaskSecret("Invalid " + name + " response (" + response + ")"), E_FAIL);
  }
  if (index == 1) throw CCommsException(name + " returned ERROR", E_FAIL);
  std::vector<std::string> lines;
  SplitString(response, "\n", lines);
  const std::string prefix = "+" + name + ":";
  for (const std::string& line : lines) {
    if (line.find(prefix) == std::string::npos) continue;
    SplitString(TrimString(ReplaceAll(line, prefix, "")), ",", parameters);
    return true;
  }
  return false;
}

bool CATProtocol::CancelPrompt() {
  try {
    m_stream.Write(std::string(1, kEscape));
    std::string answer;
    int index = -1;
    (void)m_stream.WaitForResponse({"OK", "ERROR"}, m_timing.promptCancelWait, false, answer,
                                   index);
    m_stream.Purge();
    return true;
  } catch (const CGeneralException&) {
    return false;
  }
}

bool CATProtocol::ReadBytes(int count, DWORD timeout, std::string& out) {
  return m_stream.ReadBytes(count, timeout, out);
}

bool CATProtocol::WaitForResponse(const std::vector<std::string>& expected, DWORD timeout,
                                  bool abortable, std::string& out, int& index) {
  return m_stream.WaitForResponse(expected, timeout, abortable, out, index);
}

bool CATProtocol::WaitForResponse(const std::string& expected, DWORD timeout, bool abortable,
                                  std::string& out) {
  int index = -1;
  return m_stream.WaitForResponse({expected}, timeout, abortable, out, index);
}

void CATProtocol::SetHardwareControls(bool dtr, bool rts) {
  m_stream.SetHardwareControls(dtr, rts);
}

void CATProtocol::AsynchronousAbortRequest(bool abort) { m_stream.AsynchronousAbortRequest(abort); }

bool CATProtocol::WaitForAbort(DWORD timeout) { return m_stream.WaitForAbort(timeout); }

void CATProtocol::SetLogFile(CLogFile* log) {
  m_log = log;
  m_stream.SetLogFile(log);
}

void CATProtocol::SetSecret(const std::string& secret) { m_stream.SetSecret(secret); }

std::string CATProtocol::MaskSecret(const std::string& text) const {
  return m_stream.MaskSecret(text);
}
