#pragma once
// Who may do what over the bus, by the caller's uid (which comes from the bus, never from the
// caller) and the account database: a group's members are those whose primary group it is and
// those the database lists in it (getgrouplist of the uid's passwd entry).
//
// - Administrators: root and the members of the group velumoadm. They change the system
//   (configuration, start, stop, purge).
// - Users: the administrators, the service user and the members of the group velumo. They send
//   and receive messages and read the mailbox, notifications and statuses of the services.
// - Everyone else reads the configuration through the broker, secrets masked, and nothing more.

#include <cstdint>
#include <string>

#include "platform/paths/Paths.h"

namespace platform::ipc {

inline constexpr const char* kAdministratorsGroup = platform::paths::kAdministratorsGroup;
// The group whose members may use the services (the queue database's group, too).
inline constexpr const char* kUsersGroup = platform::paths::kServiceGroup;
// The system user the services run as.
inline constexpr const char* kServiceUser = "velumo";

// False for an unknown uid or a group that does not exist.
bool IsAdministrator(uint32_t uid, const char* group = kAdministratorsGroup);
// An administrator, the service user (by name, or the user this process runs as) or a member
// of the group; false for an unknown uid.
bool IsUser(uint32_t uid, const char* group = kUsersGroup);

// The text of the refusal of a user's method to anyone else: what was refused ("SendMessage
// of the engine") and how to be let in, naming the group.
std::string UserAccessDeniedText(const std::string& what);

}  // namespace platform::ipc
