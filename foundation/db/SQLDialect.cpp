#include "foundation/db/SQLDialect.h"

std::string SQLRight(platform::db::Dialect dialect, const std::string& expression, int count) {
  if (dialect == platform::db::Dialect::SQLite) {
    return "SUBSTR(" + expression + ",-" + std::to_string(count) + ")";
  }
  return "RIGHT(" + expression + "," + std::to_string(count) + ")";
}
