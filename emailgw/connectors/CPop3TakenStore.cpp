#include "emailgw/connectors/CPop3TakenStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

constexpr mode_t kStoreMode = 0640;
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxLineBytes = 512;

[[noreturn]] void Throw(const std::string& path) {
  throw std::runtime_error("Could not write the POP3 store " + path + ": " + std::strerror(errno));
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file's lines, read up to the bound; a missing file has none. Never through a link.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return lines;
    throw std::runtime_error("Could not read the POP3 store " + path + ": " + std::strerror(errno));
  }
  std::string line;
  bool overlong = false;
  char buffer[8192];
  for (size_t total = 0; total < kMaxFileBytes;) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxFileBytes - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        if (!overlong) lines.push_back(std::move(line));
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
  return lines;
}

}  // namespace

CPop3TakenStore::CPop3TakenStore(std::string path) : m_path(std::move(path)) {}

void CPop3TakenStore::Open(const std::string& mailbox) {
  m_mailbox = mailbox;
  m_ids.clear();
  m_attempts.clear();
  const std::vector<std::string> lines = ReadLines(m_path);
  if (!lines.empty() && lines[0] == mailbox) {
    for (size_t i = 1; i < lines.size(); ++i) {
      std::istringstream words(lines[i]);
      std::string id, word;
      if (!(words >> id)) continue;
      if (!(words >> word)) {
        m_ids.insert(id);
        m_attempts.erase(id);
        continue;
      }
      Attempts& attempts = m_attempts[id];
      if (word == "started") {
        attempts.started = true;
      } else if (word == "failed") {
        ++attempts.failures;
        attempts.started = false;
      } else if (word == "ended") {
        attempts.started = false;
      } else if (word == "attempts") {
        words >> attempts.failures >> attempts.crashes;
      }
    }
  }
  for (auto& [id, attempts] : m_attempts) {
    if (attempts.started) ++attempts.crashes;
    attempts.started = false;
  }
  // Written anew: another mailbox's ids go, and a store that cannot be written fails now,
  // before any mail is handed over.
  Rewrite();
}

void CPop3TakenStore::Append(const std::string& line) {
  const int fd =
      ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kStoreMode);
  if (fd < 0) Throw(m_path);
  const bool written = WriteAll(fd, line + "\n");
  const int error = errno;
  ::close(fd);
  errno = error;
  if (!written) Throw(m_path);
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

void CPop3TakenStore::Fail(const std::string& id) {
  Append(id + " failed");
  Attempts& attempts = m_attempts[id];
  ++attempts.failures;
  attempts.started = false;
}

void CPop3TakenStore::End(const std::string& id) {
  Append(id + " ended");
  m_attempts[id].started = false;
}

int CPop3TakenStore::Failures(const std::string& id) const {
  const auto found = m_attempts.find(id);
  return found == m_attempts.end() ? 0 : found->second.failures;
}

int CPop3TakenStore::Crashes(const std::string& id) const {
  const auto found = m_attempts.find(id);
  return found == m_attempts.end() ? 0 : found->second.crashes;
}

void CPop3TakenStore::KeepOnly(const std::set<std::string>& listed) {
  std::set<std::string> gone;
  for (const std::string& id : m_ids) {
    if (listed.count(id) == 0) gone.insert(id);
  }
  for (const auto& entry : m_attempts) {
    if (listed.count(entry.first) == 0) gone.insert(entry.first);
  }
  Forget(gone);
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
            std::to_string(attempts.crashes) + "\n";
    if (attempts.started) text += id + " started\n";
  }
  // A private new file in the same folder (mkstemp: O_CREAT | O_EXCL, never a link), moved
  // over the old one.
  std::string temporary = m_path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) Throw(temporary);
  const bool written = ::fchmod(fd, kStoreMode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), m_path.c_str()) != 0) {
    const int failure = written ? errno : error;
    ::unlink(temporary.c_str());
    errno = failure;
    Throw(m_path);
  }
}
