/*
 * Simulates an AT-command modem as a state machine fed with bytes. Input routes each byte by mode:
 * command bytes gather into a line until CR, prompt bytes gather into a message body until Ctrl-Z
 * or ESC, and data bytes go to the data call. A finished line is cut into commands, their results
 * are merged, and one formatted answer is sent. Replies pass through Send into a buffer that the
 * caller empties with TakeOutput, and time moves only when the caller sets it. The fault settings
 * bend the echo, the answers or the whole modem.
 */
#include "tools/modemsim/Modem.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tools/modemsim/ModemState.h"

namespace tools::modemsim {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;
constexpr char kBackspace = 0x08;
constexpr size_t kMaxLine = 1024;

// Indexed by the character code, so the order must follow the codes 0 to 31.
const char* const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                       "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                       "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                       "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

std::string Spell(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32) {
      out += '<';
      out += kControlNames[u];
      out += '>';
    } else {
      out += c;
    }
  }
  return out;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

// The whole text has to be a number: "", "12a", "+5" and a value too large for int give the
// fallback. Callers pass -1 so that one range check refuses bad text as well.
int ToInt(const std::string& text, int fallback) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return (ec == std::errc() && end == text.data() + text.size() && !text.empty()) ? value
                                                                                  : fallback;
}

// A character of a wrong echo: letters and digits move one place on.
char Garble(char c) {
  if (c >= 'A' && c <= 'Z') return c == 'Z' ? 'A' : static_cast<char>(c + 1);
  if (c >= 'a' && c <= 'z') return c == 'z' ? 'a' : static_cast<char>(c + 1);
  if (c >= '0' && c <= '9') return c == '9' ? '0' : static_cast<char>(c + 1);
  return c;
}

CommandResult Lines(std::vector<std::string> lines) {
  return CommandResult{std::move(lines), {}, false};
}
CommandResult Failure(std::string error) { return CommandResult{{}, std::move(error), false}; }

}  // namespace

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Quotes are dropped but protect commas and spaces: "a,b", 1 gives a,b and 1. Empty fields keep
// their place, so 1,,2 gives three arguments and a trailing comma adds an empty one; an empty text
// gives none.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      args.push_back(current);
      current.clear();
    } else if (quoted || c != ' ') {
      current += c;
    }
  }
  if (!text.empty()) args.push_back(current);
  return args;
}

Modem::State::State(ModemConfig c) : config(std::move(c)) {
  if (!config.simInserted) {
    sim = Sim::Absent;
  } else if (config.simPin.empty()) {
    sim = Sim::Ready;
  } else {
    // A SIM that starts with no PIN attempts left is already blocked and asks for the PUK.
    sim = config.pinAttempts > 0 ? Sim::NeedPin : Sim::NeedPuk;
  }
  attemptsLeft = config.pinAttempts;
  pin = config.simPin;
  serviceCentre = config.serviceCentre;
  nextReference = config.firstReference & 0xFF;
  clock = config.clock;
  // Naming the key is enough to create an empty storage. Names are kept in upper case, which is
  // why Messages converts its argument before the lookup.
  for (const std::string& name : config.storages) storages[Upper(name)];
  std::string first = config.storages.empty() ? std::string() : Upper(config.storages.front());
  mem[0] = mem[1] = mem[2] = first;
  ResetSettings();
}

// Shared by the constructor, ATZ and AT&F. SIM state, service centre and storages are left out, so
// a reset command does not undo a PIN entry or lose messages.
void Modem::State::ResetSettings() {
  echo = config.echo;
  cmee = config.cmee;
  cmgf = 0;
  cnmi = {0, 0, 0, 0, 0};
  verbose = true;
  cscs = "IRA";
  creg = cgreg = 0;
  copsFormat = 0;
  csdh = 0;
  csmp[0] = 17;
  csmp[1] = 167;
  csmp[2] = csmp[3] = 0;
}

// Joins bytes to the last entry while the direction stays the same, so a command typed byte by
// byte reads as one line of the transcript.
void Modem::State::Record(char direction, std::string_view bytes) {
  if (bytes.empty()) return;
  // With times shown, a line holds the bytes of one moment.
  if (!transcript.empty() && transcript.back().direction == direction &&
      (!config.transcriptTimes || transcript.back().time == now)) {
    transcript.back().bytes.append(bytes);
  } else {
    transcript.push_back({direction, now, std::string(bytes)});
  }
}

// While an answer is held back, later output queues behind it, so echoes and unsolicited lines
// can't overtake it.
void Modem::State::Send(std::string_view bytes) {
  if (heldDue) {
    held.append(bytes);  // recorded when it goes out
    return;
  }
  output.append(bytes);
  Record('>', bytes);
}

void Modem::State::Echo(char c) {
  if (!echo || echoFault == EchoFault::NoEcho) return;
  char e = echoFault == EchoFault::WrongEcho ? Garble(c) : c;
  Send(std::string_view(&e, 1));
}

// For code 10, level 0 gives "ERROR", level 1 gives "+CME ERROR: 10" and level 2 gives "+CME
// ERROR: SIM not inserted". A code without a text falls back to the number at level 2.
std::string Modem::State::CmeError(int code) const {
  static const std::map<int, const char*> kTexts = {
      {3, "operation not allowed"}, {4, "operation not supported"}, {10, "SIM not inserted"},
      {11, "SIM PIN required"},     {12, "SIM PUK required"},       {16, "incorrect password"},
      {50, "incorrect parameters"}};
  if (cmee == 0) return "ERROR";
  if (cmee == 2) {
    auto it = kTexts.find(code);
    if (it != kTexts.end()) return std::string("+CME ERROR: ") + it->second;
  }
  return "+CME ERROR: " + std::to_string(code);
}

void Modem::State::CommandByte(char c) {
  // Modems end a command line with CR; a LF after it is ignored, and so is an ESC that
  // finds no prompt to cancel.
  if (c == '\n' || c == kEsc) return;
  // The echo comes before the line runs, so the CR that ends ATE0 is still echoed under the old
  // setting.
  Echo(c);
  if (c == '\r') {
    std::string text;
    // The swap empties the line buffer before the commands run, so the next line starts clean.
    text.swap(line);
    commandLines.push_back(text);
    RunLine(text);
  } else if (c == kBackspace) {
    // Bytes beyond kMaxLine are echoed but not stored; the CR still runs what was kept.
    if (!line.empty()) line.pop_back();
  } else if (line.size() < kMaxLine) {
    line += c;
  }
}

void Modem::State::PromptByte(char c) {
  Echo(c);
  if (c == kCtrlZ) {
    mode = Mode::Command;
    // The due time has to be set before SubmitBody, so that the answer it sends lands in the held
    // text. The echo of Ctrl-Z has already gone out. A pending write is not delayed, and a due
    // time already running is kept.
    if (!pendingWrite && config.messageDelayMs > 0 && !heldDue) {
      heldDue = now + config.messageDelayMs;
    }
    SubmitBody();
  } else if (c == kEsc) {
    mode = Mode::Command;
    body.clear();
    // Cancelling discards the body and answers with OK.
    Send(garbage + "\r\nOK\r\n");
  } else if (c == '\r') {
    // In text mode a CR starts a new line of the body and brings a new prompt; in PDU mode it is
    // dropped.
    if (cmgf == 1) {
      body += '\n';
      Send("\r\n> ");
    }
  } else if (c != '\n' && body.size() < 4 * kMaxLine) {
    body += c;
  }
}

void Modem::State::RunLine(const std::string& text) {
  // The search skips noise in front of the command, so "xxAT+CSQ" still runs as +CSQ. A bare "AT"
  // leaves nothing to run and is answered with OK.
  size_t at = Upper(text).find("AT");
  if (at == std::string::npos) return;  // not a command line: modems ignore it
  std::string rest = text.substr(at + 2);
  CommandResult total;
  while (!rest.empty()) {
    // One command: extended ("+NAME...", up to ';' outside quotes) or basic ("E1", "&F").
    size_t end = 0;
    if (rest[0] == '+') {
      bool quoted = false;
      while (end < rest.size() && (quoted || rest[end] != ';')) {
        if (rest[end] == '"') quoted = !quoted;
        ++end;
      }
    } else if (rest[0] == 'D' || rest[0] == 'd') {
      end = rest.size();  // ATD: the dial string is the rest of the line
    } else {
      end = rest[0] == '&' ? 2 : 1;
      while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end]))) ++end;
      // A lone "&" at the end of the line would set end to 2 with one character left.
      end = std::min(end, rest.size());
    }
    std::string command = rest.substr(0, end);
    rest.erase(0, end);
    if (!rest.empty() && rest[0] == ';') rest.erase(0, 1);
    // The first live rule that matches answers in place of the command and ends the line, and the
    // results of earlier commands on it are dropped. A negative count does not run out, while 0
    // means used up. With an empty reply only the garbage is sent.
    for (Rule& rule : rules) {
      if (rule.times != 0 && StartsWithNoCase(command, rule.prefix)) {
        if (rule.times > 0) --rule.times;
        Send(garbage + (rule.reply.empty() ? std::string() : "\r\n" + rule.reply + "\r\n"));
        return;
      }
    }
    CommandResult one = RunCommand(command);
    // One silent result keeps the whole line unanswered.
    total.silent = total.silent || one.silent;
    total.lines.insert(total.lines.end(), one.lines.begin(), one.lines.end());
    // An error or a prompt ends the line: the commands after it don't run, but the information
    // lines gathered so far are still sent.
    if (!one.error.empty() || one.prompt) {
      total.error = one.error;
      total.prompt = one.prompt;
      break;
    }
  }
  Finish(total);
}

// The mode changes before the answer goes out, so the next byte of the same input is already read
// as data or message body. A silent result changes no mode here.
void Modem::State::Finish(const CommandResult& result) {
  if (result.silent) return;
  if (enterData) {
    enterData = false;
    mode = Mode::Data;
  }
  if (result.prompt) {
    mode = Mode::Prompt;
    body.clear();
  }
  Send(garbage + Format(result));
}

// A signal query gives CR LF, "+CSQ: 20,0", CR LF, CR LF, "OK", CR LF in verbose mode, and "+CSQ:
// 20,0", CR LF, "0", CR in numeric mode.
std::string Modem::State::Format(const CommandResult& result) const {
  std::string out;
  // Numeric mode: information text ends in CR LF; result codes are a number (the basic ones)
  // or their text, then CR.
  for (const std::string& l : result.lines) out += (verbose ? "\r\n" : "") + l + "\r\n";
  if (result.prompt) return out + "\r\n> ";  // the prompt is the same in either mode
  const std::string& final = result.error.empty() ? std::string("OK") : result.error;
  if (verbose) return out + "\r\n" + final + "\r\n";
  return out + (final == "OK" ? "0" : final == "ERROR" ? "4" : final) + "\r";
}

// Expects at least one character, which RunLine ensures by cutting one or more from a line that
// isn't empty.
CommandResult Modem::State::RunCommand(const std::string& command) {
  if (command[0] == 'D' || command[0] == 'd') return Dial(command.substr(1));
  if (command[0] == 'H' || command[0] == 'h') return HangUpCall();
  if (command[0] != '+') {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(command[0])));
    size_t digits = 1;
    if (letter == '&' && command.size() > 1) {
      // The letter after "&" is kept in lower case and a plain one in upper case, so RunBasic can
      // tell &F from F in a single switch.
      letter = static_cast<char>(std::tolower(static_cast<unsigned char>(command[1])));
      digits = 2;
    }
    // A missing number means 0, so ATE equals ATE0. Digits that overflow become -1, which the
    // range checks refuse.
    return RunBasic(letter, ToInt(command.substr(digits), command.size() > digits ? -1 : 0));
  }
  size_t nameEnd = 1;
  while (nameEnd < command.size() && command[nameEnd] != '=' && command[nameEnd] != '?') {
    ++nameEnd;
  }
  std::string name = Upper(command.substr(1, nameEnd - 1));
  std::string tail = command.substr(nameEnd);
  // The form is 'a' for "+CMGF", 'r' for "+CMGF?", 't' for "+CMGF=?" and 's' for "+CMGF=1". The
  // test form has to be checked before the plain "=", or "?" would be taken as an argument.
  char form = 'a';
  std::string args;
  if (tail == "?") {
    form = 'r';
  } else if (tail == "=?") {
    form = 't';
  } else if (!tail.empty() && tail[0] == '=') {
    form = 's';
    args = tail.substr(1);
  } else if (!tail.empty()) {
    return Failure("ERROR");
  }
  return RunExtended(name, form, args);
}

CommandResult Modem::State::RunBasic(char letter, int value) {
  switch (letter) {
    case 'E':
      if (value != 0 && value != 1) return Failure("ERROR");
      echo = value == 1;
      return {};
    case 'Z':
    case 'f':  // &F
      ResetSettings();
      return {};
    case 'V':
      if (value != 0 && value != 1) return Failure("ERROR");
      verbose = value == 1;
      return {};
    case 'Q':
      return value == 0 || value == 1 ? CommandResult{} : Failure("ERROR");
    case 'I':
      return Lines({config.manufacturer + " " + config.model});
    default:
      return Failure("ERROR");
  }
}

CommandResult Modem::State::RunExtended(const std::string& name, char form,
                                        const std::string& text) {
  std::vector<std::string> args = SplitArguments(text);
  auto identity = [&](const std::string& value) {
    return form == 'a' ? Lines({value}) : form == 't' ? CommandResult{} : Failure("ERROR");
  };
  if (name == "CGMI" || name == "GMI") return identity(config.manufacturer);
  if (name == "CGMM" || name == "GMM") return identity(config.model);
  if (name == "CGMR" || name == "GMR") return identity(config.revision);
  if (name == "CGSN" || name == "GSN") return identity(config.serialNumber);
  if (name == "GCAP") return identity("+GCAP: +CGSM");
  if (name == "CMEE" || name == "CMGF") {
    int& setting = name == "CMEE" ? cmee : cmgf;
    int highest = name == "CMEE" ? 2 : 1;
    if (form == 'r') return Lines({"+" + name + ": " + std::to_string(setting)});
    if (form == 't') return Lines({"+" + name + ": (0-" + std::to_string(highest) + ")"});
    // A missing, extra or unreadable argument becomes -1, so the next check refuses it and the old
    // setting stays.
    int value = args.size() == 1 ? ToInt(args[0], -1) : -1;
    if (form != 's' || value < 0 || value > highest) return Failure("ERROR");
    setting = value;
    return {};
  }
  if (name == "CNMI") {
    if (form == 't') return Lines({"+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)"});
    if (form == 'r') {
      std::string values;
      for (int v : cnmi) values += (values.empty() ? "" : ",") + std::to_string(v);
      return Lines({"+CNMI: " + values});
    }
    if (form != 's' || args.size() > 5) return Failure("ERROR");
    for (size_t i = 0; i < args.size(); ++i) {
      // An empty argument keeps the old value: "=,2" changes only the second one.
      if (args[i].empty()) continue;
      int v = ToInt(args[i], -1);
      if (v < 0 || v > 3) return Failure("ERROR");
      cnmi[i] = v;
    }
    return {};
  }
  if (name == "CPIN") return Pin(form, args);
  if (name == "CSQ") {
    if (form == 't') return Lines({"+CSQ: (0-31,99),(0-7,99)"});
    if (form != 'a') return Failure("ERROR");
    return Lines({"+CSQ: " + std::to_string(config.rssi) + "," + std::to_string(config.ber)});
  }
  if (name == "CSCA") {
    if (form == 'r') {
      // 145 is 0x91, the type of an international number, and 129 is 0x81.
      int type = !serviceCentre.empty() && serviceCentre[0] == '+' ? 145 : 129;
      return Lines({"+CSCA: \"" + serviceCentre + "\"," + std::to_string(type)});
    }
    if (form == 't') return {};
    if (form != 's' || args.empty()) return Failure("ERROR");
    serviceCentre = args[0];
    return {};
  }
  if (name == "CPMS") return Storage(form, args);
  if (name == "CMGS") return SendMessage(form, args);
  if (name == "CMGL") return List(form, args);
  if (name == "CMGR") return form == 't' ? CommandResult{} : Read(args);
  if (name == "CMGD") return form == 't' ? CommandResult{} : Delete(args);
  if (name == "CMGW") return Write(form, args);
  if (name == "CMSS") return SendStored(form, args);
  // Names not matched above get a last chance here; an empty result means the command is unknown.
  if (auto startup = RunStartup(name, form, args)) return *startup;
  return Failure("ERROR");
}

CommandResult Modem::State::Pin(char form, const std::vector<std::string>& args) {
  if (form == 't') return {};
  if (sim == Sim::Absent) return Failure(CmeError(10));
  if (form == 'r') {
    const char* state = sim == Sim::Ready ? "READY" : sim == Sim::NeedPin ? "SIM PIN" : "SIM PUK";
    return Lines({std::string("+CPIN: ") + state});
  }
  if (form != 's' || args.empty()) return Failure("ERROR");
  if (sim == Sim::Ready) return Failure(CmeError(3));
  // A blocked SIM needs the PUK and a new PIN together; the size check also covers the read of
  // args[1] below.
  bool right = sim == Sim::NeedPin ? args[0] == pin : args.size() >= 2 && args[0] == config.simPuk;
  if (right) {
    if (sim == Sim::NeedPuk) pin = args[1];
    sim = Sim::Ready;
    attemptsLeft = config.pinAttempts;
    return {};
  }
  // Only wrong PINs are counted. With 3 attempts the third wrong one brings the count to 0 and
  // blocks the SIM, though the answer is still code 16.
  if (sim == Sim::NeedPin && --attemptsLeft <= 0) sim = Sim::NeedPuk;
  return Failure(CmeError(16));
}

Modem::Modem(ModemConfig config) : m_state(std::make_unique<State>(std::move(config))) {}
Modem::~Modem() = default;

void Modem::Input(std::string_view bytes) {
  State& s = *m_state;
  s.Record('<', bytes);
  // A silent modem still records what it was sent, but does not act on it.
  if (s.silent) return;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The mode is looked up for each byte because a byte can change it: the CR that ends a dial
    // command may turn the rest of the same chunk into data.
    if (s.mode == State::Mode::Data) {
      // The loop adds 1 itself, hence the -1. DataInput has to take at least one byte, or the loop
      // would stand still.
      i += s.DataInput(bytes.substr(i)) - 1;
      continue;
    }
    const char c = bytes[i];
    if (s.mode == State::Mode::Prompt) {
      s.PromptByte(c);
    } else {
      s.CommandByte(c);
    }
  }
}

bool Modem::AtPrompt() const { return m_state->mode == State::Mode::Prompt; }

std::string Modem::TakeOutput() {
  State& s = *m_state;
  if (s.heldDue && s.now >= *s.heldDue) {
    // The due time is cleared first, because Send would otherwise append the held text to itself
    // instead of putting it out.
    s.heldDue.reset();
    s.Send(s.held);
    s.held.clear();
  }
  std::string out;
  out.swap(s.output);
  return out;
}

// An earlier time is ignored, so the clock doesn't run backwards.
void Modem::SetTime(uint64_t milliseconds) { m_state->now = std::max(m_state->now, milliseconds); }

std::optional<uint64_t> Modem::NextOutputDue() const { return m_state->heldDue; }

void Modem::SetEchoFault(EchoFault fault) { m_state->echoFault = fault; }
void Modem::SetSilent(bool silent) { m_state->silent = silent; }
void Modem::FailCommand(std::string prefix, std::string reply, int times) {
  m_state->rules.push_back({std::move(prefix), std::move(reply), times});
}
void Modem::SetGarbage(std::string bytes) { m_state->garbage = std::move(bytes); }
// Lifts the faults only; mode, settings, messages and held output stay as they are.
void Modem::ClearFaults() {
  m_state->echoFault = EchoFault::None;
  m_state->silent = false;
  m_state->rules.clear();
  m_state->garbage.clear();
}
void Modem::Unsolicited(std::string_view line) {
  m_state->Send("\r\n" + std::string(line) + "\r\n");
}

void Modem::Emit(std::string_view bytes) { m_state->Send(bytes); }

int Modem::StoreMessage(const std::string& storage, std::string pduHex, int status) {
  return m_state->Store(storage, std::move(pduHex), status);
}

// Returns a copy, so later changes in the modem don't show in it. An unknown storage gives an
// empty map.
std::map<int, StoredMessage> Modem::Messages(const std::string& storage) const {
  auto it = m_state->storages.find(Upper(storage));
  return it == m_state->storages.end() ? std::map<int, StoredMessage>{} : it->second;
}

const std::vector<Submission>& Modem::Submissions() const { return m_state->submissions; }

std::string Modem::Transcript() const {
  std::string text;
  for (const State::Exchange& e : m_state->transcript) {
    if (m_state->config.transcriptTimes) {
      std::string millis = std::to_string(e.time % 1000);
      // The milliseconds are padded to three digits: 1005 gives "[1.005] ".
      text += "[" + std::to_string(e.time / 1000) + "." + std::string(3 - millis.size(), '0') +
              millis + "] ";
    }
    text += e.direction == '<' ? "<< " : ">> ";
    text += Spell(e.bytes) + "\n";
  }
  return text;
}

std::vector<std::string> Modem::CommandLines() const { return m_state->commandLines; }

bool Modem::SimReady() const { return m_state->sim == State::Sim::Ready; }
int Modem::PinAttemptsLeft() const { return m_state->attemptsLeft; }
std::vector<std::string> Modem::SelectedStorages() const {
  return {m_state->mem[0], m_state->mem[1], m_state->mem[2]};
}
int Modem::MessageFormat() const { return m_state->cmgf; }

}  // namespace tools::modemsim
