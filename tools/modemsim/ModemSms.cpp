// The SMS commands of the simulated modem: storages, sending, listing, reading, deleting.

#include <charconv>
#include <optional>

#include "tools/modemsim/ModemState.h"

namespace tools::modemsim {
namespace {

// Gives every octet or nothing. Each pair must be consumed whole, so "4G" fails although its first
// digit parses. Empty input fails too, which means a returned vector has at least one octet and
// callers may read the first without a size check.
std::optional<std::vector<uint8_t>> HexOctets(const std::string& hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> octets;
  for (size_t i = 0; i < hex.size(); i += 2) {
    uint8_t value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    octets.push_back(value);
  }
  return octets;
}

std::string Hex(const std::vector<uint8_t>& octets) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t o : octets) {
    hex += kDigits[o >> 4];
    hex += kDigits[o & 0xF];
  }
  return hex;
}

// Semi-octets: digit pairs swapped, an odd count padded with F.
std::string SwapDigits(std::string digits) {
  // "44795480715" becomes "44795480715F" and then "4497450817F5".
  if (digits.size() % 2) digits += 'F';
  for (size_t i = 0; i + 1 < digits.size(); i += 2) std::swap(digits[i], digits[i + 1]);
  return digits;
}

// The whole text must be a number that fits an int; "", "12x" and an overflow give the fallback. A
// minus sign is accepted, so callers still have to check the range.
int ToInt(const std::string& text, int fallback) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return (ec == std::errc() && end == text.data() + text.size() && !text.empty()) ? value
                                                                                  : fallback;
}

// The TPDU length that AT+CMGL and AT+CMGR announce: the octets after the service-centre part.
int TpduLength(const std::string& pduHex) {
  auto octets = HexOctets(pduHex);
  if (!octets) return static_cast<int>(pduHex.size() / 2);
  int total = static_cast<int>(octets->size());
  // The first octet counts the service-centre octets behind it and is not in that count itself. A
  // 36-octet PDU starting with 07 gives 36 - 1 - 7 = 28. The clamp covers a stored PDU whose first
  // octet claims more than is there.
  return std::max(0, total - 1 - (*octets)[0]);
}

CommandResult Failure(std::string error) { return CommandResult{{}, std::move(error), false}; }

}  // namespace

// An empty error means the command may go on, so callers test `error` and return the gate's result
// unchanged otherwise. The SMS commands call it before they look at their arguments, so a missing
// PIN is reported ahead of a bad parameter.
CommandResult Modem::State::SimGate() const {
  switch (sim) {
    case Sim::Absent:
      return Failure("+CMS ERROR: 310");
    case Sim::NeedPin:
      return Failure("+CMS ERROR: 311");
    case Sim::NeedPuk:
      return Failure("+CMS ERROR: 316");
    case Sim::Ready:
      break;
  }
  return {};
}

CommandResult Modem::State::Storage(char form, const std::vector<std::string>& args) {
  if (CommandResult gate = SimGate(); !gate.error.empty()) return gate;
  auto counts = [&](const std::string& name) {
    return std::to_string(storages[name].size()) + "," + std::to_string(config.storageCapacity);
  };
  if (form == 't') {
    std::string names;
    for (const auto& [name, messages] : storages) {
      names += (names.empty() ? "\"" : ",\"") + name + "\"";
    }
    return CommandResult{{"+CPMS: (" + names + "),(" + names + "),(" + names + ")"}, {}, false};
  }
  if (form == 'r') {
    std::string text = "+CPMS: ";
    for (int i = 0; i < 3; ++i) text += (i ? ",\"" : "\"") + mem[i] + "\"," + counts(mem[i]);
    return CommandResult{{text}, {}, false};
  }
  if (form != 's' || args.empty() || args.size() > 3 || args[0].empty()) {
    return Failure("+CMS ERROR: 302");
  }
  // All names are checked before any is assigned, so a command with one unknown storage leaves the
  // whole selection as it was.
  for (const std::string& a : args) {
    if (!a.empty() && storages.find(Upper(a)) == storages.end()) {
      return Failure("+CMS ERROR: 302");
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // An empty second or third argument keeps that selection. Names are stored in upper case
    // because they serve as keys of `storages`.
    if (!args[i].empty()) mem[i] = Upper(args[i]);
  }
  return CommandResult{
      {"+CPMS: " + counts(mem[0]) + "," + counts(mem[1]) + "," + counts(mem[2])}, {}, false};
}

// Handles only the command line: it checks and remembers the length or number, then asks for the
// prompt through the last field of the result. The message itself comes later and ends in
// SubmitBody, which relies on the pending fields set here.
CommandResult Modem::State::SendMessage(char form, const std::vector<std::string>& args) {
  if (form == 't') return {};
  if (CommandResult gate = SimGate(); !gate.error.empty()) return gate;
  if (form != 's' || args.empty()) return Failure("+CMS ERROR: 302");
  if (cmgf == 0) {
    int length = ToInt(args[0], -1);
    if (length < 1 || length > 164) return Failure("+CMS ERROR: 304");
    pendingLength = length;
  } else {
    if (args[0].empty()) return Failure("+CMS ERROR: 304");
    pendingNumber = args[0];
  }
  // SubmitBody serves both +CMGS and +CMGW, so a flag left over from an earlier +CMGW has to be
  // cleared.
  pendingWrite = false;
  return CommandResult{{}, {}, true};
}

CommandResult Modem::State::Write(char form, const std::vector<std::string>& args) {
  if (form == 't') return {};
  if (CommandResult gate = SimGate(); !gate.error.empty()) return gate;
  // Writing in text mode would need the text encoded; this modem writes in PDU mode only.
  if (cmgf != 0) return Failure("+CMS ERROR: 303");
  const int length = form == 's' && !args.empty() ? ToInt(args[0], -1) : -1;
  // Without a second argument the message is stored as 2, STO UNSENT. An unreadable one becomes -1
  // and is refused below.
  const int status = args.size() >= 2 ? ToInt(args[1], -1) : 2;
  if (length < 1 || length > 164 || args.size() > 2) return Failure("+CMS ERROR: 304");
  if (status < 0 || status > 3) return Failure("+CMS ERROR: 302");
  pendingLength = length;
  pendingStatus = status;
  pendingWrite = true;
  return CommandResult{{}, {}, true};
}

// Second half of +CMGW, run once the body is complete. The command has already returned its result
// by then, so the answer is formatted and sent here.
void Modem::State::WriteBody(const std::string& text) {
  auto octets = HexOctets(text);
  // A PDU after its service-centre part, exactly as long as announced.
  if (!octets || 1u + (*octets)[0] >= octets->size() ||
      static_cast<int>(octets->size()) - 1 - (*octets)[0] != pendingLength) {
    Send(garbage + Format(Failure("+CMS ERROR: 304")));
    return;
  }
  // The message goes to the write storage, mem[1], and is stored without a +CMTI since it did not
  // come from the network.
  const int index = Store(mem[1], Upper(text), pendingStatus, false);
  if (index == 0) {
    Send(garbage + Format(Failure("+CMS ERROR: 322")));  // memory full
    return;
  }
  Send(garbage + Format(CommandResult{{"+CMGW: " + std::to_string(index)}, {}, false}));
}

CommandResult Modem::State::SendStored(char form, const std::vector<std::string>& args) {
  if (form == 't') return {};
  if (CommandResult gate = SimGate(); !gate.error.empty()) return gate;
  if (form != 's' || args.empty() || args.size() > 3) return Failure("+CMS ERROR: 302");
  auto& messages = storages[mem[1]];
  // An unreadable index becomes -1, which matches no message because Store numbers from 1.
  auto it = messages.find(ToInt(args[0], -1));
  if (it == messages.end()) return Failure("+CMS ERROR: 321");
  auto octets = HexOctets(it->second.pduHex);
  // Offset of the TPDU, the length octet included. From there, octet 2 holds the number of address
  // digits, octet 3 the type and octet 4 the first digits. Two digits share an octet, so 11 digits
  // take (11 + 1) / 2 = 6 octets. The test below must pass before these offsets are used to cut
  // the PDU.
  const size_t smscLength = octets && !octets->empty() ? 1u + (*octets)[0] : 0;
  // Only an SMS-SUBMIT with its whole destination address can go out.
  if (!octets || smscLength + 3 > octets->size() || ((*octets)[smscLength] & 0x03) != 0x01 ||
      smscLength + 4 + ((*octets)[smscLength + 2] + 1u) / 2 > octets->size()) {
    return Failure("+CMS ERROR: 302");
  }
  // Work on a copy: a new destination applies to this sending only, and the stored message keeps
  // its own address.
  std::vector<uint8_t> pdu = *octets;
  if (args.size() >= 2 && !args[1].empty()) {
    // A new destination replaces the stored one: digits, type of address 145 for "+...".
    std::string digits = args[1][0] == '+' ? args[1].substr(1) : args[1];
    int type = args.size() == 3 ? ToInt(args[2], -1) : args[1][0] == '+' ? 145 : 129;
    if (digits.empty() || digits.size() > 20 || type < 128 || type > 255 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return Failure("+CMS ERROR: 304");
    }
    const size_t address = smscLength + 2;
    const size_t oldEnd = address + 2 + (pdu[address] + 1u) / 2;
    std::vector<uint8_t> field = {static_cast<uint8_t>(digits.size()), static_cast<uint8_t>(type)};
    // The checks above leave 1 to 20 decimal digits, which SwapDigits turns into valid hex of even
    // length, so the result always holds a value.
    auto swapped = HexOctets(SwapDigits(digits));
    field.insert(field.end(), swapped->begin(), swapped->end());
    pdu.erase(pdu.begin() + static_cast<long>(address), pdu.begin() + static_cast<long>(oldEnd));
    pdu.insert(pdu.begin() + static_cast<long>(address), field.begin(), field.end());
  }
  Submission submission;
  submission.pduHex = Hex(pdu);
  submission.reference = nextReference;
  const std::vector<uint8_t> tpdu(pdu.begin() + static_cast<long>(smscLength), pdu.end());
  // The TPDU is taken after the address was replaced, so the report names the recipient actually
  // used. It must carry the same reference as the answer, hence the call before the counter moves
  // on.
  if (tpdu[0] & 0x20) StoreStatusReport(Hex(tpdu), nextReference);
  nextReference = (nextReference + 1) & 0xFF;
  submissions.push_back(submission);
  it->second.status = 3;  // STO SENT
  return CommandResult{{"+CMSS: " + std::to_string(submission.reference)}, {}, false};
}

void Modem::State::SubmitBody() {
  std::string text;
  // Empties `body` on every path out of here, so the next prompt starts with no text.
  text.swap(body);
  // A rule with the prefix ">" fails the body instead of the command line, for +CMGW as well as
  // +CMGS. Nothing is recorded and no reference is used. A count of -1 never runs out, 0 is spent,
  // and an empty reply sends only the garbage bytes, if there are any.
  for (Rule& rule : rules) {
    if (rule.times != 0 && rule.prefix == ">") {
      if (rule.times > 0) --rule.times;
      Send(garbage + (rule.reply.empty() ? std::string() : "\r\n" + rule.reply + "\r\n"));
      return;
    }
  }
  if (pendingWrite) {
    WriteBody(text);
    return;
  }
  Submission submission;
  if (cmgf == 0) {
    auto octets = HexOctets(text);
    // An SMS-SUBMIT after the service-centre part, exactly as long as announced, with room
    // for its destination address.
    if (!octets || 1u + (*octets)[0] >= octets->size()) {
      Send(garbage + "\r\n+CMS ERROR: 304\r\n");
      return;
    }
    std::vector<uint8_t> tpdu(octets->begin() + 1 + (*octets)[0], octets->end());
    // A TPDU too short to have a digit count gets 0 here and is then refused by the minimum of 4
    // octets.
    size_t addressOctets = tpdu.size() > 2 ? (tpdu[2] + 1u) / 2 : 0;
    if (static_cast<int>(tpdu.size()) != pendingLength || (tpdu[0] & 0x03) != 0x01 ||
        tpdu.size() < 4 + addressOctets) {
      Send(garbage + "\r\n+CMS ERROR: 304\r\n");
      return;
    }
    submission.pduHex = Upper(text);
    submission.reference = nextReference;
    if (tpdu[0] & 0x20) StoreStatusReport(Hex(tpdu), nextReference);
  } else {
    submission.number = pendingNumber;
    submission.text = text;
    submission.reference = nextReference;
  }
  // Refused bodies return earlier, so only accepted messages advance the reference; it goes from
  // 255 to 0.
  nextReference = (nextReference + 1) & 0xFF;
  submissions.push_back(submission);
  Send(garbage + "\r\n+CMGS: " + std::to_string(submission.reference) + "\r\n\r\nOK\r\n");
}

// Expects a TPDU whose address is complete: both callers check that first, and nothing is checked
// again here.
void Modem::State::StoreStatusReport(const std::string& submitTpdu, int reference) {
  if (!config.statusReports) return;  // held back: the test delivers it
  // The recipient as the submit gave it: length in digits, type of address, semi-octets.
  auto tpdu = *HexOctets(submitTpdu);
  size_t addressOctets = (tpdu[2] + 1u) / 2;
  // Takes the digit count, the type and the digits, 2 + 6 = 8 octets for an 11-digit number.
  std::vector<uint8_t> recipient(tpdu.begin() + 2, tpdu.begin() + 4 + addressOctets);
  const std::string pdu = StatusReportPduToAddress(reference, 0, Hex(recipient), NetworkSettings());
  std::string storage = config.statusReportStorage.empty() ? mem[2] : config.statusReportStorage;
  int index = Store(storage, pdu, 0);
  if (index > 0 && cnmi[3] == 2) {
    Send("\r\n+CDSI: \"" + Upper(storage) + "\"," + std::to_string(index) + "\r\n");
  }
}

// Uses the lowest free index from 1 up, so an index freed by a deletion is given out again. The
// loop bound is what enforces the capacity. 0 stands for an unknown or full storage and is never a
// valid index.
int Modem::State::Store(const std::string& storage, std::string pduHex, int status, bool announce) {
  auto it = storages.find(Upper(storage));
  if (it == storages.end()) return 0;
  for (int index = 1; index <= config.storageCapacity; ++index) {
    if (it->second.count(index)) continue;
    it->second[index] = StoredMessage{status, std::move(pduHex)};
    if (announce && cnmi[1] == 1) {
      Send("\r\n+CMTI: \"" + it->first + "\"," + std::to_string(index) + "\r\n");
    }
    return index;
  }
  return 0;
}

CommandResult Modem::State::List(char form, const std::vector<std::string>& args) {
  if (form == 't') return CommandResult{{"+CMGL: (0-4)"}, {}, false};
  if (CommandResult gate = SimGate(); !gate.error.empty()) return gate;
  // Listing in text mode would need the PDUs decoded; this modem lists in PDU mode only.
  if (cmgf != 0) return Failure("+CMS ERROR: 303");
  // The form without an argument lists unread messages, as 0 does; 4 selects every status.
  int wanted = form == 'a' ? 0 : args.size() == 1 ? ToInt(args[0], -1) : -1;
  if (wanted < 0 || wanted > 4) return Failure("+CMS ERROR: 302");
  CommandResult result;
  for (auto& [index, message] : storages[mem[0]]) {
    if (wanted != 4 && message.status != wanted) continue;
    result.lines.push_back("+CMGL: " + std::to_string(index) + "," +
                           std::to_string(message.status) + ",," +
                           std::to_string(TpduLength(message.pduHex)));
    result.lines.push_back(message.pduHex);
    // Marked after its listing line was built, so the message still shows 0 this time but is left
    // out the next time unread ones are listed.
    if (message.status == 0) message.status = 1;
  }
  // One line break between a PDU and the next listing line, as modems send them.
  CommandResult joined;
  std::string block;
  for (size_t i = 0; i < result.lines.size(); ++i) {
    block += result.lines[i];
    if (i + 1 < result.lines.size()) block += "\r\n";
  }
  // The listing is handed over as one line, because each entry of `lines` gets line breaks of its
  // own. With no match there is no entry at all, and only the final result is sent.
  if (!block.empty()) joined.lines.push_back(block);
  return joined;
}

CommandResult Modem::State::Read(const std::vector<std::string>& args) {
  if (CommandResult gate = SimGate(); !gate.error.empty()) return gate;
  if (cmgf != 0) return Failure("+CMS ERROR: 303");
  int index = args.size() == 1 ? ToInt(args[0], -1) : -1;
  auto& messages = storages[mem[0]];
  auto it = messages.find(index);
  if (it == messages.end()) return Failure("+CMS ERROR: 321");
  CommandResult result{{"+CMGR: " + std::to_string(it->second.status) + ",," +
                        std::to_string(TpduLength(it->second.pduHex)) + "\r\n" + it->second.pduHex},
                       {},
                       false};
  // The answer above already holds the old status, so the first read shows 0 and later ones show
  // 1.
  if (it->second.status == 0) it->second.status = 1;
  return result;
}

CommandResult Modem::State::Delete(const std::vector<std::string>& args) {
  if (CommandResult gate = SimGate(); !gate.error.empty()) return gate;
  if (args.empty() || args.size() > 2) return Failure("+CMS ERROR: 302");
  auto& messages = storages[mem[0]];
  int flag = args.size() == 2 ? ToInt(args[1], -1) : 0;
  // Flag 4 empties the read storage and ignores the index, even an unreadable one. Flag 0, or
  // none, deletes the single message.
  if (flag == 4) {
    messages.clear();
    return {};
  }
  if (flag != 0) return Failure("+CMS ERROR: 303");
  auto it = messages.find(ToInt(args[0], -1));
  if (it == messages.end()) return Failure("+CMS ERROR: 321");
  messages.erase(it);
  return {};
}

}  // namespace tools::modemsim
