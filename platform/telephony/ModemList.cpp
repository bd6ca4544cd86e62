#include "platform/telephony/ModemList.h"

#include <algorithm>
#include <charconv>

#include "platform/registry/Registry.h"

namespace platform::telephony {
namespace {

namespace reg = platform::registry;

bool ParseNumber(const std::string& text, uint32_t& value) {
  uint64_t wide = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || wide == 0 ||
      wide > 0xFFFFFFFFull) {
    return false;
  }
  value = static_cast<uint32_t>(wide);
  return true;
}

std::string Value(HKEY key, const std::string& name, const std::string& fallback) {
  std::string data;
  return reg::QueryValue(key, name, &data) == ERROR_SUCCESS && !data.empty() ? data : fallback;
}

uint32_t Milliseconds(HKEY key, const std::string& name, uint32_t fallback) {
  uint32_t value = 0;
  return ParseNumber(Value(key, name, ""), value) ? value : fallback;
}

}  // namespace

DWORD ReadModemList(std::vector<ModemSettings>& modems) {
  modems.clear();
  HKEY root = nullptr;
  DWORD error = reg::OpenKey(HKEY_LOCAL_MACHINE, kModemsKeyPath, KEY_READ, &root);
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  std::string name;
  for (DWORD index = 0; reg::EnumKey(root, index, &name) == ERROR_SUCCESS; ++index) {
    ModemSettings modem;
    if (!ParseNumber(name, modem.id)) continue;
    HKEY key = nullptr;
    if (reg::OpenKey(root, name, KEY_READ, &key) != ERROR_SUCCESS) continue;
    modem.port = Value(key, "Port", "");
    modem.name = Value(key, "Name", "Modem " + name);
    modem.initString = Value(key, "InitString", modem.initString);
    modem.commandWait = Milliseconds(key, "CommandWait", modem.commandWait);
    modem.dialWait = Milliseconds(key, "DialWait", modem.dialWait);
    modem.guardTime = Milliseconds(key, "GuardTime", modem.guardTime);
    reg::CloseKey(key);
    if (!modem.port.empty()) modems.push_back(std::move(modem));
  }
  reg::CloseKey(root);
  std::sort(modems.begin(), modems.end(),
            [](const ModemSettings& a, const ModemSettings& b) { return a.id < b.id; });
  return ERROR_SUCCESS;
}

}  // namespace platform::telephony
