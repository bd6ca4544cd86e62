/*
 * Lists the serial ports found in the device trees and translates stored port names into paths to
 * open. ListPorts gathers the by-id links and the terminal nodes in two separate passes, sorts
 * each by NaturalLess and puts the links first. PortPaths works on the name alone and never checks
 * that a device exists. The functions share no state.
 */
#include "platform/serial/PortNames.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::serial {
namespace {

namespace fs = std::filesystem;

// Name order with numbers compared as numbers: ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Runs of digits are compared by length first and then as text, so "2" comes before "10" without
  // a conversion that could overflow. Leading zeros count as length: "2" sorts before "02".
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ei = i;
      size_t ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const std::string na = a.substr(i, ei - i);
      const std::string nb = b.substr(j, ej - j);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // One name is used up here, so the shorter one comes first.
  return a.size() - i < b.size() - j;
}

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A terminal on hardware, or a Bluetooth serial link; not a ttyS slot without a UART.
bool IsSerialTerminal(const fs::path& sysEntry, const std::string& name) {
  std::error_code error;
  // Accepted by name, before the test for a device entry that such a link may lack.
  if (name.rfind("rfcomm", 0) == 0) return true;
  if (!fs::exists(sysEntry / "device", error)) return false;
  if (name.rfind("ttyS", 0) == 0 && fs::exists(sysEntry / "type", error))
    return ReadFirstLine(sysEntry / "type") != "0";
  return true;
}

}  // namespace

std::vector<PortEntry> ListPorts(const std::string& devRoot, const std::string& sysRoot) {
  std::vector<PortEntry> byId;
  std::error_code error;
  // If the folder is missing, the error code keeps this from throwing and the loop does not run.
  for (const auto& link : fs::directory_iterator(fs::path(devRoot) / "serial" / "by-id", error)) {
    std::error_code e;
    const fs::path target = fs::canonical(link.path(), e);
    if (e) continue;  // a dangling link: the device has gone
    byId.push_back({link.path().string(), target.string(), ""});
  }
  std::sort(byId.begin(), byId.end(),
            [](const PortEntry& a, const PortEntry& b) { return NaturalLess(a.path, b.path); });

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sysRoot, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code e;
    if (IsSerialTerminal(entry.path(), name) && fs::exists(fs::path(devRoot) / name, e))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);

  // A device with a by-id link is listed again under its own node name.
  std::vector<PortEntry> ports = std::move(byId);
  for (const std::string& name : names) {
    std::string alias;
    // One to three digits must follow "ttyS", so stoi can neither throw nor overflow. ttyS2
    // becomes COM3.
    if (name.rfind("ttyS", 0) == 0 && name.size() > 4 &&
        std::all_of(name.begin() + 4, name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        name.size() <= 7)
      alias = "COM" + std::to_string(std::stoi(name.substr(4)) + 1);
    ports.push_back({(fs::path(devRoot) / name).string(), "", alias});
  }
  return ports;
}

std::string ComNameDevice(const std::string& name) {
  // Leaves room for "COM" and one to three digits.
  if (name.size() < 4 || name.size() > 6) return "";
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return "";
  for (size_t i = 3; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return "";
  const int number = std::stoi(name.substr(3));
  if (number < 1) return "";
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::vector<std::string> PortPaths(const std::string& name) {
  if (!name.empty() && name[0] == '/') return {name};
  std::vector<std::string> paths = {"/dev/" + name};
  if (std::string device = ComNameDevice(name); !device.empty()) paths.push_back(device);
  return paths;
}

}  // namespace platform::serial
