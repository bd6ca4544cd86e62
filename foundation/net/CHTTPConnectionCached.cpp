#include "foundation/net/CHTTPConnectionCached.h"

CHTTPConnectionCached::~CHTTPConnectionCached() { Close(); }

platform::http::Connection& CHTTPConnectionCached::GetConnection(
    const platform::http::SessionSettings& session, const std::string& host, uint16_t port) {
  if (m_connection && m_host == host && m_port == port) return *m_connection;
  Close();
  m_connection = std::make_unique<platform::http::Connection>(session, host, port);
  m_host = host;
  m_port = port;
  return *m_connection;
}

void CHTTPConnectionCached::Close() {
  m_connection.reset();
  m_host.clear();
  m_port = 0;
}
