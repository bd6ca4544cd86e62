#pragma once
// The one server connection that a CHTTPConnection keeps between requests: reused while
// host (compared exactly) and port stay the same, closed before a connection elsewhere.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/HttpClient.h"

class CHTTPConnectionCached {
 public:
  CHTTPConnectionCached() = default;
  virtual ~CHTTPConnectionCached();
  CHTTPConnectionCached(const CHTTPConnectionCached&) = delete;
  CHTTPConnectionCached& operator=(const CHTTPConnectionCached&) = delete;

  // The cached connection when host and port match; otherwise the old one is closed and a
  // new one made with the session's settings.
  platform::http::Connection& GetConnection(const platform::http::SessionSettings& session,
                                            const std::string& host, uint16_t port);
  void Close();

 private:
  std::unique_ptr<platform::http::Connection> m_connection;
  std::string m_host;
  uint16_t m_port = 0;
};
