#pragma once
// SQL fragments for the few statements whose text differs between the databases behind the
// data sources (the dialect comes from the driver: CDBConnectionDispensor's connection).

#include <string>

#include "platform/db/Connection.h"

// The last `count` characters of a text expression: RIGHT(expression,count), or
// SUBSTR(expression,-count) on SQLite, which has no RIGHT.
std::string SQLRight(platform::db::Dialect dialect, const std::string& expression, int count);

// The database clock as whole seconds since 1970, an integer expression: the one clock that every
// server on a shared database agrees on.
std::string SQLEpochSeconds(platform::db::Dialect dialect);
