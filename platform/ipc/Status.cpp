/*
 * Translates between HRESULTs and D-Bus error names by table lookup, with a hexadecimal form for
 * failure codes that have no name. Writing uses only the program's own names; reading tries those
 * first and then the bus's. A name that neither table nor the hexadecimal form explains becomes
 * E_FAIL, so an error never reads as success. StringList is a separate helper that builds a List
 * from strings.
 */
#include "platform/ipc/Status.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ipc/Value.h"

namespace platform::ipc {
namespace {

struct NamedCode {
  const char* name;
  HRESULT hr;
};

// Searched by code when writing and by name when reading, so each name and each code may appear
// only once.
constexpr NamedCode kOwnNames[] = {
    {"Failed", E_FAIL},
    {"AccessDenied", E_ACCESSDENIED},
    {"InvalidArg", E_INVALIDARG},
    {"NotImplemented", E_NOTIMPL},
    {"NoInterface", E_NOINTERFACE},
    {"Pointer", E_POINTER},
    {"Abort", E_ABORT},
    {"Unexpected", E_UNEXPECTED},
    {"OutOfMemory", E_OUTOFMEMORY},
    {"ServerStopping", CO_E_SERVER_STOPPING},
};

constexpr std::string_view kBusPrefix = "org.freedesktop.DBus.Error.";

// Used for reading only, so several names may share a code. Entries are the whole text after the
// prefix, inner dots included.
constexpr NamedCode kBusNames[] = {
    {"AccessDenied", E_ACCESSDENIED},
    {"AuthFailed", E_ACCESSDENIED},
    {"InvalidArgs", E_INVALIDARG},
    {"InvalidSignature", E_INVALIDARG},
    {"UnknownMethod", E_NOTIMPL},
    {"UnknownInterface", E_NOINTERFACE},
    {"UnknownObject", E_NOINTERFACE},
    {"UnknownProperty", E_INVALIDARG},
    {"PropertyReadOnly", E_ACCESSDENIED},
    {"NotSupported", E_NOTIMPL},
    {"NoMemory", E_OUTOFMEMORY},
    // Nobody serves the name and the bus could not start a server for it.
    {"ServiceUnknown", CO_E_SERVER_EXEC_FAILURE},
    {"NameHasNoOwner", CO_E_SERVER_EXEC_FAILURE},
    {"Spawn.ExecFailed", CO_E_SERVER_EXEC_FAILURE},
    {"Spawn.ChildExited", CO_E_SERVER_EXEC_FAILURE},
    // The server went away while the call was under way.
    {"NoReply", RPC_E_DISCONNECTED},
    {"Disconnected", RPC_E_DISCONNECTED},
    {"NoServer", RPC_E_DISCONNECTED},
    {"Timeout", HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
    {"TimedOut", HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
};

constexpr std::string_view kHexName = "HResult_";

}  // namespace

std::string ErrorNameFromHResult(HRESULT hr) {
  for (const NamedCode& code : kOwnNames)
    if (code.hr == hr) return std::string(kErrorNamePrefix) + code.name;
  // Eight digits and the terminator. The zero padding keeps the width fixed, which the length
  // check in HResultFromErrorName depends on.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(hr));
  return std::string(kErrorNamePrefix) + std::string(kHexName) + hex;
}

HRESULT HResultFromErrorName(std::string_view name) {
  if (name.substr(0, kErrorNamePrefix.size()) == kErrorNamePrefix) {
    std::string_view rest = name.substr(kErrorNamePrefix.size());
    for (const NamedCode& code : kOwnNames)
      if (rest == code.name) return code.hr;
    // Demands exactly eight characters after the marker, so a shorter or longer tail ends as
    // E_FAIL.
    if (rest.substr(0, kHexName.size()) == kHexName && rest.size() == kHexName.size() + 8) {
      // strtoul needs a terminated string, which a view does not promise.
      std::string hex(rest.substr(kHexName.size()));
      char* end = nullptr;
      // "80070002" parses to 2147942402; as an HRESULT its top bit is set, so FAILED holds and the
      // code is returned.
      unsigned long value = std::strtoul(hex.c_str(), &end, 16);
      // A code that claims success would turn a failed call into a good one.
      if (*end == '\0' && FAILED(static_cast<HRESULT>(value))) return static_cast<HRESULT>(value);
    }
    // A name with our prefix never falls through to the bus's table.
    return E_FAIL;
  }
  if (name.substr(0, kBusPrefix.size()) == kBusPrefix) {
    std::string_view rest = name.substr(kBusPrefix.size());
    for (const NamedCode& code : kBusNames)
      if (rest == code.name) return code.hr;
  }
  return E_FAIL;
}

List StringList(const std::vector<std::string>& items) {
  List list;
  list.reserve(items.size());
  for (const std::string& item : items) list.emplace_back(item);
  return list;
}

}  // namespace platform::ipc
