/*
 * Turns message and balance calls into URL-encoded form bodies and posts them through the proxy
 * member, which sets the status. Each send first notes in m_lastCut what exceeds a limit; the
 * static form builder then does the cutting, so both must use the same limit and unit. Text sends
 * return the proxy's value directly, while Unicode and data sends read per-recipient results from
 * the reply. Gateways, trace log and identification are handed on to the proxy and should be set
 * before the first send.
 */
#include "plugins/http/CSMSGatewayService.h"

#include <cstdint>
#include <cstdlib>

#include "foundation/util/StringUtils.h"
#include "plugins/http/GatewayReply.h"
#include "plugins/http/GatewayStatus.h"

namespace {

// Page paths have no leading slash; requests arrive at the gateway as "/smsgateway/default.aspx".
constexpr const char* kSendPage = "smsgateway/default.aspx";
constexpr const char* kBalancePage = "smsgateway/getbalance/default.aspx";

// Builds the four fields that open every message form. Encoding keeps a "&" in a value from
// starting a new field; a list such as "4471,4472" becomes 4471%2c4472.
std::string Account(const std::string& username, const std::string& password, const std::string& to,
                    const std::string& from) {
  return "username=" + URLEncode(username) + "&password=" + URLEncode(password) +
         "&to=" + URLEncode(to) + "&from=" + URLEncode(from);
}

// Shared by the Unicode and data forms. The text form writes these fields itself, because its
// usercontext goes between userkey and delrpt.
std::string Options(const std::string& userKey, bool deliveryReport) {
  std::string options;
  if (!userKey.empty()) options += "&userkey=" + URLEncode(userKey);
  if (deliveryReport) options += "&delrpt=1";
  return options;
}

// Leaves the field out for 1 only; any other number, 0 included, is sent as given.
std::string MaxConcat(int maxConcat) {
  return maxConcat != 1 ? "&maxconcat=" + std::to_string(maxConcat) : "";
}

// Only describes a cut. Length and limit must be in the same unit. A second cut is added after a
// comma: "user data header cut from 150 to 140 hexadecimal digits, user data cut from 1500 to 1400
// hexadecimal digits".
void NoteCut(std::string& note, const char* what, size_t length, size_t limit, const char* unit) {
  if (length <= limit) return;
  if (!note.empty()) note += ", ";
  note += std::string(what) + " cut from " + std::to_string(length) + " to " +
          std::to_string(limit) + " " + unit;
}

}  // namespace

// Counts the bytes that are not UTF-8 followers (binary 10xxxxxx). For C3 A9, C3 counts and A9
// does not, giving one character.
size_t CountCharacters(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Cuts just before the lead byte of the first surplus character, so no character is split. With
// count 2, "a", C3 A9, "b" stops at "b" and keeps three bytes. Text with no surplus comes back
// whole.
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
      return text.substr(0, i);
  }
  return text;
}

CSMSGatewayService::CSMSGatewayService(platform::http::Timeouts timeouts) : m_proxy(timeouts) {
  SetClientIdentification("Orvani", "4.4.12.0", "", "");
}

CSMSGatewayService::~CSMSGatewayService() = default;

void CSMSGatewayService::SetTraceLog(CLogFile* log) { m_proxy.SetTraceLog(log); }

// The values go in unencoded, so a "&" or "=" within one would change the fields; callers must
// pass text that is fit for a form.
void CSMSGatewayService::SetClientIdentification(const std::string& clientId,
                                                 const std::string& clientVersion,
                                                 const std::string& appId,
                                                 const std::string& appVersion) {
  std::string text = "clientid=" + clientId + "&clientver=" + clientVersion;
  if (!appId.empty()) text += "&appid=" + appId;
  if (!appVersion.empty()) text += "&appver=" + appVersion;
  m_proxy.SetIdentification(text);
}

void CSMSGatewayService::SetGateways(const std::string& primary, const std::string& backup,
                                     const std::string& proxyAddress,
                                     const std::string& proxyUsername,
                                     const std::string& proxyPassword) {
  m_proxy.SetGateways(primary, backup, proxyAddress, proxyUsername, proxyPassword);
}

// Cuts before encoding, so the limit counts characters of the message and not of the escapes.
// Encoding first would let the cut fall inside a sequence such as %c3%a9.
std::string CSMSGatewayService::TextForm(const std::string& username, const std::string& password,
                                         const std::string& to, const std::string& from,
                                         const std::string& text, const std::string& userKey,
                                         const std::string& userContext, bool deliveryReport,
                                         int maxConcat) {
  std::string body = Account(username, password, to, from) +
                     "&text=" + URLEncode(FirstCharacters(text, kMaxTextCharacters));
  if (!userKey.empty()) body += "&userkey=" + URLEncode(userKey);
  if (!userContext.empty()) body += "&usercontext=" + URLEncode(userContext);
  if (deliveryReport) body += "&delrpt=1";
  return body + MaxConcat(maxConcat);
}

// The limit counts hexadecimal digits, and 1600 is a multiple of four, so a cut does not split a
// four-digit code unit.
std::string CSMSGatewayService::UnicodeForm(const std::string& username,
                                            const std::string& password, const std::string& to,
                                            const std::string& from, const std::string& hexText,
                                            const std::string& userKey, bool deliveryReport,
                                            int maxConcat) {
  return Account(username, password, to, from) +
         "&type=2&hex=" + URLEncode(hexText.substr(0, kMaxUnicodeHex)) +
         Options(userKey, deliveryReport) + MaxConcat(maxConcat);
}

// Both udh and ud are sent even when empty, unlike the optional fields. The limits are even, so a
// cut leaves whole bytes: 70 of header and 700 of data.
std::string CSMSGatewayService::DataForm(const std::string& username, const std::string& password,
                                         const std::string& to, const std::string& from,
                                         const std::string& headerHex, const std::string& dataHex,
                                         const std::string& userKey, bool deliveryReport) {
  return Account(username, password, to, from) +
         "&type=3&udh=" + URLEncode(headerHex.substr(0, kMaxHeaderHex)) +
         "&ud=" + URLEncode(dataHex.substr(0, kMaxDataHex)) + Options(userKey, deliveryReport);
}

// Does not use Account, which would add the to and from fields.
std::string CSMSGatewayService::BalanceForm(const std::string& username,
                                            const std::string& password) {
  return "username=" + URLEncode(username) + "&password=" + URLEncode(password);
}

std::string CSMSGatewayService::SendTextMessage(const std::string& username,
                                                const std::string& password, const std::string& to,
                                                const std::string& from, const std::string& text,
                                                const std::string& userKey,
                                                const std::string& userContext, bool deliveryReport,
                                                int maxConcat, int& status) {
  // NoteCut appends, so the note of the previous send has to go first.
  m_lastCut.clear();
  NoteCut(m_lastCut, "text", CountCharacters(text), kMaxTextCharacters, "characters");
  std::string reply;
  return m_proxy.MakeHTTPRequest(
      kSendPage,
      TextForm(username, password, to, from, text, userKey, userContext, deliveryReport, maxConcat),
      "ID:", true, reply, status);
}

// The proxy sets status, and results is filled only when the reply can be read per recipient.
void CSMSGatewayService::SendUnicodeMessage(const std::string& username,
                                            const std::string& password, const std::string& to,
                                            const std::string& from, const std::string& hexText,
                                            const std::string& userKey, bool deliveryReport,
                                            int maxConcat, int& status,
                                            std::vector<CSMSGatewayResult>& results) {
  // Cleared before the request, so that a failed send leaves an empty list and not the previous
  // recipients.
  results.clear();
  m_lastCut.clear();
  NoteCut(m_lastCut, "Unicode text", hexText.size(), kMaxUnicodeHex, "hexadecimal digits");
  std::string reply;
  m_proxy.MakeHTTPRequest(
      kSendPage,
      UnicodeForm(username, password, to, from, hexText, userKey, deliveryReport, maxConcat),
      "ID:", true, reply, status);
  // An invalid number is also an answer about recipients, so its reply is read too. After any
  // other status the list stays empty.
  if (status == plugins::http::kStatusOk || status == plugins::http::kStatusInvalidNumber)
    plugins::http::ReadRecipientResults(reply, to, status, results);
}

// Works like SendUnicodeMessage, but two values can be cut here, each against its own limit, and
// both end up in one note.
void CSMSGatewayService::SendDataMessage(const std::string& username, const std::string& password,
                                         const std::string& to, const std::string& from,
                                         const std::string& headerHex, const std::string& dataHex,
                                         const std::string& userKey, bool deliveryReport,
                                         int& status, std::vector<CSMSGatewayResult>& results) {
  results.clear();
  m_lastCut.clear();
  NoteCut(m_lastCut, "user data header", headerHex.size(), kMaxHeaderHex, "hexadecimal digits");
  NoteCut(m_lastCut, "user data", dataHex.size(), kMaxDataHex, "hexadecimal digits");
  std::string reply;
  m_proxy.MakeHTTPRequest(
      kSendPage,
      DataForm(username, password, to, from, headerHex, dataHex, userKey, deliveryReport),
      "ID:", true, reply, status);
  if (status == plugins::http::kStatusOk || status == plugins::http::kStatusInvalidNumber)
    plugins::http::ReadRecipientResults(reply, to, status, results);
}

// Returns 0 on failure, which can also be a real balance, so callers must check status. m_lastCut
// is left alone and still describes the last send.
int CSMSGatewayService::GetBalance(const std::string& username, const std::string& password,
                                   int& status) {
  std::string reply;
  const std::string value = m_proxy.MakeHTTPRequest(kBalancePage, BalanceForm(username, password),
                                                    "BALANCE:", false, reply, status);
  if (status != plugins::http::kStatusOk) return 0;
  // Reads up to the first character that is not part of the number, and gives 0 when there are no
  // digits.
  const long balance = std::strtol(value.c_str(), nullptr, 10);
  // Where long has 64 bits the value may not fit an int, so it is limited before the cast:
  // 3000000000 becomes 2147483647.
  return balance > INT32_MAX   ? INT32_MAX
         : balance < INT32_MIN ? INT32_MIN
                               : static_cast<int>(balance);
}
