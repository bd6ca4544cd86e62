#pragma once
// Holds one database connection, opened on an ODBC data source by name, user name and
// password when it is first needed, and closed on request or at destruction.
//
// The user name and password go to the driver as separate arguments, never inside a
// connection string. Each owner (engine object, handset worker, client object, log writer)
// keeps its own dispensor; a dispensor and the executers on it are used by one thread at a
// time, and take no locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/db/SessionClaim.h"
#include "platform/db/Connection.h"

class CConfigVelumoClientOnly;

class CDBConnectionDispensor {
 public:
  CDBConnectionDispensor();
  // Takes DSN, user name and password from the configuration (not owned) at every opening, so
  // that a reloaded configuration is used by the next connection.
  explicit CDBConnectionDispensor(const CConfigVelumoClientOnly* config);
  virtual ~CDBConnectionDispensor();
  CDBConnectionDispensor(const CDBConnectionDispensor&) = delete;
  CDBConnectionDispensor& operator=(const CDBConnectionDispensor&) = delete;

  // Used when there is no configuration object.
  void SetConnectionParameters(const std::string& dsn, const std::string& username,
                               const std::string& password);
  // The same, but other parameters than the present ones also close the open connection, so
  // that the next GetConnection opens on the new ones; the same ones keep it open.
  void UseConnectionParameters(const std::string& dsn, const std::string& username,
                               const std::string& password);

  // The connection, created and opened as needed; an open one is returned as it is.
  // Opening failures throw CDatabase_com_error with the driver's HRESULT and text.
  std::unique_ptr<platform::db::Connection>& GetConnection();

  // Closes the connection if open and releases it; the next GetConnection opens a new one.
  void CloseConnection();
  // Whether a connection is open (GetConnection would not open one).
  bool IsOpen() const { return m_connection && m_connection->IsOpen(); }

  // Whether the connections keep their statements with parameters prepared
  // (platform::db::Connection::KeepStatementsPrepared); from the next connection opened on.
  // A PostgreSQL session that keeps them is claimed as it opens, and plans each once, for any
  // values, and with no sequential scan where an index serves (SessionClaim.h).
  void KeepStatementsPrepared(bool keep) { m_keepPrepared = keep; }

  // The data source name and user name the connection was last opened with, as
  // "<dsn>\n<user>" (empty before the first opening): what tells two databases apart.
  const std::string& OpenedOn() const { return m_openedOn; }

  // How many connections GetConnection has opened: a session's settings hold while it is the same.
  uint64_t Openings() const { return m_openings; }

  // The claim of the open connection's database session (SessionClaim.h; PostgreSQL and
  // MariaDB, nothing on other databases), made at its first call on each opening (the
  // connection opened as needed). A failure closes the connection and throws
  // CDatabase_com_error.
  const SessionClaim& ClaimSession();

 private:
  void Claim(bool planning);

  const CConfigVelumoClientOnly* m_config = nullptr;
  std::string m_dsn;
  std::string m_username;
  std::string m_password;
  std::unique_ptr<platform::db::Connection> m_connection;
  std::string m_openedOn;
  uint64_t m_openings = 0;
  bool m_keepPrepared = false;
  std::optional<SessionClaim> m_claim;  // of the open connection
};
