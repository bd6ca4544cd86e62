#pragma once
// The registry work for callers that may not open the product key themselves: reads, tests,
// writes and deletes one string value under HKEY_LOCAL_MACHINE\SOFTWARE\Korrinth\Velumo plus
// the caller's path, with the rights of this process. The engine exposes it through its
// configuration-parameter methods, the broker through IVelumoCore.
//
// A path is empty (the product key) or begins with a backslash ("\Handsets\3"); anything else
// is refused with E_INVALIDARG before a key is opened, as is a path or value name beyond the
// store's bounds (platform::registry::CheckKeyPath, CheckValueName), with a short text that
// never repeats the whole name. The last key opened stays open: a
// call on the same path (compared exactly, case-sensitively) reuses it, unless it is
// read-only and the call writes. Keys are opened with create rights, so an operation creates
// a missing key along the path when the process may write; a caller that may not write
// passes mayCreate = false, and a missing key then reads as a missing value.
//
// Passwords and PINs (foundation/config/SecretSettings.h) are served only in their protected form:
// a plain one found in the store is rewritten protected when this process may write the store, and
// protected for the answer otherwise (failing with "Could not open <name> string value" when the
// machine key cannot be had). Writes store them protected; one longer than
// platform::registry::kMaxSecretBytes is refused with E_INVALIDARG. URLs whose user part is a
// secret are served with that part protected (a plain one rewritten or protected for the
// answer, as above), or masked to callers who may not read secrets; writes store the part
// protected.
//
// Values hold at most 999 characters (a read buffer of 1000): a longer stored value fails to
// read with HRESULT_FROM_WIN32(ERROR_MORE_DATA), and a longer value is refused for writing
// with E_INVALIDARG (nothing stored that could not be read back).
//
// Failures are raised with ThrowCOMError (a platform::com::ComError), texts as below; a failed
// key open leaves nothing cached. One object per apartment thread; it takes no lock.

#include <string>

#include "platform/registry/Registry.h"

class CConfigVelumoProxyServerSupport {
 public:
  CConfigVelumoProxyServerSupport() = default;
  ~CConfigVelumoProxyServerSupport();
  CConfigVelumoProxyServerSupport(const CConfigVelumoProxyServerSupport&) = delete;
  CConfigVelumoProxyServerSupport& operator=(const CConfigVelumoProxyServerSupport&) = delete;

  // Missing value: "" and exists false. Other failures: "Could not open <name> string value".
  // A URL whose user part is a secret comes with that part protected to a caller who may read
  // secrets (mayReadSecrets), masked ("***@") to anyone else.
  std::string GetParameter(const std::string& path, const std::string& name, bool& exists,
                           bool mayCreate = true, bool mayReadSecrets = true);
  // "Could not open (to check existance) <name> string value".
  bool ParameterExists(const std::string& path, const std::string& name, bool mayCreate = true);
  // "Could not set <name> string value".
  void SetParameter(const std::string& path, const std::string& name, const std::string& value);
  // existed false for a missing value; other failures "Could not delete <name> string value".
  void DeleteParameter(const std::string& path, const std::string& name, bool& existed);

  // The key for the path, from the cache or newly opened ("Could not open <full path> key").
  // With mayCreate false a missing key answers nullptr.
  HKEY OpenKey(const std::string& path, bool readOnlyWillDo, bool mayCreate = true);
  void CloseKey();

  static constexpr size_t kMaxValueChars = 999;

 private:
  bool m_bCached = false;
  HKEY m_hKey = nullptr;
  std::string m_sCachedPath;
  HKEY m_hRoot = nullptr;
  bool m_bReadOnly = true;
};
