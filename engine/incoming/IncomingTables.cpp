#include "engine/incoming/IncomingTables.h"

IncomingTables::IncomingTables()
    : m_incoming(&m_dispensor), m_notifications(&m_dispensor), m_outgoing(&m_dispensor) {}

IncomingTables::~IncomingTables() = default;

void IncomingTables::UseDataSource(const std::string& dsn, const std::string& user,
                                   const std::string& password) {
  if (dsn == m_dsn && user == m_user && password == m_password) return;
  m_dsn = dsn;
  m_user = user;
  m_password = password;
  m_dispensor.CloseConnection();
  m_dispensor.SetConnectionParameters(dsn, user, password);
}
