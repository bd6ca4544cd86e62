#pragma once
// The registry: hives of keys, sub-keys and string values kept in one SQLite file, with the
// results the Windows registry calls give (Win32 codes: ERROR_FILE_NOT_FOUND for a missing key
// or value, ERROR_ACCESS_DENIED for a write through a read-only key or store).
//
// - Key and value names compare case-insensitively (Unicode upper-casing) and keep the case in
//   which they were first written. Names and data are UTF-8 without NUL; anything else is
//   refused with ERROR_INVALID_PARAMETER. Every value is a string (REG_SZ); the empty value
//   name is the key's default value.
// - A key path is "A\B\C" below its parent; an empty path names the parent itself. Paths are
//   data: they never reach the file system.
// - The store is opened on first use. When its file is not writable, every key can still be
//   opened for reading and every write answers ERROR_ACCESS_DENIED; when it is missing and
//   cannot be created, no key exists. Each write is one transaction; several processes and
//   threads may read and write at once (a busy store is waited for, then answers
//   ERROR_SHARING_VIOLATION).
// - Differs from Windows: values have no types other than strings, there are no security
//   descriptors (the rights are those of the file), and enumeration runs in name order.
//
// Thread rules: every function may be called from any thread. A key handle may be used by
// several threads but must be closed once, by its owner.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/HResult.h"

// Handles and access rights keep their Windows names and values, as HResult.h does.
namespace platform::registry {
struct KeyHandle;
}
using HKEY = platform::registry::KeyHandle*;
using REGSAM = uint32_t;

// The predefined root keys; they need not be closed. HKEY_CLASSES_ROOT holds the class registry.
extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_LOCAL_MACHINE;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

namespace platform::registry {

// The bounds of names: a key name holds 1 to kMaxKeyNameChars characters, a key path at most
// kMaxKeyDepth key names, a value name at most kMaxValueNameChars characters; longer ones are
// refused with ERROR_INVALID_PARAMETER.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxValueNameChars = 16383;

// Whether a key path (below its parent; empty names the parent) or a value name keeps within
// those bounds and is UTF-8 without NUL, checked before any key is opened. When not, `why`
// says what is wrong without repeating the name ("a key name of 300 characters, at most 255"),
// so that a caller may pass it on whatever the name's size.
[[nodiscard]] bool CheckKeyPath(const std::string& path, std::string* why);
[[nodiscard]] bool CheckValueName(const std::string& name, std::string* why);

// The store file: platform::paths::StateDir() + "/registry.db" unless set. Setting another path
// (the empty text returns to the default) affects keys opened afterwards; handles already open
// keep working on the store they came from.
std::string StorePath();
void SetStorePath(const std::string& path);

// Opens parent\subKey, creating the missing keys on the way (created tells whether the last
// one was new). Write access (KEY_SET_VALUE or KEY_CREATE_SUB_KEY) on a read-only store answers
// ERROR_ACCESS_DENIED, as on a key whose security denies writing. Setting and deleting values
// and deleting keys need a handle with write access, creating a sub-key KEY_CREATE_SUB_KEY.
[[nodiscard]] DWORD CreateKey(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result,
                              bool* created = nullptr);
// Opens an existing key; a missing one answers ERROR_FILE_NOT_FOUND.
[[nodiscard]] DWORD OpenKey(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result);
// Closes a handle from CreateKey or OpenKey; closing a predefined key does nothing.
DWORD CloseKey(HKEY key);

// Reads a value; data may be null to test only that it exists. A key deleted since it was
// opened answers ERROR_KEY_DELETED.
[[nodiscard]] DWORD QueryValue(HKEY key, const std::string& name, std::string* data);
// The same into a buffer of bufferChars characters, terminating NUL included, as
// RegQueryValueEx reads: a value of bufferChars characters or more answers ERROR_MORE_DATA.
// Characters are Unicode code points of the UTF-8 text.
[[nodiscard]] DWORD QueryValue(HKEY key, const std::string& name, std::string* data,
                               size_t bufferChars);
[[nodiscard]] DWORD SetValue(HKEY key, const std::string& name, const std::string& data);
[[nodiscard]] DWORD DeleteValue(HKEY key, const std::string& name);
// Deletes key\subKey with all its sub-keys and values; with an empty subKey, only what the key
// holds (its sub-keys and values), as RegDeleteTree does. A hive itself cannot be deleted.
[[nodiscard]] DWORD DeleteTree(HKEY key, const std::string& subKey);

// The index-th sub-key or value in name order; ERROR_NO_MORE_ITEMS past the last.
[[nodiscard]] DWORD EnumKey(HKEY key, DWORD index, std::string* name);
[[nodiscard]] DWORD EnumValue(HKEY key, DWORD index, std::string* name, std::string* data);

// One write of a batch (see Apply). Paths are relative to root.
struct Change {
  enum class Kind { CreateKey, SetValue, DeleteValue, DeleteKey };
  Kind kind;
  HKEY root;
  std::string path;
  std::string name;  // SetValue, DeleteValue
  std::string data;  // SetValue
};
// Applies every change in one transaction: all of them take effect or none. Deleting a key or
// value that does not exist is not an error; SetValue creates the keys on its path.
[[nodiscard]] DWORD Apply(const std::vector<Change>& changes);

// The name of a predefined root key ("HKEY_LOCAL_MACHINE") and back; the short forms "HKLM"
// and "HKCR" are accepted. Unknown names give nullptr.
std::string RootKeyName(HKEY root);
HKEY RootKeyFromName(const std::string& name);

// What went wrong in this thread's last failed call, beyond its code (for the tool's messages
// and log lines); empty after a success.
std::string LastErrorText();

}  // namespace platform::registry
