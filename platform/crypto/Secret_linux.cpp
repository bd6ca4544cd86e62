/*
 * Encrypts and decrypts single strings with AES-256-GCM through OpenSSL's EVP calls, and reads,
 * creates and caches the machine key they need. Protect and Unprotect fetch a key copy through
 * GetKey, run one cipher pass and write the caller's output only after the whole pass has
 * succeeded. The chosen path and the key cache are shared by the process under one mutex, while
 * the error text belongs to the calling thread. Protect may create a missing key file; Unprotect
 * never does, since a new key could not open an old value.
 */
#include "platform/crypto/Secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/crypto/SecretModule.h"
#include "platform/paths/Paths.h"
#include "platform/posix/RetryOnEintr.h"

namespace platform::crypto {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr mode_t kKeyFileMode = 0640;

using Key = std::array<unsigned char, kKeyBytes>;

// Per thread, so LastErrorText needs no lock and one thread's failure cannot overwrite another's
// text.
thread_local std::string t_lastError;

// Guards both the path and the key cache below.
std::mutex g_mu;
std::string g_keyFilePath;          // empty: the default
std::map<std::string, Key> g_keys;  // keys read, by file path

DWORD Fail(DWORD code, std::string text) {
  t_lastError = std::move(text);
  return code;
}

// Success clears the text too, so an earlier failure is not reported after a later call that
// worked.
DWORD Ok() {
  t_lastError.clear();
  return ERROR_SUCCESS;
}

// errno of a failed file call, as a Win32 code.
DWORD FromErrno(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// O_CLOEXEC keeps the key file's descriptor out of programs this process starts.
int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  return posix::RetryOnEintr([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
// 0 counts as failure, otherwise the loop could run forever.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = posix::RetryOnEintr([&] { return ::write(fd, p, n); });
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

DWORD ReadKeyFile(const std::string& path, Key* key) {
  const int fd = RetryOpen(path.c_str(), O_RDONLY);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    return Fail(FromErrno(err), "cannot read machine key file " + path + ": " + std::strerror(err));
  }
  // Larger than the 65 bytes of a file written here, so that trailing line ends and spaces fit and
  // excess text shows up as a wrong length.
  char buf[128];
  size_t len = 0;
  while (len < sizeof buf) {
    const ssize_t r = posix::RetryOnEintr([&] { return ::read(fd, buf + len, sizeof buf - len); });
    if (r <= 0) break;
    len += static_cast<size_t>(r);
  }
  ::close(fd);
  while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r' || buf[len - 1] == ' ')) --len;
  // After trimming, exactly 64 digits must remain for 32 bytes. Each pair gives one byte: "a7" is
  // 10 * 16 + 7 = 167. The first bad digit ends the loop, and the partly filled key must not be
  // used.
  bool ok = len == 2 * kKeyBytes;
  for (size_t i = 0; ok && i < kKeyBytes; ++i) {
    const int hi = HexValue(buf[2 * i]), lo = HexValue(buf[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    (*key)[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  OPENSSL_cleanse(buf, sizeof buf);
  if (!ok) return Fail(ERROR_GEN_FAILURE, "machine key file " + path + " is malformed");
  return Ok();
}

// Writes a new random key to a private temporary file and links it into place, which fails
// when another process got there first; the caller then reads whichever key won.
DWORD CreateKeyFile(const std::string& path) {
  const auto dir = std::filesystem::path(path).parent_path();
  // The result is dropped because a folder that is still missing makes mkstemp below fail.
  if (!dir.empty()) (void)platform::paths::EnsureDir(dir.string());
  Key key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return Fail(ERROR_GEN_FAILURE, "no random bytes for a machine key");
  }
  // Each snprintf writes two digits and a terminator that the next pair overwrites. The last
  // terminator lands on index 64, where the newline then replaces it, so hex is 65 bytes of file
  // content and not a C string.
  char hex[2 * kKeyBytes + 1];
  for (size_t i = 0; i < kKeyBytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
  hex[2 * kKeyBytes] = '\n';
  OPENSSL_cleanse(key.data(), key.size());

  // The same folder as the target, because a hard link cannot cross file systems. mkstemp replaces
  // the X's in place, so tmp then names the real file.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    const int err = errno;
    OPENSSL_cleanse(hex, sizeof hex);
    return Fail(FromErrno(err),
                "cannot create machine key file " + path + ": " + std::strerror(err));
  }
  // The group through which the services and the queue database's programs read the key.
  (void)platform::paths::GiveToServiceGroup(fd);
  // mkstemp creates the file for its owner alone, and fchmod sets the final mode regardless of the
  // umask. Syncing before the link means that the final name never refers to a key still waiting
  // to be written out.
  const bool written =
      ::fchmod(fd, kKeyFileMode) == 0 && WriteAll(fd, hex, sizeof hex) && ::fsync(fd) == 0;
  // Taken before the wipe and close, which may change errno.
  const int writeErr = errno;
  OPENSSL_cleanse(hex, sizeof hex);
  ::close(fd);
  // Success stands unless a step below fails. EEXIST from link is no failure: the other process's
  // key stays, where a rename would have replaced it, and GetKey reads that one.
  DWORD result = Ok();
  if (!written) {
    result = Fail(FromErrno(writeErr), "cannot write machine key file " + path);
  } else if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    const int err = errno;
    result =
        Fail(FromErrno(err), "cannot create machine key file " + path + ": " + std::strerror(err));
  }
  ::unlink(tmp.c_str());
  return result;
}

// The key of the current key file, read once; with create, a missing file is made.
DWORD GetKey(bool create, Key* key) {
  // Held through reading and creating, so threads of one process that find no key wait for a
  // single creation.
  std::lock_guard lock(g_mu);
  // KeyFilePath is not called here: it takes the same non-recursive mutex and would deadlock.
  const std::string path = g_keyFilePath.empty() ? DefaultKeyFilePath() : g_keyFilePath;
  if (auto it = g_keys.find(path); it != g_keys.end()) {
    *key = it->second;
    return Ok();
  }
  DWORD r = ReadKeyFile(path, key);
  // Creation follows a missing file only; a malformed or unreadable one keeps its error and its
  // content.
  if (r == ERROR_FILE_NOT_FOUND && create) {
    r = CreateKeyFile(path);
    if (r == ERROR_SUCCESS) r = ReadKeyFile(path, key);
  }
  // Failures are not cached, so the next call tries the file again.
  if (r == ERROR_SUCCESS) g_keys[path] = *key;
  return r;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::string Base64(const std::vector<unsigned char>& bytes) {
  // Four characters for each started group of three bytes: 28 bytes give 4 * (30 / 3) = 40.
  // EVP_EncodeBlock also writes a terminating zero, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> FromBase64(std::string_view text) {
  // The checks here are stricter than EVP_DecodeBlock, which tolerates surrounding white space.
  // They also guarantee the two last characters read below.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "=" may stand last, or second to last when another follows it: "QQ==" passes, "Q=Q=" does
    // not.
    const bool pad =
        c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !pad) {
      return std::nullopt;
    }
  }
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // For 40 characters ending in "==" the decoder reports 30 bytes; taking off one for each "="
  // leaves the real 28.
  size_t len = static_cast<size_t>(n);
  if (text.back() == '=') --len;  // EVP_DecodeBlock counts the padding as zero bytes
  if (text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

}  // namespace

bool IsProtected(std::string_view stored) {
  return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

std::string KeyFilePath() {
  std::lock_guard lock(g_mu);
  return g_keyFilePath.empty() ? DefaultKeyFilePath() : g_keyFilePath;
}

void SetKeyFilePath(const std::string& path) {
  std::lock_guard lock(g_mu);
  g_keyFilePath = path;
  // Wiped before clear, which would release the memory with the keys still in it.
  for (auto& [file, key] : g_keys) OPENSSL_cleanse(key.data(), key.size());
  g_keys.clear();
}

DWORD Protect(const std::string& plain, std::string* stored) {
  Key key;
  if (DWORD r = GetKey(true, &key); r != ERROR_SUCCESS) return r;
  // One buffer in stored order, nonce, ciphertext, tag. GCM does not pad, so the ciphertext is as
  // long as the plain text.
  std::vector<unsigned char> out(kNonceBytes + plain.size() + kTagBytes);
  unsigned char* nonce = out.data();
  unsigned char* cipher = nonce + kNonceBytes;
  unsigned char* tag = cipher + plain.size();
  CipherCtx c;
  int len = 0;
  // The prefix is authenticated but not encrypted: an update with a null output takes associated
  // data, and it must come before the text. Unprotect has to pass the same bytes or the tag will
  // not match.
  const auto* aad = reinterpret_cast<const unsigned char*>(kProtectedPrefix.data());
  const bool ok =
      c.ctx != nullptr && RAND_bytes(nonce, kNonceBytes) == 1 &&
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, aad, static_cast<int>(kProtectedPrefix.size())) ==
          1 &&
      EVP_EncryptUpdate(c.ctx, cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, cipher + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return Fail(ERROR_GEN_FAILURE, "encryption failed");
  *stored = std::string(kProtectedPrefix) + Base64(out);
  return Ok();
}

DWORD Unprotect(const std::string& stored, std::string* plain) {
  if (!IsProtected(stored)) {
    *plain = stored;
    return Ok();
  }
  // Decoded before the key is fetched, so a damaged text is reported without touching the key
  // file. The minimum of 28 bytes, an empty secret, also keeps cipherLen from wrapping below zero.
  const auto bytes = FromBase64(std::string_view(stored).substr(kProtectedPrefix.size()));
  if (!bytes || bytes->size() < kNonceBytes + kTagBytes) {
    return Fail(ERROR_GEN_FAILURE, "the protected value is damaged");
  }
  Key key;
  if (DWORD r = GetKey(false, &key); r != ERROR_SUCCESS) return r;
  const size_t cipherLen = bytes->size() - kNonceBytes - kTagBytes;
  const unsigned char* nonce = bytes->data();
  const unsigned char* cipher = nonce + kNonceBytes;
  // A copy, because the control call takes a non-const pointer.
  std::vector<unsigned char> tag(cipher + cipherLen, cipher + cipherLen + kTagBytes);
  std::string out(cipherLen, '\0');
  CipherCtx c;
  int len = 0;
  const auto* aad = reinterpret_cast<const unsigned char*>(kProtectedPrefix.data());
  // The tag must be set before the final call, which is the one that checks it. Until that
  // succeeds, out holds unverified text, so a failure wipes it and leaves *plain alone.
  const bool ok =
      c.ctx != nullptr &&
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, aad, static_cast<int>(kProtectedPrefix.size())) ==
          1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len, cipher,
                        static_cast<int>(cipherLen)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(ERROR_GEN_FAILURE,
                "the protected value is damaged or was protected with another machine key");
  }
  *plain = std::move(out);
  return Ok();
}

std::string LastErrorText() { return t_lastError; }

}  // namespace platform::crypto
