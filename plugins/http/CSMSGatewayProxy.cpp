#include "plugins/http/CSMSGatewayProxy.h"

#include <strings.h>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "foundation/util/UrlText.h"
#include "plugins/http/GatewayReply.h"
#include "plugins/http/GatewayStatus.h"

using plugins::http::Gateway;
using plugins::http::GatewayFailover;

namespace {
constexpr const char* kFunction = "CSMSGatewayProxy::MakeHTTPRequest";
// Trace lines name the service, as their known texts do.
constexpr const char* kTraceFunction = "CSMSGatewayService::MakeHTTPRequest";
}  // namespace

std::string GatewayBaseAddress(const std::string& address) {
  if (strncasecmp(address.c_str(), "http://", 7) == 0 ||
      strncasecmp(address.c_str(), "https://", 8) == 0)
    return address;
  return "https://" + address;
}

CSMSGatewayProxy::CSMSGatewayProxy(platform::http::Timeouts timeouts) : m_connection(timeouts) {
  m_connection.SetStopRequest(&m_abort);
  m_connection.SetRedirects(platform::http::Redirects::SameServer);
}

CSMSGatewayProxy::~CSMSGatewayProxy() {
  try {
    Close();
  } catch (...) {
  }
}

void CSMSGatewayProxy::SetGateways(const std::string& primary, const std::string& backup,
                                   const std::string& proxyAddress,
                                   const std::string& proxyUsername,
                                   const std::string& proxyPassword) {
  if (proxyAddress.empty())
    m_connection.SetProxyUsernameAndPassword(false, false, "", "", "");
  else
    m_connection.SetProxyUsernameAndPassword(false, true, proxyAddress, proxyUsername,
                                             proxyPassword);
  m_primary = GatewayBaseAddress(primary);
  m_backup = GatewayBaseAddress(backup);
}

void CSMSGatewayProxy::Close() { m_connection.Close(); }

void CSMSGatewayProxy::Abort(bool abort) {
  if (abort)
    m_abort.Request();
  else
    m_abort.Reset();
}

bool CSMSGatewayProxy::Wait(int seconds) {
  if (m_waitForTest) return m_waitForTest(seconds);
  return m_abort.Wait(static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0;
}

std::string CSMSGatewayProxy::MakeHTTPRequest(const std::string& page, const std::string& body,
                                              const std::string& successMarker,
                                              bool withIdentification, std::string& rawReply,
                                              int& status) {
  rawReply.clear();
  m_unansweredGateway.clear();
  std::string value = Exchange(page, body, successMarker, withIdentification, rawReply, status);
  if (status != plugins::http::kStatusDelay) return value;
  const int seconds = plugins::http::DelaySeconds(value);
  if (!Wait(seconds)) {
    status = plugins::http::kStatusServerTooBusy;
    return "";
  }
  value = Exchange(page, body, successMarker, withIdentification, rawReply, status);
  if (status == plugins::http::kStatusDelay) {
    status = plugins::http::kStatusServerTooBusy;
    value.clear();
  }
  return value;
}

std::string CSMSGatewayProxy::Exchange(const std::string& page, const std::string& body,
                                       const std::string& marker, bool withIdentification,
                                       std::string& rawReply, int& status) {
  GatewayFailover& shared = GatewayFailover::Process();
  Gateway previous = Gateway::Primary;
  std::string value;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const Gateway gateway = shared.Choose(previous);
    previous = gateway;
    const std::string url = (gateway == Gateway::Primary ? m_primary : m_backup) + "/" + page;
    const bool identify = withIdentification && gateway == Gateway::Primary &&
                          !m_identification.empty() && !shared.IdentificationSent();
    value = Attempt(url, identify ? body + "&" + m_identification : body, marker, rawReply, status);
    // A stop is no failure of the gateway.
    if (m_abort.IsRequested() && (status == plugins::http::kStatusConnectionError ||
                                  status == plugins::http::kStatusOutcomeUnknown))
      break;
    const bool failed = plugins::http::IsGatewayFailure(status);
    shared.Record(gateway, failed);
    if (identify && status == plugins::http::kStatusOk) shared.MarkIdentificationSent();
    // A gateway that may have taken the message is not followed by the other one.
    if (!failed || status == plugins::http::kStatusOutcomeUnknown) break;
  }
  return value;
}

std::string CSMSGatewayProxy::Attempt(const std::string& url, const std::string& body,
                                      const std::string& marker, std::string& rawReply,
                                      int& status) {
  const std::string masked = plugins::http::MaskPassword(body);
  const std::string shownUrl = RedactUrlUserInfo(url);
  CLogFile::Write(m_log, std::string("TR: ") + kTraceFunction + " Entry");
  CLogFile::Write(m_log, "TX: Url: " + shownUrl);
  CLogFile::Write(m_log, "TX: PostData: " + masked);
  std::string value;
  // An HTTP failure is the exchange's outcome; anything else is traced and passed on.
  CallWithLogFileLadder(m_log, kTraceFunction, [&] {
    try {
      rawReply = m_connection.HTTPPost(url, body);
    } catch (const CHTTPException& e) {
      WriteToLogException(e, kTraceFunction, "HTTP", m_log);
      if (!m_abort.IsRequested()) {
        const CHTTPException report(
            e.GetDescription() + "\nURL:" + shownUrl + "\nPostData:" + masked, e.GetCode());
        WriteToEventLogException(report, kFunction, "HTTP");
      }
      rawReply.clear();
      status = m_connection.WasLastFailedRequestSent() ? plugins::http::kStatusOutcomeUnknown
                                                       : plugins::http::kStatusConnectionError;
      if (status == plugins::http::kStatusOutcomeUnknown) m_unansweredGateway = shownUrl;
      return;
    }
    CLogFile::Write(m_log, "RX: Response: " + rawReply);
    plugins::http::ReplyReading reading =
        plugins::http::InterpretReply(rawReply, marker, m_connection.GetLastStatus());
    if (!reading.event.empty())
      WriteEventLogEntry(EVENTLOG_ERROR_TYPE, reading.event, GetEventSourceName());
    status = reading.status;
    value = reading.value;
  });
  CLogFile::Write(m_log, std::string("TR: ") + kTraceFunction + " Exit");
  return value;
}
