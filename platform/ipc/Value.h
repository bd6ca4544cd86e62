#pragma once
// Values that cross the bus, without GLib types. The interface's introspection XML fixes the
// D-Bus type of every argument; a Value only has to hold a compatible C++ value:
//   b bool, y uint8_t, n int16_t, q uint16_t, i int32_t, u uint32_t, x int64_t, t uint64_t,
//   d double, s/g std::string (UTF-8), o ObjectPath, arrays and structures a List.
// A COM long is an int32_t ("i"), a BSTR a std::string ("s").

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace platform::ipc {

struct ObjectPath {
  std::string path;
  bool operator==(const ObjectPath&) const = default;
};

struct Value;
// The items of an array, or the fields of a structure, in order.
using List = std::vector<Value>;

struct Value : std::variant<bool, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t,
                            double, std::string, ObjectPath, List> {
  using variant::variant;
  Value() : variant(false) {}
};

using Args = std::vector<Value>;

// A string array ("as") from strings.
List StringList(const std::vector<std::string>& items);

}  // namespace platform::ipc
