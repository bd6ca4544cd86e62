#include "emailgw/connectors/CPop3TakenStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "platform/posix/RetryOnEintr.h"
#include "platform/posix/StateFile.h"

namespace {

using platform::posix::RetryOnEintr;

constexpr mode_t kStoreMode = 0640;
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxLineBytes = 512;

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n =
        RetryOnEintr([&] { return ::write(fd, text.data() + done, text.size() - done); });
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens the store without ever waiting (a FIFO or a device planted in its place would hold
// the worker in open() or read(), and the stop with it), never through a link (symbolic or
// hard: writing a hard link would change the file it shares), and only when it is this user's
// regular file. -1 with errno set on failure (ENOENT: there is none).
int OpenStore(const std::string& path, int flags, std::string& why) {
  return platform::posix::OpenStateFile(path, flags, kStoreMode, &why);
}

// The failure's text on one line of the file, cut at a character's boundary.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';  // a line break between the driver's records
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() <= CPop3TakenStore::kMaxWhyBytes) return line;
  size_t cut = CPop3TakenStore::kMaxWhyBytes;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut);
}

// The rest of the line after the words read, without the blank before it.
std::string Rest(std::istringstream& words) {
  std::string rest;
  std::getline(words, rest);
  if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  return rest;
}

std::string Refused(const std::string& path, const char* verb, const std::string& why) {
  return std::string("Could not ") + verb + " the POP3 store " + path + ": " + why;
}

// Hands each line of the file to `line`, read up to the bound; a missing file has none.
void ReadLines(const std::string& path, const std::function<void(const std::string&)>& take) {
  std::string why;
  const int fd = OpenStore(path, O_RDONLY, why);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw std::runtime_error(Refused(path, "read", why));
  }
  std::string line;
  bool overlong = false;
  char buffer[8192];
  for (size_t total = 0; total < kMaxFileBytes;) {
    const ssize_t n = RetryOnEintr(
        [&] { return ::read(fd, buffer, std::min(sizeof buffer, kMaxFileBytes - total)); });
    if (n <= 0) break;
    total += static_cast<size_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        if (!overlong) take(line);
        line.clear();
        overlong = false;
      } else if (line.size() < kMaxLineBytes) {
        line += buffer[i];
      } else {
        overlong = true;
      }
    }
  }
  ::close(fd);
}

}  // namespace

CPop3TakenStore::CPop3TakenStore(std::string path) : m_path(std::move(path)) {}

void CPop3TakenStore::Open(const std::string& mailbox, const std::set<std::string>& listed) {
  m_mailbox = mailbox;
  m_ids.clear();
  m_attempts.clear();
  // Only what the server lists is kept: a planted or grown file costs no memory.
  bool first = true, sameMailbox = false;
  ReadLines(m_path, [&](const std::string& line) {
    if (first) {
      first = false;
      sameMailbox = line == mailbox;
      return;
    }
    if (!sameMailbox) return;
    std::istringstream words(line);
    std::string id, word;
    if (!(words >> id) || listed.count(id) == 0) return;
    if (!(words >> word)) {
      m_ids.insert(id);
      m_attempts.erase(id);
      return;
    }
    Attempts& attempts = m_attempts[id];
    if (word == "started") {
      attempts.started = true;
    } else if (word == "failed") {
      ++attempts.failures;
      attempts.started = false;
      attempts.why = Rest(words);
    } else if (word == "ended") {
      attempts.started = false;
    } else if (word == "attempts") {
      words >> attempts.failures >> attempts.crashes;
      attempts.why = Rest(words);
    }
  });
  for (auto& [id, attempts] : m_attempts) {
    if (attempts.started) ++attempts.crashes;
    attempts.started = false;
  }
  // Written anew: another mailbox's ids go, and a store that cannot be written fails now,
  // before any mail is handed over.
  Rewrite();
}

void CPop3TakenStore::Append(const std::string& line) {
  std::string why;
  const int fd = OpenStore(m_path, O_WRONLY | O_APPEND | O_CREAT, why);
  if (fd < 0) throw std::runtime_error(Refused(m_path, "write", why));
  const bool written = WriteAll(fd, line + "\n");
  const int error = errno;
  ::close(fd);
  errno = error;
  if (!written) throw std::runtime_error(Refused(m_path, "write", std::strerror(errno)));
}

void CPop3TakenStore::Add(const std::string& id) {
  Append(id);
  m_ids.insert(id);
  m_attempts.erase(id);
}

void CPop3TakenStore::Begin(const std::string& id) {
  Append(id + " started");
  m_attempts[id].started = true;
}

void CPop3TakenStore::Fail(const std::string& id, const std::string& why) {
  const std::string line = OneLine(why);
  Append(id + " failed" + (line.empty() ? "" : " " + line));
  Attempts& attempts = m_attempts[id];
  ++attempts.failures;
  attempts.started = false;
  attempts.why = line;
}

void CPop3TakenStore::End(const std::string& id) {
  Append(id + " ended");
  m_attempts[id].started = false;
}

int CPop3TakenStore::Failures(const std::string& id) const {
  const auto found = m_attempts.find(id);
  return found == m_attempts.end() ? 0 : found->second.failures;
}

std::string CPop3TakenStore::LastFailure(const std::string& id) const {
  const auto found = m_attempts.find(id);
  return found == m_attempts.end() ? std::string() : found->second.why;
}

int CPop3TakenStore::Crashes(const std::string& id) const {
  const auto found = m_attempts.find(id);
  return found == m_attempts.end() ? 0 : found->second.crashes;
}

void CPop3TakenStore::Forget(const std::set<std::string>& ids) {
  size_t forgotten = 0;
  for (const std::string& id : ids) forgotten += m_ids.erase(id) + m_attempts.erase(id);
  if (forgotten != 0) Rewrite();
}

void CPop3TakenStore::Rewrite() {
  std::string text = m_mailbox + "\n";
  for (const std::string& id : m_ids) text += id + "\n";
  for (const auto& [id, attempts] : m_attempts) {
    text += id + " attempts " + std::to_string(attempts.failures) + " " +
            std::to_string(attempts.crashes) + (attempts.why.empty() ? "" : " " + attempts.why) +
            "\n";
    if (attempts.started) text += id + " started\n";
  }
  // Written anew as the one way for state files: a power cut leaves the old list or the new
  // one, never a shorter one that would hand mails over a second time.
  std::string why;
  if (!platform::posix::WriteStateFile(m_path, kStoreMode, text, &why))
    throw std::runtime_error(Refused(m_path, "write", why));
}
