/*
 * Makes the text of a D-Bus activation file and puts the file into the bus's service folder or
 * takes it out. Installing starts from the text: an empty one means that the definition was
 * refused, and nothing on disk has been touched by then. After that the folder is made, a partial
 * file is written, and a rename gives it its final name. Removal checks the bus name itself,
 * because the name becomes part of the path.
 */
#include "platform/service/ActivationFile.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/paths/Paths.h"
#include "platform/service/FileResult.h"

namespace platform::service {
namespace {

// The bus splits Exec= as a shell would; inside single quotes nothing is special but the quote.
bool QuotablePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // A line break would end the Exec= line and start a key of its own, as in "/opt/x\nUser=root".
  // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and
  // count as below 0x20.
  for (char c : path)
    if (c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// A well-known bus name: dot-separated elements of letters, digits, '_' and '-'.
bool ValidBusName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.find('.') == std::string::npos) return false;
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos)
    return false;
  // The set has no '/', so the name can be joined to the folder as a plain file name.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string FileName(const std::string& busName) { return busName + ".service"; }

}  // namespace

std::string ActivationFileText(const BusActivation& activation) {
  if (!ValidBusName(activation.busName) || !QuotablePath(activation.programPath)) return {};
  if (!activation.systemdUnit.empty() && !IsValidUnitName(activation.systemdUnit)) return {};
  std::string text = "[D-BUS Service]\n";
  text += "Name=" + activation.busName + "\n";
  text += "Exec='" + activation.programPath + "'\n";
  text += "User=" + activation.user + "\n";
  if (!activation.systemdUnit.empty()) text += "SystemdService=" + activation.systemdUnit + "\n";
  return text;
}

Result InstallActivationFile(const BusActivation& activation, const std::string& folder) {
  const std::string text = ActivationFileText(activation);
  if (text.empty())
    return Result{ERROR_INVALID_PARAMETER, "Cannot write a bus activation file for " +
                                               activation.busName + " with the program " +
                                               activation.programPath};
  if (!platform::paths::EnsureDir(folder))
    return ResultFromErrno(errno, "Could not create the bus service folder " + folder);
  const std::string path = folder + "/" + FileName(activation.busName);
  // Written beside and renamed: the bus never reads half a file.
  const std::string partial = path + ".new";
  {
    std::ofstream file(partial, std::ios::out | std::ios::trunc);
    if (!file) return ResultFromErrno(errno, "Could not create " + partial);
    file << text;
    // The text may sit in the stream's buffer until now, so a full disk can show up only at the
    // close; the stream is therefore tested again after it.
    file.close();
    if (!file) {
      int error = errno;
      std::remove(partial.c_str());
      return ResultFromErrno(error, "Could not write " + partial);
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    // Saved first, because deleting the partial file may overwrite errno.
    int error = errno;
    std::remove(partial.c_str());
    return ResultFromErrno(error, "Could not write " + path);
  }
  return Result{};
}

Result RemoveActivationFile(const std::string& busName, const std::string& folder) {
  if (!ValidBusName(busName))
    return Result{ERROR_INVALID_PARAMETER, "Invalid bus name: " + busName};
  const std::string path = folder + "/" + FileName(busName);
  // A missing file counts as removed, so the call can be repeated.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    return ResultFromErrno(errno, "Could not delete " + path);
  return Result{};
}

}  // namespace platform::service
