#include "plugins/http/CHTTPTransport.h"

#include <vector>

#include "engine/EngineTypes.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/ErrorReporting.h"
#include "plugins/http/CConfigVelumoHTTPTransport.h"
#include "plugins/http/GatewayStatus.h"

CHTTPTransport::CHTTPTransport(const CConfigVelumoHTTPTransport& settings,
                               platform::http::Timeouts timeouts)
    : m_service(timeouts), m_settings(settings) {}

CHTTPTransport::~CHTTPTransport() = default;

void CHTTPTransport::Connect() {
  m_service.SetClientIdentification("HTTPTransport", "4.4.12.0", "Velumo", "5.2");
  m_service.SetGateways(m_settings.m_sPrimaryGateway, m_settings.m_sBackupGateway,
                        m_settings.m_bUseHTTPProxy ? m_settings.m_sProxyAddress : "", "", "");
}

void CHTTPTransport::Disconnect() { m_service.Disconnect(); }

bool CHTTPTransport::IsConnected() const { return m_service.IsConnected(); }

std::string CHTTPTransport::SendMessage(const std::string& jobId, int32_t messageType,
                                        const std::string& phoneNumber, const std::string& userData,
                                        int32_t, const std::string& userDataHeader, bool& rejected,
                                        std::string& cutNote) {
  rejected = false;
  cutNote.clear();
  if (!IsConnected())
    throw CGeneralException("CHTTPTransport::SendMessage - Not connected", E_FAIL);
  const CConfigVelumoHTTPTransport& s = m_settings;
  int status = plugins::http::kStatusUnknown;
  std::string reference;
  std::vector<CSMSGatewayResult> results;
  if (messageType == mtUnicodeMessage) {
    m_service.SendUnicodeMessage(s.m_sUsername, s.m_sPassword, phoneNumber, s.m_sFromAddress,
                                 userData, jobId, false, s.m_nMaxConcatMsgs, status, results);
  } else if (messageType == mtDataMessage) {
    m_service.SendDataMessage(s.m_sUsername, s.m_sPassword, phoneNumber, s.m_sFromAddress,
                              userDataHeader, userData, jobId, false, status, results);
  } else {
    reference =
        m_service.SendTextMessage(s.m_sUsername, s.m_sPassword, phoneNumber, s.m_sFromAddress,
                                  userData, jobId, "", false, s.m_nMaxConcatMsgs, status);
  }
  cutNote = m_service.LastCut();
  if (!cutNote.empty())
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, "CHTTPTransport::SendMessage",
                           "Job " + jobId + ": " + cutNote + " to fit the gateway");
  if (messageType == mtUnicodeMessage || messageType == mtDataMessage)
    reference = results.size() >= 2 ? results.front().MessageId : "";
  // Recipient lines decide: the first one, also when it is the only one.
  if (status == plugins::http::kStatusOk && !results.empty()) status = results.front().Status;
  if (status == plugins::http::kStatusOutcomeUnknown) {
    SetStatusText(plugins::http::StatusReason(status));
    throw CSendOutcomeUnknownException(
        "CHTTPTransport::SendMessage - Send Failed, Reason: " +
            plugins::http::StatusReason(status) + ": the gateway " +
            m_service.Proxy().UnansweredGateway() +
            " took the whole request and did not answer",
        kSendOutcomeUnknownError);
  }
  if (status != plugins::http::kStatusOk) {
    const std::string reason = plugins::http::StatusReason(status);
    if (plugins::http::IsRejectedStatus(status)) {
      rejected = true;
      SetStatusText("Ready");
    } else {
      SetStatusText(reason);
    }
    throw CGeneralException("CHTTPTransport::SendMessage - Send Failed, Reason: " + reason, E_FAIL);
  }
  SetStatusText("Ready");
  return reference;
}

std::string CHTTPTransport::GetStatusText() {
  std::lock_guard<std::mutex> hold(m_statusLock);
  return m_statusText;
}

void CHTTPTransport::SetStatusText(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_statusLock);
  m_statusText = text;
}
