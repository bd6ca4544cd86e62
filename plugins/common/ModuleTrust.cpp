#include "plugins/common/ModuleTrust.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

namespace plugins {
namespace {

bool RealPath(const std::string& path, std::string& real) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return false;
  real = resolved.get();
  return true;
}

// The folder that holds `path` (an absolute path other than "/").
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty when `path` belongs to root and only root may write it; else the reason.
std::string OwnershipFault(const std::string& path, const struct stat& st, const char* what) {
  if (st.st_uid != 0) {
    return std::string(what) + " " + path + " is owned by uid " + std::to_string(st.st_uid) +
           ", not by root";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::string(what) + " " + path + " is writable by its group or by others";
  }
  return {};
}

}  // namespace

ModuleTrust CheckModuleTrust(const std::string& path, const std::string& pluginDir,
                             std::string& realPath, std::string& reason) {
  realPath.clear();
  reason.clear();
  if (path.empty() || path[0] != '/') {
    reason = "it is not an absolute path";
    return ModuleTrust::Refused;
  }
  std::string folder;
  if (!RealPath(pluginDir, folder)) {
    reason = "the plug-in folder " + pluginDir + " does not exist";
    return ModuleTrust::Refused;
  }
  std::string real;
  if (!RealPath(path, real)) {
    reason = "no such file";
    return ModuleTrust::Missing;
  }
  if (real.size() <= folder.size() + 1 || real.compare(0, folder.size() + 1, folder + "/") != 0) {
    reason = "it lies outside the plug-in folder " + folder;
    return ModuleTrust::Refused;
  }
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "it is not a regular file";
    return ModuleTrust::Refused;
  }
  if (!(reason = OwnershipFault(real, st, "the file")).empty()) return ModuleTrust::Refused;
  // Every folder from the file's own up to "/": whoever may write one of them could move the
  // checked entry aside and put another in its place before the load. Above the plug-in folder
  // a root-owned sticky folder (/tmp) passes too, as there only an entry's owner may move it.
  for (std::string dir = Parent(real);; dir = Parent(dir)) {
    if (stat(dir.c_str(), &st) != 0) {
      reason = "the folder " + dir + " cannot be examined";
      return ModuleTrust::Refused;
    }
    const bool above = dir.size() < folder.size();
    if (!(above && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0) &&
        !(reason = OwnershipFault(dir, st, "the folder")).empty())
      return ModuleTrust::Refused;
    if (dir == "/") break;
  }
  realPath = real;
  return ModuleTrust::Trusted;
}

}  // namespace plugins
