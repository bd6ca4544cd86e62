// The protected form's functions in every program, on the OpenSSL module libvelumo_crypto.so
// (Secret_linux.cpp and SecretModule.cpp), which lies beside this library and is loaded at the
// first call that needs the machine key: a process that never reads a protected value never
// loads libcrypto. A module that cannot be loaded fails those calls with ERROR_MOD_NOT_FOUND
// (126), LastErrorText saying why.
#include <mutex>

#include "platform/crypto/Secret.h"
#include "platform/crypto/SecretModule.h"
#include "platform/posix/SiblingModule.h"
#include "platform/text/UrlUserInfo.h"

namespace platform::crypto {
namespace {

constexpr DWORD kModuleNotFound = 126;  // ERROR_MOD_NOT_FOUND

struct Loaded {
  const SecretFunctions* functions = nullptr;
  std::string error;  // why there are none
};

std::string ModulePath() {
  return platform::posix::PathBesideObjectOf(reinterpret_cast<const void*>(&ModulePath),
                                             kSecretModuleName);
}

const Loaded& Module() {
  static const Loaded loaded = [] {
    Loaded result;
    const std::string path = ModulePath();
    if (path.empty()) {
      result.error = "the folder of the crypto module is not known";
      return result;
    }
    // Never unloaded: its key cache lives as long as the process.
    const platform::posix::ModuleEntry entry =
        platform::posix::LoadModuleEntryPoint(path, kSecretModuleEntryPoint);
    if (!entry.loadError.empty()) {
      result.error = "the crypto module cannot be loaded: " + entry.loadError;
      return result;
    }
    auto get = reinterpret_cast<SecretFunctionsGetter>(entry.symbol);
    if (!get) {
      result.error = "the crypto module " + path + " has no entry point " + kSecretModuleEntryPoint;
      return result;
    }
    result.functions = get();
    return result;
  }();
  return loaded;
}

thread_local bool t_moduleFailed = false;

const SecretFunctions* Functions() {
  const Loaded& loaded = Module();
  t_moduleFailed = loaded.functions == nullptr;
  return loaded.functions;
}

}  // namespace

bool IsProtected(std::string_view stored) {
  return stored.substr(0, kProtectedPrefix.size()) == kProtectedPrefix;
}

std::string KeyFilePath() {
  if (const auto* f = Functions()) return f->keyFilePath();
  return DefaultKeyFilePath();
}

void SetKeyFilePath(const std::string& path) {
  if (const auto* f = Functions()) f->setKeyFilePath(path);
}

DWORD Protect(const std::string& plain, std::string* stored) {
  const auto* f = Functions();
  return f ? f->protect(plain, stored) : kModuleNotFound;
}

DWORD Unprotect(const std::string& stored, std::string* plain) {
  // A plain value needs no key.
  if (!IsProtected(stored)) {
    *plain = stored;
    return ERROR_SUCCESS;
  }
  const auto* f = Functions();
  return f ? f->unprotect(stored, plain) : kModuleNotFound;
}

namespace {

// The protected user part as it stands in a URL, and back.
std::string EscapeSlashes(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

std::string UnescapeSlashes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "%2F") {
      out += '/';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool HasPlainUrlUserInfo(std::string_view url) {
  const auto user = platform::text::SecretUrlUserInfo(url);
  return user && !IsProtected(url.substr(user->begin, user->end - user->begin));
}

DWORD ProtectUrlUserInfo(const std::string& url, std::string* stored) {
  if (!HasPlainUrlUserInfo(url)) {
    *stored = url;
    return ERROR_SUCCESS;
  }
  const auto user = platform::text::SecretUrlUserInfo(url);
  std::string part;
  if (DWORD r = Protect(url.substr(user->begin, user->end - user->begin), &part);
      r != ERROR_SUCCESS) {
    return r;
  }
  *stored = url.substr(0, user->begin) + EscapeSlashes(part) + url.substr(user->end);
  return ERROR_SUCCESS;
}

DWORD UnprotectUrlUserInfo(const std::string& stored, std::string* url) {
  // Any user part that is protected, found as widely as earlier versions protected them.
  const auto user = platform::text::UrlUserInfo(stored);
  const std::string_view part =
      user ? std::string_view(stored).substr(user->begin, user->end - user->begin) : "";
  if (!user || !IsProtected(part)) {
    *url = stored;
    return ERROR_SUCCESS;
  }
  std::string plain;
  if (DWORD r = Unprotect(UnescapeSlashes(part), &plain); r != ERROR_SUCCESS) return r;
  *url = stored.substr(0, user->begin) + plain + stored.substr(user->end);
  return ERROR_SUCCESS;
}

std::string LastErrorText() {
  if (t_moduleFailed) return Module().error;
  const auto* f = Module().functions;
  return f ? f->lastErrorText() : std::string();
}

}  // namespace platform::crypto
