#pragma once
// Who may change the system over the bus. Administrators are root and the members of the
// group velumoadm: those whose primary group it is or whom the group lists, as the account
// database says (the caller's uid comes from the bus, never from the caller).

#include <cstdint>

namespace platform::ipc {

inline constexpr const char* kAdministratorsGroup = "velumoadm";

// False for an unknown uid or a group that does not exist.
bool IsAdministrator(uint32_t uid, const char* group = kAdministratorsGroup);

}  // namespace platform::ipc
