#pragma once
// The table definitions of the shared database, one file per dialect (schema/<dialect>.sql,
// compiled in), and applying them on a connection. Tests, the demo and the console's table
// creation share them. Every statement is CREATE ... IF NOT EXISTS, so applying twice is
// harmless and leaves existing rows alone.
//
// Failures: an unknown dialect throws std::invalid_argument; a statement the database refuses
// throws CDatabase_com_error (with the driver's text).

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Connection.h"

class CDBConnectionDispensor;

// The schema file's text for the dialect.
std::string_view SchemaText(platform::db::Dialect dialect);
// Splits a schema text into statements: "--" lines are dropped; a statement ends at a line
// ending with ";" (the ";" is not part of it).
std::vector<std::string> SchemaStatements(std::string_view text);
// The names of the tables a schema text creates, in order.
std::vector<std::string> SchemaTableNames(std::string_view text);
// The names of the indexes a schema text creates, in order.
std::vector<std::string> SchemaIndexNames(std::string_view text);
// Creates the missing tables of the connection's dialect on the dispensor's connection.
void ApplySchema(CDBConnectionDispensor& dispensor);
// Creates one table of the schema on an open connection as tablePrefix + table, the prefix put
// before every occurrence of the name (constraint names included), so that tests get tables no
// other test uses. An unknown table throws std::invalid_argument.
void ApplySchema(platform::db::Connection& connection, const std::string& table,
                 const std::string& tablePrefix);
