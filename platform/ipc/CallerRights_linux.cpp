#include "platform/ipc/CallerRights.h"

#include <grp.h>
#include <pwd.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::ipc {

bool IsAdministrator(uint32_t uid, const char* group) {
  if (uid == 0) return true;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* user = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &user) != 0 || user == nullptr)
    return false;
  const std::string userName = user->pw_name;
  const gid_t primary = user->pw_gid;

  std::vector<char> groupBuffer(65536);
  struct group gr {};
  struct group* found = nullptr;
  if (getgrnam_r(group, &gr, groupBuffer.data(), groupBuffer.size(), &found) != 0 ||
      found == nullptr)
    return false;
  if (found->gr_gid == primary) return true;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
    if (userName == *member) return true;
  return false;
}

}  // namespace platform::ipc
