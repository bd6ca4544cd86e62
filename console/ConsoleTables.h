#pragma once
// The tables the console creates on a data source: the five shared queue tables, exactly as the
// engine defines them for the database's dialect (the shared schema files), and a message-log
// table with one column per logged field. Existing tables of those names are dropped first, with
// their rows; a failed DROP (no such table) is no error.
//
// The data source, user and password go to the driver apart, never joined into one text.
// Failures: COM errors with the driver's text; a log table or field name that is not a plain
// identifier (letters, digits, underscore) is refused with E_INVALIDARG before anything is sent.

#include <memory>
#include <string>
#include <vector>

#include "platform/db/Connection.h"

namespace console {

std::unique_ptr<platform::db::Connection> OpenDataSource(const std::string& dsn,
                                                         const std::string& user,
                                                         const std::string& password);

// tablePrefix goes before every table and constraint name (tests use it; the console passes "").
void CreateQueueTables(platform::db::Connection& connection, const std::string& tablePrefix = "");

// The column type of a logged field; empty for a name that gets no column.
std::string MessageLogColumnType(platform::db::Dialect dialect, const std::string& field);
// "CREATE TABLE <table> (<field> <type>, ... )" for the dialect.
std::string MessageLogTableStatement(platform::db::Dialect dialect, const std::string& table,
                                     const std::vector<std::string>& fields);
void CreateMessageLogTable(platform::db::Connection& connection, const std::string& table,
                           const std::vector<std::string>& fields);

}  // namespace console
