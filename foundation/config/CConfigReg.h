#pragma once
// Typed access to one registry key: the base of every configuration class. Every value is a
// string; booleans read true exactly for "1", numbers are read as atoi reads them, and a value
// of 1000 characters or more cannot be read. Passwords and PINs are kept in the protected form
// of platform/crypto (GetProtectedParameter, SetProtectedParameter); a plain stored value is
// read as it is.
//
// Failures are COM errors raised through ThrowCOMError with the texts below; nothing is
// retried and the object's key stays as it was. Value names appear in texts, data never.
//
// Thread rules: one thread at a time uses an object, or its owner guards it with m_mutex.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sync/CMutex.h"
#include "platform/com/HResult.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/Registry.h"

class CConfigReg {
 public:
  // ownerErrorText receives the reason of a failed Load (see the subclasses); it must outlive
  // the object.
  explicit CConfigReg(std::string& ownerErrorText);
  CConfigReg(const CConfigReg&) = delete;
  CConfigReg& operator=(const CConfigReg&) = delete;

  // Virtual operations in the order of the design.
  virtual ~CConfigReg();
  // Here only closes the key; subclasses open their key and read their values.
  virtual void Load();
  // The stored text. A missing, unreadable or over-long value: with logMissing the event-log
  // error "Could not find reg value: <name>"; then the default with useDefault, otherwise
  // "Could not open <name> string value" (HRESULT_FROM_WIN32 of the error). No key: E_FAIL
  // "Reg key not open".
  virtual std::string GetParameter(HKEY key, const std::string& name, bool useDefault,
                                   const std::string& defaultValue, bool logMissing);
  virtual std::string GetParameterInOpenKey(const std::string& name, bool useDefault,
                                            const std::string& defaultValue, bool logMissing);
  // A read-only object: E_FAIL "Insufficent rights to write to the registry"; no key: E_FAIL
  // "Reg key not open"; a refused write: "Could not set <name> string value", followed by
  // ": " and the reason for a value refused as such (E_INVALIDARG). The passwords and PINs of
  // SecretSettings.h are stored protected by the registry layer itself.
  virtual void SetParameter(HKEY key, const std::string& name, const std::string& value);
  virtual void SetParameterInOpenKey(const std::string& name, const std::string& value);
  // A read-only object: E_FAIL "Insufficent rights to delete value in the registry". With
  // noThrow every Win32 result is answered (ERROR_FILE_NOT_FOUND for a missing value);
  // otherwise a failure raises "Could not delete <name> string value".
  virtual DWORD DeleteParameter(HKEY key, const std::string& name, bool noThrow);
  // True exactly when the value can be queried.
  virtual bool ParameterExists(HKEY key, const std::string& name);
  // Appends the names of the key's sub-keys to list (not cleared first); a failure raises
  // "Could not enumerate transports" whatever key is listed.
  virtual void GetListOfSubKeys(HKEY key, std::vector<std::string>& list);
  // Closes the object's key, then opens parent\path with RegCreateOrOpenKey and keeps it with
  // its read-only flag.
  virtual HKEY OpenKey(HKEY parent, const std::string& path);
  virtual void CloseKey();
  // Closes a key that an operation opened besides the object's own.
  virtual void CloseKeyHandle(HKEY key);

  // Named arguments of the Get*Parameter reads: what a missing value answers (useDefault) and
  // whether it is reported (logMissing).
  static constexpr bool kUseDefault = true;
  static constexpr bool kRequired = false;
  static constexpr bool kLogMissing = true;
  static constexpr bool kQuietIfMissing = false;

  int32_t GetIntParameter(HKEY key, const std::string& name, bool useDefault, int32_t defaultValue,
                          bool logMissing);
  bool GetBoolParameter(HKEY key, const std::string& name, bool useDefault, bool defaultValue,
                        bool logMissing);
  // UTF-8 in the store, UTF-16 here.
  std::u16string GetWideParameter(HKEY key, const std::string& name, bool useDefault,
                                  const std::u16string& defaultValue, bool logMissing);
  // UTF-16 here, UTF-8 in the store; line breaks are written as they are.
  void SetWideParameter(HKEY key, const std::string& name, const std::u16string& value);
  void SetIntParameter(HKEY key, const std::string& name, int32_t value);
  void SetBoolParameter(HKEY key, const std::string& name, bool value);

  // A password or PIN: the plain text of a protected or plain stored value (the default is
  // plain). A protected value that cannot be decrypted raises "Could not decrypt <name> string
  // value" and is never answered as it is stored. A plain stored value is rewritten in the
  // protected form when the object may write (quietly left as it is when that fails).
  std::string GetProtectedParameter(HKEY key, const std::string& name, bool useDefault,
                                    const std::string& defaultValue, bool logMissing);
  // Stores value in the protected form; "Could not protect <name> string value" when the
  // machine key cannot be had; E_INVALIDARG "Could not set <name> string value: ..." for a
  // value longer than platform::registry::kMaxSecretBytes.
  void SetProtectedParameter(HKEY key, const std::string& name, const std::string& value);

  // A URL whose user part is a secret (SecretSettings.h): the URL with that part in clear. A
  // protected part that cannot be decrypted raises "Could not decrypt <name> string value"; a
  // plain one is rewritten protected when the object may write, as GetProtectedParameter does.
  std::string GetUrlParameter(HKEY key, const std::string& name, bool useDefault,
                              const std::string& defaultValue, bool logMissing);

  // The group whose members (besides the service user) may read the machine key.
  static constexpr const char* kSecretsGroup = platform::crypto::kKeyFileGroup;

  HKEY GetKey() const { return m_hKey; }
  bool IsReadOnly() const { return m_bReadOnly; }

 protected:
  // The plain text of a stored secret read from key (as GetProtectedParameter answers it). A
  // key file this process may not read gives "Could not decrypt <name> string value: only the
  // service user and the members of the groups velumo and velumoadm may read the machine key;
  // root and the members of velumoadm change the configuration".
  std::string UnprotectParameter(HKEY key, const std::string& name, const std::string& stored);
  // The same for a stored URL (GetUrlParameter).
  std::string UnprotectUrlParameter(HKEY key, const std::string& name, const std::string& stored);
  // Whether a plain stored secret may be rewritten in the protected form through the key.
  virtual bool MayRewriteSecrets() const { return !m_bReadOnly; }

  HKEY m_hKey = nullptr;
  bool m_bReadOnly = false;
  // Guards what subclasses cache; the operations above do not take it.
  CMutex m_mutex;
  std::string& m_sOwnerErrorText;
};

// Creates or opens parent\path with read and write rights (a missing key is created); when
// that is refused, opens it read-only and sets readOnly. When both fail: nullptr with noThrow,
// otherwise "Could not open <path> key" with HRESULT_FROM_WIN32 of the last error.
HKEY RegCreateOrOpenKey(HKEY parent, const std::string& path, bool& readOnly, bool noThrow);

// One value as GetParameter reads it, without logging: missing or unreadable gives the empty
// text with allowMissing, otherwise "Could not open <name> string value"; no key: E_FAIL
// "Reg key not open".
std::string RegGetStringValue(HKEY key, const std::string& name, bool allowMissing);
