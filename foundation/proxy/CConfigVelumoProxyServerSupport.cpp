#include "foundation/proxy/CConfigVelumoProxyServerSupport.h"

#include "foundation/config/CConfigReg.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/UrlText.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/Secrets.h"

namespace reg = platform::registry;

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Korrinth\\Velumo";
constexpr size_t kReadBufferChars = CConfigVelumoProxyServerSupport::kMaxValueChars + 1;

// Characters as the registry counts them: Unicode code points of the UTF-8 text.
size_t CountChars(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// The first characters of a caller's text, for an error that must stay short.
std::string Abbreviated(const std::string& text) {
  constexpr size_t kShownChars = 40;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kShownChars) return text.substr(0, i) + "...";
  }
  return text;
}

// Refused before any key is opened: every name of a caller is walked by the store, so one of
// a megabyte would cost seconds and come back whole in the error.
void CheckPath(const std::string& path) {
  // Only keys below the product key may be reached.
  if (!path.empty() && path[0] != '\\')
    ThrowCOMError(E_INVALIDARG, "Invalid configuration path \"" + Abbreviated(path) +
                                    "\": it must be empty or begin with a backslash");
  std::string why;
  if (path.size() == 1) why = "an empty key name";
  if (path.size() == 1 || (!path.empty() && !reg::CheckKeyPath(path.substr(1), &why)))
    ThrowCOMError(E_INVALIDARG, "Invalid configuration path: " + why);
}

void CheckArguments(const std::string& path, const std::string& name) {
  CheckPath(path);
  if (std::string why; !reg::CheckValueName(name, &why))
    ThrowCOMError(E_INVALIDARG, "Invalid configuration value name: " + why);
}

// The protected form of a plain secret (or URL user part) read at fullPath: rewritten in place
// when this process may write the store, otherwise protected for the answer only. Never
// answers the plain text.
std::string ProtectedAnswer(const std::string& fullPath, const std::string& name,
                            const std::string& plain, bool url) {
  const auto isPlain = [url](const std::string& text) {
    return url ? platform::crypto::HasPlainUrlUserInfo(text) : !platform::crypto::IsProtected(text);
  };
  HKEY key = nullptr;
  if (reg::OpenKey(HKEY_LOCAL_MACHINE, fullPath, KEY_READ | KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    std::string stored;
    const bool rewritten = reg::ProtectValue(key, name) == ERROR_SUCCESS &&
                           reg::QueryValue(key, name, &stored, kReadBufferChars) == ERROR_SUCCESS &&
                           !isPlain(stored);
    reg::CloseKey(key);
    if (rewritten) return stored;
  }
  std::string stored;
  const DWORD r =
      url ? reg::ProtectedUrlForm(name, plain, &stored) : reg::ProtectedForm(name, plain, &stored);
  if (r != ERROR_SUCCESS)
    ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not open " + name + " string value");
  return stored;
}

}  // namespace

CConfigVelumoProxyServerSupport::~CConfigVelumoProxyServerSupport() { CloseKey(); }

void CConfigVelumoProxyServerSupport::CloseKey() {
  if (m_hKey != nullptr) reg::CloseKey(m_hKey);
  m_hKey = nullptr;
  m_bCached = false;
  m_sCachedPath.clear();
  m_hRoot = nullptr;
  m_bReadOnly = true;
}

HKEY CConfigVelumoProxyServerSupport::OpenKey(const std::string& path, bool readOnlyWillDo,
                                              bool mayCreate) {
  CheckPath(path);
  if (m_bCached && m_sCachedPath == path && (!m_bReadOnly || readOnlyWillDo)) return m_hKey;
  CloseKey();
  const std::string fullPath = std::string(kProductKey) + path;
  bool readOnly = false;
  HKEY key = nullptr;
  if (mayCreate) {
    key = RegCreateOrOpenKey(HKEY_LOCAL_MACHINE, fullPath, readOnly, false);
  } else {
    DWORD r = reg::OpenKey(HKEY_LOCAL_MACHINE, fullPath, KEY_READ, &key);
    if (r == ERROR_FILE_NOT_FOUND) return nullptr;
    if (r != ERROR_SUCCESS)
      ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not open " + fullPath + " key");
    readOnly = true;
  }
  m_bCached = true;
  m_hKey = key;
  m_sCachedPath = path;
  m_hRoot = HKEY_LOCAL_MACHINE;
  m_bReadOnly = readOnly;
  return m_hKey;
}

std::string CConfigVelumoProxyServerSupport::GetParameter(const std::string& path,
                                                          const std::string& name, bool& exists,
                                                          bool mayCreate, bool mayReadSecrets) {
  exists = false;
  CheckArguments(path, name);
  HKEY key = OpenKey(path, true, mayCreate);
  if (key == nullptr) return std::string();
  std::string value;
  DWORD r = reg::QueryValue(key, name, &value, kReadBufferChars);
  if (r == ERROR_FILE_NOT_FOUND) return std::string();
  if (r != ERROR_SUCCESS)
    ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not open " + name + " string value");
  exists = true;
  const std::string fullPath = std::string(kProductKey) + path;
  if (!value.empty() && !platform::crypto::IsProtected(value) &&
      reg::IsSecretValue(HKEY_LOCAL_MACHINE, fullPath, name)) {
    return ProtectedAnswer(fullPath, name, value, false);
  }
  if (reg::IsUrlSecretValue(HKEY_LOCAL_MACHINE, fullPath, name)) {
    if (!mayReadSecrets) return RedactStoredUrl(value);
    if (platform::crypto::HasPlainUrlUserInfo(value))
      return ProtectedAnswer(fullPath, name, value, true);
  }
  return value;
}

bool CConfigVelumoProxyServerSupport::ParameterExists(const std::string& path,
                                                      const std::string& name, bool mayCreate) {
  CheckArguments(path, name);
  HKEY key = OpenKey(path, !mayCreate, mayCreate);
  if (key == nullptr) return false;
  DWORD r = reg::QueryValue(key, name, nullptr);
  if (r == ERROR_FILE_NOT_FOUND) return false;
  if (r != ERROR_SUCCESS)
    ThrowCOMError(HRESULT_FROM_WIN32(r),
                  "Could not open (to check existance) " + name + " string value");
  return true;
}

void CConfigVelumoProxyServerSupport::SetParameter(const std::string& path, const std::string& name,
                                                   const std::string& value) {
  CheckArguments(path, name);
  // A value the readers' buffer cannot hold would be stored but never read back.
  if (CountChars(value) > kMaxValueChars)
    ThrowCOMError(E_INVALIDARG, "Could not set " + name + " string value");
  HKEY key = OpenKey(path, false);
  // The registry layer stores a password or PIN protected, and refuses one too long for that.
  DWORD r = reg::SetValue(key, name, value);
  if (r == ERROR_INVALID_PARAMETER)
    ThrowCOMError(E_INVALIDARG, "Could not set " + name + " string value: " + reg::LastErrorText());
  if (r != ERROR_SUCCESS)
    ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not set " + name + " string value");
}

void CConfigVelumoProxyServerSupport::DeleteParameter(const std::string& path,
                                                      const std::string& name, bool& existed) {
  existed = false;
  CheckArguments(path, name);
  HKEY key = OpenKey(path, false);
  DWORD r = reg::DeleteValue(key, name);
  if (r == ERROR_FILE_NOT_FOUND) return;
  if (r != ERROR_SUCCESS)
    ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not delete " + name + " string value");
  existed = true;
}
