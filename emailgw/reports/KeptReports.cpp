#include "emailgw/reports/KeptReports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/posix/RetryOnEintr.h"
#include "platform/posix/StateFile.h"

namespace {

constexpr mode_t kMode = 0600;
constexpr std::string_view kFirstLine = "velumo-emailgw-reports 1";
constexpr char kHex[] = "0123456789ABCDEF";

bool Plain(unsigned unit) { return unit > 0x20 && unit < 0x7F && unit != '%'; }

void AppendEscaped(std::string& out, unsigned unit) {
  if (Plain(unit)) {
    out += static_cast<char>(unit);
  } else if (unit <= 0xFF) {
    out += {'%', kHex[unit >> 4], kHex[unit & 0xF]};
  } else {
    out += {'%',
            'u',
            kHex[unit >> 12],
            kHex[(unit >> 8) & 0xF],
            kHex[(unit >> 4) & 0xF],
            kHex[unit & 0xF]};
  }
}

template <class Text>
std::string Field(const Text& text) {
  std::string out = " =";
  for (const auto c : text) {
    AppendEscaped(out, static_cast<std::make_unsigned_t<typename Text::value_type>>(c));
  }
  return out;
}

std::optional<unsigned> Hex(std::string_view digits) {
  unsigned value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A field's units; nullopt when it is not written as Field writes it (`wide`: %uXXXX allowed).
std::optional<std::u16string> Units(std::string_view field, bool wide) {
  if (field.empty() || field.front() != '=') return std::nullopt;
  std::u16string units;
  for (size_t i = 1; i < field.size();) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c != '%') {
      if (!Plain(c)) return std::nullopt;
      units += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    const bool unit16 = wide && i + 1 < field.size() && field[i + 1] == 'u';
    const size_t digits = unit16 ? 4 : 2;
    const size_t start = i + (unit16 ? 2 : 1);
    if (start + digits > field.size()) return std::nullopt;
    const std::optional<unsigned> value = Hex(field.substr(start, digits));
    if (!value || (unit16 && *value <= 0xFF)) return std::nullopt;
    units += static_cast<char16_t>(*value);
    i = start + digits;
  }
  return units;
}

std::optional<std::string> Bytes(std::string_view field) {
  const std::optional<std::u16string> units = Units(field, false);
  if (!units) return std::nullopt;
  return std::string(units->begin(), units->end());
}

std::optional<KeptReport> ReadLine(std::string_view line) {
  std::string_view fields[7];
  for (size_t n = 0; n < 7; ++n) {
    const size_t blank = line.find(' ');
    if ((blank == std::string_view::npos) != (n == 6)) return std::nullopt;
    fields[n] = line.substr(0, blank);
    line.remove_prefix(n == 6 ? line.size() : blank + 1);
  }
  int64_t made = 0;
  int attempts = 0;
  const auto number = [](std::string_view text, auto& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
  };
  if (fields[0] != "R" || !number(fields[1], made) || !number(fields[2], attempts))
    return std::nullopt;
  std::optional<std::string> to = Bytes(fields[3]), from = Bytes(fields[4]),
                             subject = Bytes(fields[5]);
  std::optional<std::u16string> body = Units(fields[6], true);
  if (!to || !from || !subject || !body) return std::nullopt;
  KeptReport report;
  report.mail = {std::move(*to), std::move(*from), std::move(*subject), std::move(*body), nullptr};
  report.attempts = attempts;
  report.made = std::chrono::system_clock::time_point(std::chrono::milliseconds(made));
  return report;
}

}  // namespace

bool KeptReports::Write(const std::vector<KeptReport>& reports, size_t& kept,
                        std::string& why) const {
  std::string text(kFirstLine);
  text += '\n';
  kept = 0;
  for (const KeptReport& report : reports) {
    const int64_t made =
        std::chrono::duration_cast<std::chrono::milliseconds>(report.made.time_since_epoch())
            .count();
    std::string line = "R " + std::to_string(made) + " " + std::to_string(report.attempts) +
                       Field(report.mail.to) + Field(report.mail.from) +
                       Field(report.mail.subject) + Field(report.mail.body) + "\n";
    if (line.size() > kMaxLineBytes || text.size() + line.size() > kMaxFileBytes) continue;
    text += line;
    ++kept;
  }
  return platform::posix::WriteStateFile(m_path, kMode, text, &why);
}

bool KeptReports::Read(std::vector<KeptReport>& reports, size_t& skipped, std::string& why) const {
  skipped = 0;
  const int fd = platform::posix::OpenStateFile(m_path, O_RDONLY, kMode, &why);
  if (fd < 0) return errno == ENOENT;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = platform::posix::RetryOnEintr(
        [&] { return ::read(fd, buffer, std::min(sizeof buffer, kMaxFileBytes - text.size())); });
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::string_view rest(text);
  for (bool first = true; !rest.empty(); first = false) {
    const size_t end = rest.find('\n');
    // A last line without its end was cut short: not a report.
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (first && line == kFirstLine) continue;
    std::optional<KeptReport> report = end == std::string_view::npos || line.size() > kMaxLineBytes
                                           ? std::nullopt
                                           : ReadLine(line);
    if (report) {
      reports.push_back(std::move(*report));
    } else {
      ++skipped;
    }
  }
  return true;
}
