// Sending operations of the GSM driver: PDU mode with concatenation, data PDUs, text mode.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "gsm/device/CNokiaPhone.h"
#include "gsm/pdu/CPdu.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/pdu/SubmitParts.h"

namespace {

// The codes a device may send while a message body is answered: the body's results and the
// unsolicited codes of received messages, status reports, cell broadcasts, calls and the
// network. Any other line that begins with "+" is no answer a device gives here.
constexpr std::string_view kKnownPlusCodes[] = {
    "+CMGS:", "+CMS ERROR:", "+CME ERROR:", "+CMTI:",  "+CMT:",   "+CDSI:",  "+CDS:",
    "+CBMI:", "+CBM:",       "+CREG:",      "+CGREG:", "+CEREG:", "+CRING:", "+CLIP:",
    "+CCWA:", "+CUSD:",      "+CSSI:",      "+CSSU:",  "+CGEV:",  "+CIEV:"};

// Codes followed by a line that holds a received PDU in hex (PDU mode).
constexpr std::string_view kCodesWithPduLine[] = {"+CMT:", "+CDS:", "+CBM:"};

bool BeginsWithOneOf(const std::string& line, std::span<const std::string_view> codes) {
  return std::any_of(codes.begin(), codes.end(),
                     [&](std::string_view code) { return line.starts_with(code); });
}

bool IsHex(const std::string& line) {
  return line.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// The echo of a body whose echo is not checked arrives in part: the echo check writes the
// body (and its Ctrl-Z) in pieces and drops what came before each, so what may remain is the
// end of the body's echo, the whole last piece at least (it was written after the last drop).
// Any other run of hex digits, "00" or "4" among them, cannot be the echo.
bool IsEndOfBody(const std::string& line, const std::string& body) {
  const size_t lastPiece = body.size() % CATProtocol::kEchoPiece;  // its hex digits
  if (line.size() < lastPiece || line.size() > body.size()) return false;
  return std::equal(line.begin(), line.end(), body.end() - static_cast<std::ptrdiff_t>(line.size()),
                    [](char a, char b) {
                      return std::toupper(static_cast<unsigned char>(a)) ==
                             std::toupper(static_cast<unsigned char>(b));
                    });
}

// True when a complete line received after the PDU message body `body` is none of what the
// device may send there: the body's echo (after "> " prompts), empty lines, OK, ERROR, RING,
// NO CARRIER, a known "+" code, and the PDU line after +CMT, +CDS or +CBM. Such a line (bytes
// outside printable ASCII included) makes the device's reply read as a failure, with no need
// to wait out the send's time. The last, unfinished line is not judged.
bool HoldsLineNoBodyAnswerHas(const std::string& received, const std::string& body) {
  bool pduLineDue = false;
  size_t begin = 0;
  for (size_t end; (end = received.find_first_of("\r\n", begin)) != std::string::npos;
       begin = end + 1) {
    std::string line = received.substr(begin, end - begin);
    std::erase(line, '\x1A');  // the body's Ctrl-Z, echoed
    while (line.rfind("> ", 0) == 0) line.erase(0, 2);
    if (line == ">") line.clear();
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        return true;
    }
    if (line.empty()) continue;
    if (IsHex(line)) {
      if (!pduLineDue && !IsEndOfBody(line, body)) return true;
      pduLineDue = false;
      continue;
    }
    pduLineDue = false;
    if (line[0] == '+') {
      if (!BeginsWithOneOf(line, kKnownPlusCodes)) return true;
      pduLineDue = BeginsWithOneOf(line, kCodesWithPduLine);
      continue;
    }
    if (line != "OK" && line != "ERROR" && line != "RING" && line != "NO CARRIER") return true;
  }
  return false;
}

// The concatenation reference counter: one for the whole process, shared by every handset.
std::atomic<unsigned> g_concatenationReference{0};

constexpr char kCtrlZ = 0x1A;

// The number after "+CMGS: " in the answer, or -1.
int MessageReference(const std::string& response) {
  const size_t at = response.find("+CMGS: ");
  if (at == std::string::npos) return -1;
  const char* start = response.c_str() + at + 7;
  char* end = nullptr;
  const long value = std::strtol(start, &end, 10);
  return end == start ? -1 : static_cast<int>(value);
}

// The number is written inside the AT+CMGS command line: only digits may go there.
void CheckTextModeNumber(const std::string& number) {
  if (number.empty()) throw CProtocolException("Number not set in PDU", E_FAIL, 28);
  for (char c : number) {
    if (c < '0' || c > '9') {
      throw CProtocolException("Invalid character '" + std::string(1, c) + "' in number " + number,
                               E_FAIL, 28);
    }
  }
}

}  // namespace

int CNokiaPhone::NextConcatenationReference() {
  return static_cast<int>(g_concatenationReference.fetch_add(1) % 256);
}

int CNokiaPhone::SendMessage(const std::string& number, int typeOfAddress, bool unicode,
                             const std::string& text, int partLimit, bool statusReport) {
  m_cutLength = 0;
  if (m_SendSMSMode != kSendModePdu && m_SendSMSMode != kSendModeText) {
    throw CGeneralException("CNokiaPhone::SendMessage - m_SendSMSMode invalid", E_FAIL);
  }
  // Text mode carries neither Unicode nor the control codes that end or cancel the text at
  // the device (Ctrl-Z is the GSM code of a Greek capital, ESC starts every extension
  // character); such a message goes out in PDU mode, which every device here speaks. The
  // e-mail gateway tells a cut by the same rules (TextSentBySubmit).
  if (SendsInPduMode(m_SendSMSMode, text, unicode)) {
    return SendMessageInPduMode(number, typeOfAddress, unicode, text, partLimit, statusReport);
  }
  return SendMessageText(number, text);
}

int CNokiaPhone::SendMessageInPduMode(const std::string& number, int typeOfAddress, bool unicode,
                                      const std::string& text, int partLimit, bool statusReport) {
  return CallWithLogFileLadder(m_log, "CATDevice::SendMessage", [&] {
    const SubmitLayout layout = SplitMessage(text, unicode, partLimit);
    m_cutLength = layout.droppedLength;
    if (!layout.concatenated) {
      return SendMessagePdu(number, typeOfAddress, layout.dataCodingScheme, layout.parts.front(),
                            "", statusReport);
    }
    const int reference = NextConcatenationReference();
    const int total = static_cast<int>(layout.parts.size());
    int messageReference = -1;
    struct PartsSent {
      bool& flag;
      ~PartsSent() { flag = false; }
    } partsSent{m_partsSent};
    for (int i = 0; i < total; ++i) {
      try {
        messageReference = SendMessagePdu(
            number, typeOfAddress, layout.dataCodingScheme, layout.parts[static_cast<size_t>(i)],
            ConcatenationHeader(reference, total, i + 1), statusReport);
      } catch (const CGeneralException& e) {
        if (i == 0) throw;
        // The parts before went out: sending the message again would repeat them.
        throw CSendOutcomeUnknownException(
            "Part " + std::to_string(i + 1) + " of " + std::to_string(total) + " failed after " +
                std::to_string(i) + " sent (" + e.GetDescription() + ")",
            e.GetCode());
      }
      m_partsSent = true;
    }
    return messageReference;
  });
}

int CNokiaPhone::SendMessagePdu(const std::string& number, int typeOfAddress, int dataCodingScheme,
                                const std::string& userData, const std::string& header,
                                bool statusReport) {
  return CallWithLogFileLadder(m_log, "CATDevice::SendMessagePdu", [&] {
    CPdu pdu;
    uint8_t firstOctet = kFirstOctetSubmit;
    if (statusReport) firstOctet |= kFirstOctetStatusReportRequest;
    if (!header.empty()) firstOctet |= kFirstOctetHeaderIndicator;
    pdu.SetFirstOctet(firstOctet);
    pdu.SetDataCodingScheme(static_cast<uint8_t>(dataCodingScheme));
    pdu.SetNumber(number, typeOfAddress);
    SetSubmitUserData(pdu, userData, header);
    return SendPdu(pdu);
  });
}

int CNokiaPhone::SendPdu(CPdu& pdu) {
  return CallWithLogFileLadder(m_log, "CATDevice::SendPdu", [&] {
    pdu.SetSMSCNumber(m_smscNumber);
    const CPdu::Built built = pdu.Build();
    if (m_textModeSelected) {
      // A text-mode send that did not end in PDU mode: the PDU would go out as text.
      m_protocol.ExecuteCommand(m_timing.commandWait, false, "AT+CMGF=0");
      m_textModeSelected = false;
    }
    OpenPrompt("AT+CMGS=" + std::to_string(built.tpduLength));
    const int reference = MessageReference(SubmitBody(built.hex, false));
    m_pinError = false;
    return reference;
  });
}

int CNokiaPhone::SendMessageText(const std::string& number, const std::string& text) {
  CheckTextModeNumber(number);
  const std::string body = text.size() > kTextModeLimit ? text.substr(0, kTextModeLimit) : text;
  m_cutLength = text.size() - body.size();
  m_protocol.ExecuteCommand(m_timing.commandWait, false, "AT+CMGF=1");
  m_textModeSelected = true;
  OpenPrompt("AT+CMGS=\"+" + number + "\"");
  const int reference = MessageReference(SubmitBody(body, true));
  m_pinError = false;
  try {
    m_protocol.ExecuteCommand(m_timing.commandWait, false, "AT+CMGF=0");
    m_textModeSelected = false;
  } catch (const CGeneralException& e) {
    // The message went out; the next PDU send selects PDU mode first.
    WriteEventLogEntry(
        EVENTLOG_WARNING_TYPE,
        "Could not return to PDU mode after a text-mode send (" + e.GetDescription() + ")",
        GetEventSourceName());
  }
  return reference;
}

void CNokiaPhone::OpenPrompt(const std::string& command) {
  // The prompt wait ends at a stop request (up to 30 s of a silent device); once a part of a
  // split message is out, the rest follows whatever the request.
  const bool abortable = !m_partsSent;
  std::string received;
  bool failed = true;
  try {
    m_protocol.SendCommand(command);
    failed = m_protocol.WaitForResponse("> ", m_timing.promptWait, abortable, received);
  } catch (...) {
    (void)m_protocol.CancelPrompt();
    throw;
  }
  if (!failed && !(abortable && Aborted())) return;
  // The prompt may be pending or still come: ESC withdraws the message.
  (void)m_protocol.CancelPrompt();
  if (failed) throw CCommsException("Invalid AT+CMGS response (" + received + ")", E_FAIL);
  throw CCommsException("AT+CMGS cancelled at the prompt by a stop request", E_FAIL);
}

std::string CNokiaPhone::SubmitBody(const std::string& body, bool textMode) {
  const std::string text = body + kCtrlZ;
  size_t begun = 0;
  try {
    bool noEcho = false;
    try {
      m_protocol.WriteWithEchoCheck(text, m_pduEcho, &noEcho, &begun);
    } catch (const CCommsException&) {
      if (textMode || !(noEcho && m_pduEcho)) throw;
      // A device that does not echo message bodies: stop checking for good; the device's
      // final answer to what it got decides this send.
      m_pduEcho = false;
      WriteEventLogEntry(EVENTLOG_INFORMATION_TYPE,
                         "No echo received for Pdu Data (Echo checking has been disabled for "
                         "Pdu Data)",
                         GetEventSourceName());
    }
    // Not abortable: the message may be out, and only this answer tells. A PDU body's answer
    // that holds a line no answer looks like ends the wait at once instead of after its time.
    return m_protocol.WaitForFinalResult(
        m_timing.sendResultWait, false, "CMGS(data)",
        textMode ? std::function<bool(const std::string&)>()
                 : [&body](const std::string& received) {
                     return HoldsLineNoBodyAnswerHas(received, body);
                   });
  } catch (const CCommsException& e) {
    (void)m_protocol.CancelPrompt();
    // Without Ctrl-Z the device has nothing to send, and ESC withdrew what it got.
    if (begun < text.size()) throw;
    throw CSendOutcomeUnknownException(e.GetDescription(), e.GetCode());
  }
}
