#pragma once
// Internal to platform/ipc: the GLib side of the layer's types. Included only by _linux.cpp
// files of this folder (and its tests' helpers).

#include <gio/gio.h>

#include <string>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/Status.h"
#include "platform/ipc/Value.h"

namespace platform::ipc {

struct Contract::Impl {
  GDBusNodeInfo* node = nullptr;
  GDBusInterfaceInfo* info = nullptr;  // owned by node
  std::string name;
  ~Impl();
};

GDBusConnection* RawConnection(Connection& connection);

// Builds a tuple of the given signature ("(si)") from the values; nullptr and a failed status
// (E_INVALIDARG naming the argument) when they do not fit. The result is floating.
GVariant* ToTuple(const Args& args, const std::string& signature, Status& status);
// Builds one value of a single complete type; nullptr with a reason in `error` on mismatch.
GVariant* ToVariant(const Value& value, const GVariantType* type, std::string& error);
Value FromVariant(GVariant* variant);
Args FromTuple(GVariant* tuple);

// The one mapping of a GLib failure to the callers' HRESULT and description.
Status StatusFromGError(const GError* error);

}  // namespace platform::ipc
