#pragma once
// The gateway's pages and forms: builds the request for a text, Unicode or data message or
// for a balance query, posts it through the proxy and reads the reply per recipient. Values
// are URL-encoded; the fixed parts of the forms and the identification are not. Texts longer
// than the gateway takes are cut (text 800 characters, Unicode hex 1600, header 140, data
// 1400); LastCut tells what the last request cut.

#include <string>
#include <vector>

#include "plugins/http/CSMSGatewayProxy.h"
#include "plugins/http/CSMSGatewayResult.h"

class CLogFile;

class CSMSGatewayService {
 public:
  static constexpr size_t kMaxTextCharacters = 800;
  static constexpr size_t kMaxUnicodeHex = 1600;
  static constexpr size_t kMaxHeaderHex = 140;
  static constexpr size_t kMaxDataHex = 1400;

  // Identification "Orvani" "4.4.12.0", no application; no trace log.
  explicit CSMSGatewayService(platform::http::Timeouts timeouts = kGatewayTimeouts);
  virtual ~CSMSGatewayService();

  void SetTraceLog(CLogFile* log);
  void SetClientIdentification(const std::string& clientId, const std::string& clientVersion,
                               const std::string& appId, const std::string& appVersion);
  void SetGateways(const std::string& primary, const std::string& backup,
                   const std::string& proxyAddress, const std::string& proxyUsername,
                   const std::string& proxyPassword);
  void Disconnect() { m_proxy.Close(); }
  bool IsConnected() const { return m_proxy.IsOpen(); }
  CSMSGatewayProxy& Proxy() { return m_proxy; }

  std::string SendTextMessage(const std::string& username, const std::string& password,
                              const std::string& to, const std::string& from,
                              const std::string& text, const std::string& userKey,
                              const std::string& userContext, bool deliveryReport, int maxConcat,
                              int& status);
  void SendUnicodeMessage(const std::string& username, const std::string& password,
                          const std::string& to, const std::string& from,
                          const std::string& hexText, const std::string& userKey,
                          bool deliveryReport, int maxConcat, int& status,
                          std::vector<CSMSGatewayResult>& results);
  void SendDataMessage(const std::string& username, const std::string& password,
                       const std::string& to, const std::string& from, const std::string& headerHex,
                       const std::string& dataHex, const std::string& userKey, bool deliveryReport,
                       int& status, std::vector<CSMSGatewayResult>& results);
  int GetBalance(const std::string& username, const std::string& password, int& status);

  // "text cut from 1000 to 800 characters" and the like for what the last send cut; empty
  // when nothing was cut.
  const std::string& LastCut() const { return m_lastCut; }

  // The form bodies (without identification), as sent.
  static std::string TextForm(const std::string& username, const std::string& password,
                              const std::string& to, const std::string& from,
                              const std::string& text, const std::string& userKey,
                              const std::string& userContext, bool deliveryReport, int maxConcat);
  static std::string UnicodeForm(const std::string& username, const std::string& password,
                                 const std::string& to, const std::string& from,
                                 const std::string& hexText, const std::string& userKey,
                                 bool deliveryReport, int maxConcat);
  static std::string DataForm(const std::string& username, const std::string& password,
                              const std::string& to, const std::string& from,
                              const std::string& headerHex, const std::string& dataHex,
                              const std::string& userKey, bool deliveryReport);
  static std::string BalanceForm(const std::string& username, const std::string& password);

 private:
  CSMSGatewayProxy m_proxy;
  std::string m_lastCut;
};

// The first `count` characters of UTF-8 text (a character is a lead byte and its followers).
std::string FirstCharacters(const std::string& text, size_t count);
size_t CountCharacters(const std::string& text);
