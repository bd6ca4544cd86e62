// Receiving operations of the GSM driver: listing the current storage in PDU mode, decoding
// each entry into a message record, deleting a message.
#include <cstdlib>
#include <memory>

#include "engine/CSMSMessages.h"
#include "foundation/errors/CatchLadders.h"
#include "gsm/device/CNokiaPhone.h"
#include "gsm/pdu/CBitStream.h"
#include "gsm/pdu/CPdu.h"
#include "gsm/pdu/CPduDeliveryReport.h"

namespace {

constexpr int kMessageTypeText = 1;
constexpr int kMessageTypeUnicode = 2;
// Also given to any alphabet that is neither GSM 7-bit nor UCS2.
constexpr int kMessageTypeData = 3;

// The decimal number at the start of a field (after blanks), or -1.
int LeadingNumber(const std::string& field) {
  const char* start = field.c_str();
  while (*start == ' ') ++start;
  char* end = nullptr;
  const long value = std::strtol(start, &end, 10);
  // strtol leaves end at start when it finds no digits, which tells a missing number from a real
  // 0.
  return end == start ? -1 : static_cast<int>(value);
}

std::unique_ptr<CSMSMessage> DeliverRecord(const CPdu& pdu, int index, int status) {
  // The cast gives null for absent user data or data of another class; the record then gets an
  // empty text.
  const auto* data = dynamic_cast<const CBitStream*>(pdu.GetUserData());
  const int alphabet = pdu.GetAlphabet();
  std::string userData;
  int type = kMessageTypeData;
  if (alphabet == kAlphabetGSM7) {
    type = kMessageTypeText;
    if (data) userData = data->DecodeSeptets();  // GSM codes: the transport converts them
  } else {
    type = alphabet == kAlphabetUCS2 ? kMessageTypeUnicode : kMessageTypeData;
    if (data) userData = data->ToHex();
  }
  const CPduUserData* header = pdu.GetUserDataHeader();
  return std::make_unique<CSMSTextMessage>(index, pdu.GetNumber(), status, std::move(userData),
                                           header ? header->ToHex() : std::string(), type,
                                           pdu.GetDataCodingScheme(), pdu.GetTimestamp());
}

}  // namespace

// A quote only toggles the state, so 1,"a,b",2 gives three fields. Empty fields between commas are
// kept, but an empty last one is dropped: "a,," gives "a" and "", and an empty text gives no
// field.
std::vector<std::string> CNokiaPhone::SplitParams(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

void CNokiaPhone::GetMessages(int status, CSMSMessages& messages) {
  CallWithLogFileLadder(m_log, "CATDevice::GetMessages", [&] {
    messages.Clear();
    // A numeric status belongs to PDU mode, as does the hex line that ReadListingEntry expects, so
    // PDU mode must be selected before this call.
    m_protocol.SendCommand("AT+CMGL=" + std::to_string(status));
    for (;;) {
      std::string received;
      int which = -1;
      if (m_protocol.WaitForResponse({"+CMGL:", "OK", "ERROR"}, m_timing.commandWait, false,
                                     received, which)) {
        throw CCommsException("Invalid CMGL response (" + received + ")", E_FAIL);
      }
      if (which == 2) throw CProtocolException("CMGL retruned ERROR", E_FAIL, -1);
      if (which == 1) {
        m_pinError = false;
        return;
      }
      ReadListingEntry(messages);
      // A device that lists messages is not waiting for a PIN.
      m_pinError = false;
    }
  });
}

void CNokiaPhone::ReadListingEntry(CSMSMessages& messages) {
  std::string line;
  if (m_protocol.WaitForResponse("\n", m_timing.commandWait, false, line)) {
    throw CCommsException("Invalid CMGL response (" + line + ")", E_FAIL);
  }
  const std::vector<std::string> fields = SplitParams(line);
  // A bad header line throws out of GetMessages and ends the listing, unlike a bad PDU below;
  // entries already added stay in messages.
  if (fields.size() < 3) throw CCommsException("Invalid CMGL response (" + line + ")", E_FAIL);

  // A damaged entry is reported and skipped; it stays on the device.
  CallWithEventLogLadder("CNokiaPhone::GetMessages - Message Decode", [&] {
    // The caller has consumed "+CMGL:", so for "+CMGL: 1,0,,24" the fields start with " 1" and
    // "0": index 1, status 0. The length field is not used.
    const int index = LeadingNumber(fields[0]);
    const int storageStatus = LeadingNumber(fields[1]);
    std::string pduLine;
    if (m_protocol.WaitForResponse("\n", m_timing.commandWait, false, pduLine)) {
      throw CCommsException("Invalid CMGL response (" + pduLine + ")", E_FAIL);
    }
    CPdu pdu;
    // The PDU line has been read by now, so when parsing fails the loop in GetMessages goes on at
    // the next entry.
    pdu.Parse(pduLine);
    // Other PDU types add no record.
    if (pdu.GetMessageType() == kPduDeliver) {
      messages.Add(DeliverRecord(pdu, index, storageStatus));
    } else if (pdu.GetMessageType() == kPduStatusReport) {
      const auto* report = dynamic_cast<const CPduDeliveryReport*>(pdu.GetUserData());
      messages.Add(std::make_unique<CDeliveryReport>(
          index, pdu.GetMessageReference(), report ? report->GetStatus() : -1, pdu.GetTimestamp()));
    }
  });
}

void CNokiaPhone::DeleteMessage(const CSMSMessage& message) {
  CallWithLogFileLadder(m_log, "CATDevice::DeleteMessage", [&] {
    // The index counts within the storage in use when the message was listed, so the storage must
    // not change between listing and deletion.
    m_protocol.ExecuteCommand(m_timing.commandWait, false,
                              "AT+CMGD=" + std::to_string(message.GetIndex()));
  });
}
