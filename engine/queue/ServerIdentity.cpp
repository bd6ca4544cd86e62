/*
 * Reads the twelve-digit identity from its file, or creates that file, and holds the result in
 * process-wide variables guarded by one mutex. OpenForProcess does this at start through
 * OpenOrMake and falls back to an identity held only in memory when the file fails; ForProcess
 * answers what is held and makes one if nothing is. Renew removes the file and runs the same
 * OpenOrMake again. It needs the path that OpenForProcess stored, so without that call a renewed
 * identity reaches no file.
 */
#include "engine/queue/ServerIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "foundation/errors/ErrorReporting.h"
#include "platform/paths/Paths.h"
#include "platform/posix/RetryOnEintr.h"
#include "platform/posix/StateFile.h"

namespace {

using platform::posix::RetryOnEintr;

constexpr const char* kFunction = "ServerIdentity";
constexpr size_t kDigits = 12;
constexpr mode_t kMode = 0644;

std::mutex g_lock;
std::string g_identity;  // empty until opened or first asked
std::string g_path;      // where it is kept; empty before OpenForProcess
bool g_made = false;     // made at this start where the folder held none

// Takes at most 63 bytes and strips the line ends, so "0123456789ab\n" becomes 12 characters. A
// read error and an empty file both give the empty string, which IsIdentity refuses.
std::string ReadIdentity(int fd) {
  char buffer[64] = {};
  const ssize_t got = RetryOnEintr([&] { return read(fd, buffer, sizeof buffer - 1); });
  if (got <= 0) return {};
  std::string text(buffer, static_cast<size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The identity kept at `path`, made there when the file is missing (`made` set); empty (with
// `why`) when it can be neither read nor made.
std::string OpenOrMake(const std::string& path, std::string& why, bool& made) {
  made = false;
  // The second round is for a lost race: the file was missing at the open but there when ours was
  // to be placed. If that happens twice, the function gives up instead of looping on.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string refused;
    int fd = platform::posix::OpenStateFile(path, O_RDONLY, kMode, &refused);
    if (fd >= 0) {
      const std::string text = ReadIdentity(fd);
      close(fd);
      if (ServerIdentity::IsIdentity(text)) return text;
      why = "the file " + path + " does not hold an identity";
      return {};
    }
    // Only a missing file leads on to making one. Any other refusal ends here, so a file that
    // exists but cannot be opened is left as it is.
    if (errno != ENOENT) {
      why = "the file " + path + " cannot be read (" + refused + ")";
      return {};
    }
    const std::string identity = ServerIdentity::Make();
    platform::posix::NewStateFile file(path, kMode);
    // Placed with only the folder's sync failed: the identity is there all the same.
    if (file.Write(identity + "\n") &&
        (file.Commit(platform::posix::NewStateFile::Placement::kCreate) || file.Placed())) {
      made = true;
      return identity;
    }
    // Looks at the errno left by the failed write or placement; a call added in between could hide
    // the EEXIST that sends the loop round again.
    if (errno != EEXIST) {
      why = "the file " + path + " cannot be made (" + file.Why() + ")";
      return {};
    }
    // Made meanwhile by another process: read it.
  }
  why = "the file " + path + " keeps changing";
  return {};
}

}  // namespace

bool ServerIdentity::IsIdentity(const std::string& text) {
  if (text.size() != kDigits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string ServerIdentity::Make() {
  std::random_device device;
  std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device());
  static const char kHex[] = "0123456789abcdef";
  std::string identity;
  uint64_t bits = random();
  // Uses the low 48 of the 64 bits, four for each digit, lowest first: bits ending in hex 2f start
  // the identity with "f2".
  for (size_t i = 0; i < kDigits; ++i, bits >>= 4) identity += kHex[bits & 15];
  return identity;
}

std::string ServerIdentity::DefaultPath() {
  return platform::paths::StateDir() + "/queue-server-id";
}

void ServerIdentity::OpenForProcess(const std::string& path) {
  (void)platform::paths::EnsureDir(path.substr(0, path.rfind('/')));
  std::string why;
  bool made = false;
  std::string identity = OpenOrMake(path, why, made);
  if (identity.empty()) {
    identity = Make();
    WriteToEventLogMessage(
        EVENTLOG_WARNING_TYPE, kFunction,
        "The server's identity on queue databases could not be kept: " + why +
            ". This run goes on as " + identity +
            "; delivery reports that arrive after a restart then find no job sent before it.");
  }
  // Taken only now, so that no other thread waits on the lock during the file work and the event
  // log call.
  std::lock_guard<std::mutex> hold(g_lock);
  g_identity = identity;
  g_path = path;
  g_made = made;
}

std::string ServerIdentity::Renew(std::string& why) {
  std::lock_guard<std::mutex> hold(g_lock);
  why.clear();
  std::string identity;
  if (g_path.empty()) {
    why = "no file keeps this server's identity";
  } else if (unlink(g_path.c_str()) != 0 && errno != ENOENT) {
    why = "the file " + g_path + " cannot be replaced (" + std::strerror(errno) + ")";
  } else {
    // Made anew where the old one was: written as at a first start.
    bool made = false;
    identity = OpenOrMake(g_path, why, made);
    // Only a file made by this very call counts. One that was read instead holds another process's
    // identity, and taking it would again give two servers one name.
    if (!identity.empty() && (!made || identity == g_identity)) {
      why = "the file " + g_path + " was made again meanwhile by another process";
      identity.clear();
    }
  }
  // The old identity is given up even when no file could be made, because another server is using
  // it.
  g_identity = identity.empty() ? Make() : identity;
  g_made = false;
  return g_identity;
}

std::string ServerIdentity::Path() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_path;
}

bool ServerIdentity::MadeAtStart() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_made;
}

std::string ServerIdentity::ForProcess() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_identity.empty()) g_identity = Make();
  return g_identity;
}
