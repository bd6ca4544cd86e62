#pragma once
// Creating the shared tables of the queue database from the schema file of a connection's
// dialect: <schemaDir>/sqlite.sql, postgresql.sql or mariadb.sql (foundation/db/schema in the
// source tree). A file holds statements ended by ';'; lines that start with "--" are comments.
// The files create each table only when it is missing, so applying them again is harmless.
//
// tablePrefix is put before every table name the file creates, wherever that name occurs
// (constraint names included), so that tests get tables no other test uses.
//
// Failures: a file that cannot be read raises CGeneralException "Could not read schema file
// <path>"; an unknown dialect CGeneralException "No schema file for this database"; a refused
// statement CDatabase_com_error with the driver's text. Statements before it stay applied.

#include <string>
#include <vector>

#include "platform/db/Connection.h"

// "sqlite.sql", "postgresql.sql", "mariadb.sql"; empty for an unknown dialect.
std::string SchemaFileName(platform::db::Dialect dialect);

// The statements of a schema text, comments removed, each without its ';'.
std::vector<std::string> SplitSchemaStatements(const std::string& text);

// The names of the tables a schema text creates, in order.
std::vector<std::string> SchemaTableNames(const std::string& text);

// Runs the statements of the connection's schema file on the open connection.
void ApplySchema(platform::db::Connection& connection, const std::string& schemaDir,
                 const std::string& tablePrefix = {});
