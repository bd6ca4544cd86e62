/*
 * Reads a serial settings text into a LineSettings, in either of two forms. ApplySettingsText
 * lower-cases the text, drops a device prefix, looks for '=' in the first word and then calls the
 * key=value parser or the comma parser. Both parsers share the small helpers that turn one value
 * into an optional, where an empty optional means unreadable and fails the whole text. They write
 * into a working copy, which replaces the caller's settings only once everything was read.
 */
#include "platform/serial/SerialPort.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

namespace platform::serial {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      // Runs of separators give no empty pieces. The clear that follows puts the moved-from string
      // back into a known state.
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::optional<uint32_t> Number(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "96x" stops early, "-1" does not parse and a value above 32
  // bits sets ec, so all three are refused.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The short form names common rates by their first two digits.
std::optional<uint32_t> ShortFormRate(std::string_view text) {
  static const std::pair<const char*, uint32_t> kAbbreviations[] = {
      {"11", 110},  {"15", 150},  {"30", 300},  {"60", 600},  {"12", 1200},
      {"24", 2400}, {"48", 4800}, {"96", 9600}, {"19", 19200}};
  for (const auto& [abbreviation, rate] : kAbbreviations) {
    // Abbreviations win over plain numbers, so "96" gives 9600 here, while "baud=96" in the key
    // form goes straight to Number and means 96.
    if (text == abbreviation) return rate;
  }
  return Number(text);
}

std::optional<Parity> ParityLetter(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  switch (text[0]) {
    case 'n':
      return Parity::None;
    case 'o':
      return Parity::Odd;
    case 'e':
      return Parity::Even;
    case 'm':
      return Parity::Mark;
    case 's':
      return Parity::Space;
    default:
      return std::nullopt;
  }
}

std::optional<StopBits> StopText(std::string_view text) {
  if (text == "1") return StopBits::One;
  if (text == "1.5") return StopBits::OnePointFive;
  if (text == "2") return StopBits::Two;
  return std::nullopt;
}

std::optional<uint8_t> DataBits(std::string_view text) {
  auto bits = Number(text);
  if (!bits || *bits < 5 || *bits > 8) return std::nullopt;
  return static_cast<uint8_t>(*bits);
}

std::optional<bool> OnOff(std::string_view text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

// Keeps parityCheck in step with parity; both text forms set parity through here.
void SetParity(LineSettings& s, Parity parity) {
  s.parity = parity;
  s.parityCheck = parity != Parity::None;
}

bool ApplyKeyValue(const std::string& key, const std::string& value, LineSettings& s) {
  if (key == "baud") {
    auto rate = Number(value);
    if (!rate || *rate == 0) return false;
    s.baudRate = *rate;
  } else if (key == "parity") {
    auto parity = ParityLetter(value);
    if (!parity) return false;
    SetParity(s, *parity);
  } else if (key == "data") {
    auto bits = DataBits(value);
    if (!bits) return false;
    s.dataBits = *bits;
  } else if (key == "stop") {
    auto stop = StopText(value);
    if (!stop) return false;
    s.stopBits = *stop;
  } else if (key == "dtr") {
    if (value == "hs") {
      s.dtrControl = LineControl::Handshake;
    } else if (auto on = OnOff(value)) {
      s.dtrControl = *on ? LineControl::Enable : LineControl::Disable;
    } else {
      return false;
    }
  } else if (key == "rts") {
    if (value == "hs") {
      s.rtsControl = LineControl::Handshake;
    } else if (value == "tg") {
      s.rtsControl = LineControl::Toggle;
    } else if (auto on = OnOff(value)) {
      s.rtsControl = *on ? LineControl::Enable : LineControl::Disable;
    } else {
      return false;
    }
  } else {
    // The remaining keys all take on or off, so the value is checked before the key is known. An
    // unknown key still fails further down.
    auto on = OnOff(value);
    if (!on) return false;
    if (key == "xon") {
      s.xonIn = s.xonOut = *on;
    } else if (key == "odsr") {
      s.dsrFlow = *on;
    } else if (key == "octs") {
      s.ctsFlow = *on;
    } else if (key == "idsr") {
      s.dsrSensitivity = *on;
    } else if (key != "to") {  // "to" selects infinite time-outs, which ports set themselves
      return false;
    }
  }
  return true;
}

bool ApplyKeyForm(const std::vector<std::string>& words, LineSettings& s) {
  for (const std::string& word : words) {
    auto equals = word.find('=');
    // A word without '=' fails the text, so "baud=9600 8" is refused. A key given twice takes its
    // last value.
    if (equals == std::string::npos) return false;
    if (!ApplyKeyValue(word.substr(0, equals), word.substr(equals + 1), s)) return false;
  }
  return true;
}

bool ApplyShortForm(const std::string& text, LineSettings& s) {
  // rate[,parity[,data[,stop[,retry]]]]; an empty field keeps its value.
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else if (c != ' ') {
      field += c;
    }
  }
  // No comma follows the last field, so it is added here: "9600,n" gives two fields and "9600,"
  // gives "9600" and an empty one.
  fields.push_back(field);
  if (fields.size() > 5 || fields[0].empty()) return false;
  auto rate = ShortFormRate(fields[0]);
  if (!rate || *rate == 0) return false;
  s.baudRate = *rate;
  if (fields.size() > 1 && !fields[1].empty()) {
    auto parity = ParityLetter(fields[1]);
    if (!parity) return false;
    SetParity(s, *parity);
  }
  if (fields.size() > 2 && !fields[2].empty()) {
    auto bits = DataBits(fields[2]);
    if (!bits) return false;
    s.dataBits = *bits;
  }
  if (fields.size() > 3 && !fields[3].empty()) {
    auto stop = StopText(fields[3]);
    if (!stop) return false;
    s.stopBits = *stop;
  } else if (s.baudRate == 110) {
    // At 110 baud a missing or empty stop field means two stop bits: "11" gives 110 with two,
    // "11,n,8,1" keeps one.
    s.stopBits = StopBits::Two;
  }
  // The retry field may only be empty, "p" or "x". It is checked but stored nowhere, as
  // LineSettings has no field for it.
  if (fields.size() > 4 && !fields[4].empty() && fields[4] != "p" && fields[4] != "x") {
    return false;
  }
  return true;
}

}  // namespace

bool ApplySettingsText(std::string_view text, LineSettings& settings) {
  std::string lower = Lower(text);
  // An optional device prefix such as "com1:".
  if (auto colon = lower.find(':'); colon != std::string::npos) lower.erase(0, colon + 1);
  std::vector<std::string> words = Split(lower, " \t");
  if (words.empty()) return false;

  LineSettings s = settings;
  // Flow control is off unless the text asks for it; the lines are driven high.
  s.ctsFlow = s.dsrFlow = s.xonIn = s.xonOut = false;
  s.dtrControl = s.rtsControl = LineControl::Enable;
  bool keyForm = words[0].find('=') != std::string::npos;
  // The short form gets the unsplit text because it skips blanks itself, which lets "9600, n, 8,
  // 1" through.
  bool ok = keyForm ? ApplyKeyForm(words, s) : ApplyShortForm(lower, s);
  if (!ok) return false;
  settings = s;
  return true;
}

}  // namespace platform::serial
