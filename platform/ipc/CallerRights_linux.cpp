#include "platform/ipc/CallerRights.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform::ipc {

namespace {

// The passwd entry's name and primary group; false for an unknown uid.
bool Account(uint32_t uid, std::string& name, gid_t& primary) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* user = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &user) != 0 || user == nullptr)
    return false;
  name = user->pw_name;
  primary = user->pw_gid;
  return true;
}

bool GroupId(const char* group, gid_t& gid) {
  std::vector<char> buffer(65536);
  struct group gr {};
  struct group* found = nullptr;
  if (getgrnam_r(group, &gr, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return false;
  gid = found->gr_gid;
  return true;
}

// The account's groups as the account database says: its primary group and every group that
// lists it.
bool IsMember(const std::string& name, gid_t primary, const char* group) {
  gid_t wanted = 0;
  if (!GroupId(group, wanted)) return false;
  if (wanted == primary) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));  // count now holds the number needed
  }
  groups.resize(static_cast<size_t>(count));
  for (gid_t g : groups)
    if (g == wanted) return true;
  return false;
}

}  // namespace

bool IsAdministrator(uint32_t uid, const char* group) {
  if (uid == 0) return true;
  std::string name;
  gid_t primary = 0;
  return Account(uid, name, primary) && IsMember(name, primary, group);
}

bool IsUser(uint32_t uid, const char* group) {
  // The user this service runs as: the service user, or whoever runs it by hand.
  if (uid == 0 || uid == geteuid()) return true;
  std::string name;
  gid_t primary = 0;
  if (!Account(uid, name, primary)) return false;
  return name == kServiceUser || IsMember(name, primary, group) ||
         IsMember(name, primary, kAdministratorsGroup);
}

std::string UserAccessDeniedText(const std::string& what) {
  return std::string("Access denied: only root and the members of the groups ") + kUsersGroup +
         " and " + kAdministratorsGroup + " may use " + what + "; to let a user send and " +
         "receive messages, add the user to the group " + kUsersGroup;
}

}  // namespace platform::ipc
