#pragma once
// A database value: a bound parameter or a field read back. Null, a 64-bit integer, a real
// number or a UTF-8 text, as the VARIANTs of the design carry them. The conversions follow what
// the design's callers expect of a VARIANT: a numeric text converts to a number, a number to
// its decimal text; anything else fails with a handled result instead of a guess.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace platform::db {

class Value {
 public:
  enum class Kind { Null, Integer, Real, Text };

  Value() = default;
  Value(int32_t v) : m_value(int64_t{v}) {}
  Value(int64_t v) : m_value(v) {}
  Value(double v) : m_value(v) {}
  Value(std::string v) : m_value(std::move(v)) {}
  Value(const char* v) : m_value(std::string(v)) {}

  static Value Null() { return Value(); }

  Kind GetKind() const { return static_cast<Kind>(m_value.index()); }
  bool IsNull() const { return GetKind() == Kind::Null; }

  // The value as an integer: integers as they are, reals truncated when they fit, texts that
  // are a whole decimal number (blanks around allowed). Null and anything else: nullopt.
  std::optional<int64_t> ToInteger() const;
  // The value as a real number: reals, integers, and texts that are a decimal number.
  std::optional<double> ToReal() const;
  // The value as a text: texts as they are, numbers in decimal. Null: nullopt.
  std::optional<std::string> ToText() const;

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, int64_t, double, std::string> m_value;
};

}  // namespace platform::db
