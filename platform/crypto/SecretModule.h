#pragma once
// The contract between Secret.cpp (in every program) and the OpenSSL module libvelumo_crypto.so
// that it loads from its own folder: one extern "C" entry point answering the module's
// functions of Secret.h.
#include <string>

#include "platform/com/HResult.h"
#include "platform/paths/Paths.h"

namespace platform::crypto {

struct SecretFunctions {
  std::string (*keyFilePath)();
  void (*setKeyFilePath)(const std::string& path);
  DWORD (*protect)(const std::string& plain, std::string* stored);
  DWORD (*unprotect)(const std::string& stored, std::string* plain);
  std::string (*lastErrorText)();
};

inline constexpr const char* kSecretModuleName = "libvelumo_crypto.so";
inline constexpr const char* kSecretModuleEntryPoint = "velumo_secret_functions";
using SecretFunctionsGetter = const SecretFunctions* (*)();

// The machine key's file unless SetKeyFilePath chose another.
inline std::string DefaultKeyFilePath() { return platform::paths::ConfigDir() + "/machine.key"; }

}  // namespace platform::crypto
