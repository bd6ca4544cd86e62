// The commands that modems and AT clients send at start-up: functionality, character set,
// IMSI, network registration, operator, clock and the message service settings.

#include <cctype>
#include <charconv>

#include "tools/modemsim/ModemState.h"

namespace tools::modemsim {
namespace {

// The whole text has to be a number: "12x", " 1" and "+1" give the fallback, as do empty text and
// a value too large for int. A minus sign does parse. Callers pass a fallback outside their
// accepted range, so that bad text fails the same check as a bad number.
int ToInt(const std::string& text, int fallback) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return (ec == std::errc() && end == text.data() + text.size() && !text.empty()) ? value
                                                                                  : fallback;
}

CommandResult Lines(std::vector<std::string> lines) {
  return CommandResult{std::move(lines), {}, false};
}
CommandResult Failure(std::string error) { return CommandResult{{}, std::move(error), false}; }

// Works for 0 to 99 only: 8 gives '0' + 0 and '0' + 8, so "08". A negative or three-digit value
// would yield characters that are not digits, which is why Clock strips the sign first.
std::string TwoDigits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// A one-value setting read with `?`, listed with `=?` and set with `=<value>` in 0-highest.
CommandResult Setting(const std::string& name, int& setting, int highest, char form,
                      const std::vector<std::string>& args, const std::string& error) {
  if (form == 'r') return Lines({"+" + name + ": " + std::to_string(setting)});
  if (form == 't') return Lines({"+" + name + ": (0-" + std::to_string(highest) + ")"});
  // No argument counts as 0. Two or more become -1, like text that is not a number, so that the
  // one range check below refuses them all.
  const int value = args.empty() ? 0 : args.size() == 1 ? ToInt(args[0], -1) : -1;
  if (form != 's' || value < 0 || value > highest) return Failure(error);
  // `setting` refers to a field of the modem's state, so it is written only after the checks; a
  // refused command leaves the old value.
  setting = value;
  return {};
}

}  // namespace

// Worked out anew on each call from the SIM and the radio setting, so unlocking the SIM or
// changing AT+CFUN needs no further update. AT+CREG, AT+CGREG and AT+COPS all ask here and
// therefore agree.
int Modem::State::RegistrationStatus() const {
  // 1 registered (home) or 5 (roaming) as configured; 0 not registered, not searching.
  return sim == Sim::Ready && cfun == 1 ? config.registration : 0;
}

// An empty optional means the name is unknown here, while a refused command is a CommandResult
// with its error set. `form` is 'r' for `?`, 't' for `=?`, 's' for `=<value>` and 'a' for the bare
// command.
std::optional<CommandResult> Modem::State::RunStartup(const std::string& name, char form,
                                                      const std::vector<std::string>& args) {
  if (name == "CFUN") {
    if (form == 'r') return Lines({"+CFUN: " + std::to_string(cfun)});
    if (form == 't') return Lines({"+CFUN: (0,1,4),(0,1)"});
    // The first value is required, so its absence becomes the refused -1; a missing second value
    // counts as 0.
    const int fun = !args.empty() ? ToInt(args[0], -1) : -1;
    const int reset = args.size() >= 2 ? ToInt(args[1], -1) : 0;
    if (form != 's' || args.size() > 2 || (fun != 0 && fun != 1 && fun != 4) ||
        (reset != 0 && reset != 1)) {
      return Failure(CmeError(50));
    }
    cfun = fun;
    return CommandResult{};
  }
  if (name == "CSCS") {
    static const char* const kSets[] = {"GSM", "IRA", "UCS2"};
    if (form == 'r') return Lines({"+CSCS: \"" + cscs + "\""});
    if (form == 't') return Lines({"+CSCS: (\"GSM\",\"IRA\",\"UCS2\")"});
    if (form == 's' && args.size() == 1) {
      for (const char* set : kSets) {
        // Compared in upper case but stored in the table's spelling, so "ucs2" is read back as
        // "UCS2".
        if (Upper(args[0]) == set) {
          cscs = set;
          return CommandResult{};
        }
      }
    }
    return Failure(CmeError(50));
  }
  if (name == "CIMI") {
    if (form == 't') return CommandResult{};
    if (form != 'a') return Failure("ERROR");
    // The SIM states are ruled out one by one: absent gives 10, waiting for the PIN 11 and waiting
    // for the PUK 12. Only a ready SIM reaches the IMSI.
    if (sim == Sim::Absent) return Failure(CmeError(10));
    if (sim != Sim::Ready) return Failure(CmeError(sim == Sim::NeedPin ? 11 : 12));
    return Lines({config.imsi});
  }
  if (name == "CREG" || name == "CGREG") return Registration(name, form, args);
  if (name == "COPS") return Operator(form, args);
  if (name == "CCLK") return Clock(form, args);
  if (name == "CSMS") {
    if (form == 't') return Lines({"+CSMS: (0,1)"});
    if (form == 'r') return Lines({"+CSMS: " + std::to_string(csms) + ",1,1,1"});
    const int service = args.size() == 1 ? ToInt(args[0], -1) : -1;
    if (form != 's' || (service != 0 && service != 1)) return Failure("+CMS ERROR: 302");
    csms = service;
    // Unlike the other settings here, a successful set also answers with a line. It lacks the
    // service number that the `?` form puts in front.
    return Lines({"+CSMS: 1,1,1"});  // mobile terminated, originated, broadcast supported
  }
  if (name == "CSMP") {
    if (form == 't') return CommandResult{};
    if (form == 'r') {
      return Lines({"+CSMP: " + std::to_string(csmp[0]) + "," + std::to_string(csmp[1]) + "," +
                    std::to_string(csmp[2]) + "," + std::to_string(csmp[3])});
    }
    if (form != 's' || args.empty() || args.size() > 4) return Failure("+CMS ERROR: 305");
    // Changes are made on a copy, so that a bad value late in the list leaves all four stored
    // values as they were.
    int values[4] = {csmp[0], csmp[1], csmp[2], csmp[3]};
    for (size_t i = 0; i < args.size(); ++i) {
      // An omitted value keeps its present setting: with 17,167,0,0 stored, `49,,0,8` gives
      // 49,167,0,8. Values missing at the end are kept in the same way.
      if (args[i].empty()) continue;
      values[i] = ToInt(args[i], -1);
      if (values[i] < 0 || values[i] > 255) return Failure("+CMS ERROR: 305");
    }
    std::copy(values, values + 4, csmp);
    return CommandResult{};
  }
  if (name == "CSDH") return Setting("CSDH", csdh, 1, form, args, "+CMS ERROR: 305");
  return std::nullopt;
}

CommandResult Modem::State::Registration(const std::string& name, char form,
                                         const std::vector<std::string>& args) {
  // The two commands keep separate presentation settings but report the same registration status.
  int& presentation = name == "CREG" ? creg : cgreg;
  if (form != 'r') return Setting(name, presentation, 2, form, args, CmeError(50));
  const int status = RegistrationStatus();
  std::string line =
      "+" + name + ": " + std::to_string(presentation) + "," + std::to_string(status);
  // The location is added only at presentation 2 and while registered; with the radio off the
  // answer is just `2,0`.
  if (presentation == 2 && (status == 1 || status == 5)) {
    line += ",\"" + config.locationAreaCode + "\",\"" + config.cellId + "\"";
  }
  return Lines({line});
}

CommandResult Modem::State::Operator(char form, const std::vector<std::string>& args) {
  // Indexed by copsFormat in the order long, short, numeric, so copsFormat must stay within 0 to
  // 2. The range check below keeps it there.
  const std::string* names[3] = {&config.operatorLong, &config.operatorShort,
                                 &config.operatorNumeric};
  if (form == 't') {
    // The one network in reach, available (1) or current (2).
    const char* state = RegistrationStatus() != 0 ? "2" : "1";
    return Lines({std::string("+COPS: (") + state + ",\"" + config.operatorLong + "\",\"" +
                  config.operatorShort + "\",\"" + config.operatorNumeric + "\"),,(0-4),(0-2)"});
  }
  if (form == 'r') {
    // Without registration there is no operator to name, so only the mode is given.
    if (RegistrationStatus() == 0) return Lines({"+COPS: 0"});
    return Lines({"+COPS: 0," + std::to_string(copsFormat) + ",\"" + *names[copsFormat] + "\""});
  }
  const int mode = !args.empty() ? ToInt(args[0], -1) : -1;
  // Mode 0 may leave the format out and then keeps the current one; mode 3 must bring one, as it
  // does nothing but set the format.
  const int format = args.size() >= 2 ? ToInt(args[1], -1) : copsFormat;
  if (form != 's' || (mode != 0 && mode != 3) || format < 0 || format > 2 || args.size() > 2 ||
      (mode == 3 && args.size() != 2)) {
    // Modes 1, 2 and 4 are listed by `=?` but refused with 3, so `1,2,"00102"` gets 3 where an
    // unlisted mode such as 7 gets 50.
    return Failure(CmeError(mode == 1 || mode == 2 || mode == 4 ? 3 : 50));
  }
  copsFormat = format;
  return CommandResult{};
}

CommandResult Modem::State::Clock(char form, const std::vector<std::string>& args) {
  if (form == 't') return CommandResult{};
  if (form == 'r') {
    const int zone = clockZone < 0 ? -clockZone : clockZone;
    // Cuts `clock` at fixed places, so it must hold twelve digits: 270102030405 with zone -8 reads
    // "27/01/02,03:04:05-08".
    return Lines({"+CCLK: \"" + clock.substr(0, 2) + "/" + clock.substr(2, 2) + "/" +
                  clock.substr(4, 2) + "," + clock.substr(6, 2) + ":" + clock.substr(8, 2) + ":" +
                  clock.substr(10, 2) + (clockZone < 0 ? "-" : "+") + TwoDigits(zone) + "\""});
  }
  // "yy/MM/dd,hh:mm:ss" and a zone of "+zz" or "-zz" quarters of an hour.
  const std::string text = args.size() == 1 ? args[0] : "";
  static const char kPattern[] = "dd/dd/dd,dd:dd:dd#dd";
  // sizeof counts the closing null, hence the - 1: the text must have exactly 20 characters. That
  // makes the fixed positions used further down valid.
  bool valid = form == 's' && text.size() == sizeof(kPattern) - 1;
  for (size_t i = 0; valid && i < text.size(); ++i) {
    const char p = kPattern[i];
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    valid = p == 'd' ? digit : p == '#' ? (text[i] == '+' || text[i] == '-') : text[i] == p;
  }
  if (!valid) return Failure(CmeError(50));
  std::string digits;
  // Stops before the sign at position 17, so the zone's digits stay out of `clock` and exactly
  // twelve are collected.
  for (size_t i = 0; i < 17; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
  }
  const int month = ToInt(digits.substr(2, 2), 0);
  const int day = ToInt(digits.substr(4, 2), 0);
  const int zone = ToInt(text.substr(18, 2), 99);
  // The shape alone would let 13 pass as a month, so the values are checked too. The zone limit of
  // 56 quarters is 14 hours.
  if (month < 1 || month > 12 || day < 1 || day > 31 || ToInt(digits.substr(6, 2), 99) > 23 ||
      ToInt(digits.substr(8, 2), 99) > 59 || ToInt(digits.substr(10, 2), 99) > 59 || zone > 56) {
    return Failure(CmeError(50));
  }
  // Both fields change together and only after every check has passed. A zone of "-00" is stored
  // as 0 and so reads back as "+00".
  clock = digits;
  clockZone = text[17] == '-' ? -zone : zone;
  return CommandResult{};
}

}  // namespace tools::modemsim
