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
    if (m_keepPrepared) PlanForAnySize();
  }
  return m_connection;
}

void CDBConnectionDispensor::PlanForAnySize() {
  if (m_connection->GetDialect() != platform::db::Dialect::PostgreSQL) return;
  // A kept statement is planned once for any values, and that plan used whatever the table has
  // grown to since: one made while a table was small (or analysed while it was) would read the
  // grown table whole at every run, so no sequential scan where an index serves. Left to choose,
  // the server plans a statement for each call's values whenever that looks cheaper than the
  // plan for any values, which it can judge so after every analysis: each call then pays a
  // planning of its own.
  for (const char* setting :
       {"SET enable_seqscan = off", "SET plan_cache_mode = force_generic_plan"}) {
    const HRESULT hr = m_connection->Execute(setting, {}, nullptr, nullptr);
    if (FAILED(hr)) {
      const platform::com::ComError error(hr, m_connection->LastError().description);
      CloseConnection();
      throw CDatabase_com_error(error);
    }
  }
}

void CDBConnectionDispensor::CloseConnection() {
  if (!m_connection) return;
  m_connection->Close();
  m_connection.reset();
}
