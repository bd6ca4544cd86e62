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
// Creates the missing tables of the connection's dialect on the dispensor's connection.
void ApplySchema(CDBConnectionDispensor& dispensor);
