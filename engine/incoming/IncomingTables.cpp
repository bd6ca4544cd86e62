#include "engine/incoming/IncomingTables.h"

IncomingTables::IncomingTables()
    : m_incoming(&m_dispensor), m_notifications(&m_dispensor), m_outgoing(&m_dispensor) {
  // The same few inserts, look-ups and outcomes all day: the database keeps their plans.
  m_dispensor.KeepStatementsPrepared(true);
}

IncomingTables::~IncomingTables() = default;

void IncomingTables::UseDataSource(const std::string& dsn, const std::string& user,
                                   const std::string& password) {
  m_dispensor.UseConnectionParameters(dsn, user, password);
}
