#pragma once
// Posts a form to the primary or the backup gateway through one HTTP connection: the gateway
// chosen by the process-wide failure times (GatewayFailover), one retry on the other gateway
// after a gateway, internal or connection error, one more exchange when the gateway asks to
// wait ("DELAY:"), every exchange traced with the password masked, and failures reported to
// the event log.
//
// The wait asked for by the gateway is 0 to 120 s (above 120: 15 s). Abort (any thread) ends
// the wait and a running exchange at once: an aborted wait gives "Server Too Busy", an aborted
// exchange a connection error that neither marks the gateway failed nor moves to the other
// one, and reports no event. One thread at a time uses an object otherwise.
//
// Each exchange ends within kGatewayTimeouts, so that a silent gateway gives way to the other
// one within a minute. The form carries the account's password, so it follows only redirects
// that stay on the gateway's own scheme, host and port: a redirect elsewhere (another host or
// port, https to http) is not followed and fails the attempt as a connection error, reported
// with its target, and the other gateway is tried.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/net/CHTTPConnection.h"
#include "platform/sync/StopRequest.h"
#include "plugins/http/GatewayFailover.h"

class CLogFile;

// A gateway answers a form at once; 60 s for the whole exchange is plenty.
inline constexpr platform::http::Timeouts kGatewayTimeouts{30000, 60000};

class CSMSGatewayProxy {
 public:
  explicit CSMSGatewayProxy(platform::http::Timeouts timeouts = kGatewayTimeouts);
  virtual ~CSMSGatewayProxy();
  CSMSGatewayProxy(const CSMSGatewayProxy&) = delete;
  CSMSGatewayProxy& operator=(const CSMSGatewayProxy&) = delete;

  void SetTraceLog(CLogFile* log) { m_log = log; }
  // Opens the connection (through the proxy when its address is not empty) and keeps the two
  // base addresses; one without "http://" or "https://" gets "https://".
  void SetGateways(const std::string& primary, const std::string& backup,
                   const std::string& proxyAddress, const std::string& proxyUsername,
                   const std::string& proxyPassword);
  void SetIdentification(const std::string& identification) { m_identification = identification; }
  void Close();
  bool IsOpen() const { return m_connection.IsOpen(); }
  const platform::http::Timeouts& GetTimeouts() const { return m_connection.GetTimeouts(); }
  const std::string& PrimaryGateway() const { return m_primary; }
  const std::string& BackupGateway() const { return m_backup; }

  // Posts `body` to "<gateway>/<page>": answers the value after the marker, the raw reply and
  // the status (GatewayStatus) of the last exchange. Only exceptions other than HTTP failures
  // leave it. A request that went out whole without an answer ends with kStatusOutcomeUnknown
  // and is tried on no other gateway.
  std::string MakeHTTPRequest(const std::string& page, const std::string& body,
                              const std::string& successMarker, bool withIdentification,
                              std::string& rawReply, int& status);

  // The URL (user part masked) that the last MakeHTTPRequest ended on kStatusOutcomeUnknown
  // with; empty otherwise.
  const std::string& UnansweredGateway() const { return m_unansweredGateway; }

  // Ends the running and every later wait and exchange at once (false: they run again; only
  // while no request is running).
  void Abort(bool abort);
  // Tests: the wait itself (seconds); it answers false when it was cut short.
  void SetWaitForTest(std::function<bool(int seconds)> wait) { m_waitForTest = std::move(wait); }

 private:
  std::string Exchange(const std::string& page, const std::string& body, const std::string& marker,
                       bool withIdentification, std::string& rawReply, int& status);
  std::string Attempt(const std::string& url, const std::string& body, const std::string& marker,
                      std::string& rawReply, int& status);
  bool Wait(int seconds);

  CLogFile* m_log = nullptr;
  platform::sync::StopRequest m_abort;  // watched by m_connection's requests
  CHTTPConnection m_connection;
  std::string m_identification;
  std::string m_primary;
  std::string m_backup;
  std::string m_unansweredGateway;
  std::function<bool(int)> m_waitForTest;
};

// "https://" + address unless it begins with "http://" or "https://" (any case).
std::string GatewayBaseAddress(const std::string& address);
