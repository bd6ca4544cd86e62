#include "foundation/db/CDBConnectionDispensor.h"

#include "foundation/config/CConfigVelumoClientOnly.h"
#include "foundation/errors/CDatabase_com_error.h"

CDBConnectionDispensor::CDBConnectionDispensor() = default;

CDBConnectionDispensor::CDBConnectionDispensor(const CConfigVelumoClientOnly* config)
    : m_config(config) {}

CDBConnectionDispensor::~CDBConnectionDispensor() { CloseConnection(); }

void CDBConnectionDispensor::SetConnectionParameters(const std::string& dsn,
                                                     const std::string& username,
                                                     const std::string& password) {
  m_dsn = dsn;
  m_username = username;
  m_password = password;
}

void CDBConnectionDispensor::UseConnectionParameters(const std::string& dsn,
                                                     const std::string& username,
                                                     const std::string& password) {
  if (dsn == m_dsn && username == m_username && password == m_password) return;
  CloseConnection();
  SetConnectionParameters(dsn, username, password);
}

std::unique_ptr<platform::db::Connection>& CDBConnectionDispensor::GetConnection() {
  if (!m_connection) {
    m_connection = std::make_unique<platform::db::Connection>();
    m_connection->KeepStatementsPrepared(m_keepPrepared);
  }
  if (!m_connection->IsOpen()) {
    const std::string dsn = m_config ? m_config->GetDSN() : m_dsn;
    const std::string user = m_config ? m_config->GetUsername() : m_username;
    const HRESULT hr =
        m_connection->Open(dsn, user, m_config ? m_config->GetPassword() : m_password);
    if (FAILED(hr)) {
      throw CDatabase_com_error(platform::com::ComError(hr, m_connection->LastError().description));
    }
    m_openedOn = dsn + '\n' + user;
    ++m_openings;
    m_claim.reset();
    // A kept statement is planned with the settings of the claim (SessionClaim.h).
    if (m_keepPrepared && m_connection->GetDialect() == platform::db::Dialect::PostgreSQL) {
      Claim(true);
    }
  }
  return m_connection;
}

const SessionClaim& CDBConnectionDispensor::ClaimSession() {
  GetConnection();
  if (!m_claim) Claim(false);
  return *m_claim;
}

void CDBConnectionDispensor::Claim(bool planning) {
  try {
    m_claim = ::ClaimSession(*m_connection, planning);
  } catch (...) {
    CloseConnection();
    throw;
  }
}

void CDBConnectionDispensor::CloseConnection() {
  m_claim.reset();
  if (!m_connection) return;
  m_connection->Close();
  m_connection.reset();
}
