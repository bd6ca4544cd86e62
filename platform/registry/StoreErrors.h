#pragma once
// What the programs that change the configuration store say when it refuses them: a store
// error code in a person's words, and who may change the system's store.

#include <string>

#include "platform/com/HResult.h"

namespace platform::registry {

// "not found", "access denied", "invalid name or data", "the store stayed busy" or
// "error <code>", followed by LastErrorText's detail in parentheses when there is one (none for
// "not found": the caller names what was missing).
std::string DescribeStoreError(DWORD code);

// The advice for a write of the system's store refused to this user: "only root and the
// members of the group velumoadm may change the configuration; to let a user change it, add
// the user to the group velumoadm".
std::string WriteRefusedAdvice();

}  // namespace platform::registry
