/*
 * Gives string, number, boolean, wide and secret access to values in a registry key. The typed
 * getters convert what GetParameter returns and the typed setters convert to text for
 * SetParameter, both virtual, so an override of either reaches them too. OpenKey sets the object's
 * key and its read-only flag together; the InOpenKey calls need that key, and writes and deletes
 * test the flag before touching the registry. Secret reads add decryption and may write the value
 * back in protected form. Failure codes from the registry layer are turned into COM errors here.
 */
#include "foundation/config/CConfigReg.h"

#include <cstdlib>

#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "platform/crypto/Secret.h"
#include "platform/ipc/CallerRights.h"
#include "platform/registry/Secrets.h"

namespace reg = platform::registry;

namespace {

// The buffer of the design's reads: 999 characters and the terminating NUL.
constexpr size_t kValueBufferChars = 1000;

// Read rights are included because the same handle also serves queries and enumeration.
constexpr REGSAM kWriteRights = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

// Callers test for a null key before calling the registry layer, so a forgotten OpenKey is
// reported as such and is not hidden behind a default.
[[noreturn]] void ThrowKeyNotOpen() { ThrowCOMError(E_FAIL, "Reg key not open"); }

// A value refused as such (a secret too long to be stored protected, data that is not UTF-8)
// says why; the registry's texts never hold the data.
std::string SetFailureText(const std::string& name, DWORD r) {
  std::string text = "Could not set " + name + " string value";
  if (r == ERROR_INVALID_PARAMETER && !reg::LastErrorText().empty()) {
    // The layer's reason may begin with the name as well, giving "Could not set X string value: X
    // is too long ...".
    text += ": " + reg::LastErrorText();
  }
  return text;
}

}  // namespace

CConfigReg::CConfigReg(std::string& ownerErrorText) : m_sOwnerErrorText(ownerErrorText) {}

CConfigReg::~CConfigReg() {
  // Not virtual dispatch: a subclass's key is closed by its own destructor first.
  if (m_hKey != nullptr) {
    reg::CloseKey(m_hKey);
    m_hKey = nullptr;
  }
}

void CConfigReg::Load() { CloseKey(); }

// The default replaces a failed query, not an empty text: a value stored as "" is a success and is
// returned as "".
std::string CConfigReg::GetParameter(HKEY key, const std::string& name, bool useDefault,
                                     const std::string& defaultValue, bool logMissing) {
  if (key == nullptr) ThrowKeyNotOpen();
  std::string value;
  // A stored text of 1000 characters gives ERROR_MORE_DATA and then takes the same path as a
  // missing value.
  const DWORD r = reg::QueryValue(key, name, &value, kValueBufferChars);
  if (r == ERROR_SUCCESS) return value;
  // Logged before the default is considered, so a call that succeeds with its default can still
  // leave an error in the event log.
  if (logMissing) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE, "Could not find reg value: " + name,
                       GetEventSourceName());
  }
  if (useDefault) return defaultValue;
  // ERROR_FILE_NOT_FOUND, which is 2, becomes 0x80070002 here.
  ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not open " + name + " string value");
}

std::string CConfigReg::GetParameterInOpenKey(const std::string& name, bool useDefault,
                                              const std::string& defaultValue, bool logMissing) {
  return GetParameter(m_hKey, name, useDefault, defaultValue, logMissing);
}

void CConfigReg::SetParameter(HKEY key, const std::string& name, const std::string& value) {
  // The flag comes from the last successful OpenKey and applies to whichever key is passed, even
  // one opened separately.
  if (m_bReadOnly) ThrowCOMError(E_FAIL, "Insufficent rights to write to the registry");
  if (key == nullptr) ThrowKeyNotOpen();
  if (DWORD r = reg::SetValue(key, name, value); r != ERROR_SUCCESS) {
    ThrowCOMError(HRESULT_FROM_WIN32(r), SetFailureText(name, r));
  }
}

void CConfigReg::SetParameterInOpenKey(const std::string& name, const std::string& value) {
  SetParameter(m_hKey, name, value);
}

// noThrow covers only the result of the delete itself; a read-only object or a null key raises an
// error regardless.
DWORD CConfigReg::DeleteParameter(HKEY key, const std::string& name, bool noThrow) {
  if (m_bReadOnly) ThrowCOMError(E_FAIL, "Insufficent rights to delete value in the registry");
  if (key == nullptr) ThrowKeyNotOpen();
  const DWORD r = reg::DeleteValue(key, name);
  if (r != ERROR_SUCCESS && !noThrow) {
    ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not delete " + name + " string value");
  }
  return r;
}

bool CConfigReg::ParameterExists(HKEY key, const std::string& name) {
  if (key == nullptr) ThrowKeyNotOpen();
  // No output and no size limit are passed, so a value too long for GetParameter still counts as
  // existing.
  return reg::QueryValue(key, name, nullptr) == ERROR_SUCCESS;
}

void CConfigReg::GetListOfSubKeys(HKEY key, std::vector<std::string>& list) {
  std::string name;
  for (DWORD index = 0;; ++index) {
    const DWORD r = reg::EnumKey(key, index, &name);
    if (r == ERROR_NO_MORE_ITEMS) return;
    if (r != ERROR_SUCCESS) ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not enumerate transports");
    // Names found before a failing step stay in the caller's list when the error is raised.
    list.push_back(name);
  }
}

HKEY CConfigReg::OpenKey(HKEY parent, const std::string& path) {
  CloseKey();
  bool readOnly = false;
  // The old key is already closed, so if this throws the object has no key, while m_bReadOnly
  // keeps its earlier value because it is assigned afterwards.
  m_hKey = RegCreateOrOpenKey(parent, path, readOnly, false);
  m_bReadOnly = readOnly;
  return m_hKey;
}

// The read-only flag is not reset, so a write after closing a read-only key reports missing
// rights, not the missing key.
void CConfigReg::CloseKey() {
  if (m_hKey != nullptr) {
    reg::CloseKey(m_hKey);
    m_hKey = nullptr;
  }
}

void CConfigReg::CloseKeyHandle(HKEY key) {
  // Null is accepted, so the result of RegCreateOrOpenKey with noThrow can be passed without a
  // test.
  if (key != nullptr) reg::CloseKey(key);
}

int32_t CConfigReg::GetIntParameter(HKEY key, const std::string& name, bool useDefault,
                                    int32_t defaultValue, bool logMissing) {
  // The default travels as text too: -3 becomes "-3" and is parsed back. A stored "abc" gives 0,
  // not the default.
  const std::string text =
      GetParameter(key, name, useDefault, std::to_string(defaultValue), logMissing);
  return static_cast<int32_t>(std::atoi(text.c_str()));
}

bool CConfigReg::GetBoolParameter(HKEY key, const std::string& name, bool useDefault,
                                  bool defaultValue, bool logMissing) {
  // A stored "true" or "01" reads as false even when the default is true.
  return GetParameter(key, name, useDefault, defaultValue ? "1" : "0", logMissing) == "1";
}

std::u16string CConfigReg::GetWideParameter(HKEY key, const std::string& name, bool useDefault,
                                            const std::u16string& defaultValue, bool logMissing) {
  return NarrowToWide(GetParameter(key, name, useDefault, WideToNarrow(defaultValue), logMissing));
}

void CConfigReg::SetWideParameter(HKEY key, const std::string& name, const std::u16string& value) {
  SetParameter(key, name, WideToNarrow(value));
}

void CConfigReg::SetIntParameter(HKEY key, const std::string& name, int32_t value) {
  SetParameter(key, name, std::to_string(value));
}

void CConfigReg::SetBoolParameter(HKEY key, const std::string& name, bool value) {
  SetParameter(key, name, value ? "1" : "0");
}

std::string CConfigReg::GetProtectedParameter(HKEY key, const std::string& name, bool useDefault,
                                              const std::string& defaultValue, bool logMissing) {
  return UnprotectParameter(key, name,
                            GetParameter(key, name, useDefault, defaultValue, logMissing));
}

namespace {

[[noreturn]] void ThrowDecryptFailure(DWORD r, const std::string& name) {
  std::string text = "Could not decrypt " + name + " string value";
  // Group membership explains only a refused key file; a damaged value arrives with another code
  // and keeps the short text.
  if (r == ERROR_ACCESS_DENIED) {
    text += ": only the service user and the members of the groups " +
            std::string(CConfigReg::kSecretsGroup) + " and " + platform::ipc::kAdministratorsGroup +
            " may read the machine key; root and the members of " +
            platform::ipc::kAdministratorsGroup + " change the configuration";
  }
  ThrowCOMError(HRESULT_FROM_WIN32(r), text);
}

}  // namespace

std::string CConfigReg::UnprotectParameter(HKEY key, const std::string& name,
                                           const std::string& stored) {
  std::string plain;
  if (DWORD r = platform::crypto::Unprotect(stored, &plain); r != ERROR_SUCCESS)
    ThrowDecryptFailure(r, name);
  // A plain secret (as an installer wrote it) is protected in place when this process may
  // write; otherwise it stays as it is and still works.
  if (MayRewriteSecrets() && !stored.empty() && !platform::crypto::IsProtected(stored)) {
    (void)reg::ProtectValue(key, name);
  }
  // Decrypted before the rewrite, so a failed ProtectValue does not change the answer.
  return plain;
}

std::string CConfigReg::GetUrlParameter(HKEY key, const std::string& name, bool useDefault,
                                        const std::string& defaultValue, bool logMissing) {
  return UnprotectUrlParameter(key, name,
                               GetParameter(key, name, useDefault, defaultValue, logMissing));
}

std::string CConfigReg::UnprotectUrlParameter(HKEY key, const std::string& name,
                                              const std::string& stored) {
  std::string url;
  if (DWORD r = platform::crypto::UnprotectUrlUserInfo(stored, &url); r != ERROR_SUCCESS)
    ThrowDecryptFailure(r, name);
  // Tests stored, not url, because url has its user part in clear even when the stored one is
  // already protected.
  if (MayRewriteSecrets() && platform::crypto::HasPlainUrlUserInfo(stored)) {
    (void)reg::ProtectValue(key, name);
  }
  return url;
}

void CConfigReg::SetProtectedParameter(HKEY key, const std::string& name,
                                       const std::string& value) {
  // The rights come first: a read-only caller gets the text of every write and creates no key.
  if (m_bReadOnly) ThrowCOMError(E_FAIL, "Insufficent rights to write to the registry");
  std::string stored;
  // Runs before SetParameter, so a refused value leaves the earlier one in place.
  if (DWORD r = reg::ProtectedForm(name, value, &stored); r == ERROR_INVALID_PARAMETER) {
    ThrowCOMError(E_INVALIDARG, SetFailureText(name, r));
  } else if (r != ERROR_SUCCESS) {
    ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not protect " + name + " string value");
  }
  SetParameter(key, name, stored);
}

HKEY RegCreateOrOpenKey(HKEY parent, const std::string& path, bool& readOnly, bool noThrow) {
  readOnly = false;
  HKEY key = nullptr;
  if (reg::CreateKey(parent, path, kWriteRights, &key) == ERROR_SUCCESS) return key;
  // Any failed create leads here, and this second error is the one reported: a reader asking for
  // an absent key gets "not found", not "access denied".
  const DWORD r = reg::OpenKey(parent, path, KEY_READ, &key);
  if (r == ERROR_SUCCESS) {
    readOnly = true;
    return key;
  }
  if (noThrow) return nullptr;
  ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not open " + path + " key");
}

std::string RegGetStringValue(HKEY key, const std::string& name, bool allowMissing) {
  if (key == nullptr) ThrowKeyNotOpen();
  std::string value;
  const DWORD r = reg::QueryValue(key, name, &value, kValueBufferChars);
  if (r == ERROR_SUCCESS) return value;
  // Such a caller cannot tell a missing value from an empty one.
  if (allowMissing) return {};
  ThrowCOMError(HRESULT_FROM_WIN32(r), "Could not open " + name + " string value");
}
