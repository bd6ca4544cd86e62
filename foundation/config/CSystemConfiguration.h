#pragma once
// The server's whole configuration: the client root values, the server's own root values, the
// eight handset slots and the two message-log directions. The engine loads it at start and on
// refresh; other threads only read it.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "foundation/config/CConfigVelumoClientOnly.h"
#include "foundation/config/CConfigVelumoLogging.h"
#include "foundation/config/CConfigVelumoTransport.h"

class CSystemConfiguration : public CConfigVelumoClientOnly {
 public:
  static constexpr int32_t kHandsetCount = 8;
  // What NumberProcessingExpr means when it is not stored: national numbers with a leading 0
  // become international ones with 44, the rule itself switched off.
  static constexpr const char* kDefaultNumberProcessingExpr = "0,0*,44*";

  explicit CSystemConfiguration(std::string& ownerErrorText);

  // The client values, the root values (a script flag stays on only with its script text),
  // slots 1 to 8, then directions 0 and 1. The product key stays open. A client value that
  // fails (a missing one without a default) or a part that fails does not stop the others from
  // being read; the first failure is passed on at the end. When the product key cannot be
  // opened, nothing is read. Each root value that cannot be read (a script or proxy URL that
  // cannot be decrypted, a text too long for the buffer) takes its default on its own, is named
  // in an event-log warning, and is no failure of Load: the other values read as stored. The
  // script and proxy URLs are answered with their user part in clear
  // (CConfigReg::UnprotectUrlParameter).
  void Load() override;

  // Slot 1 to 8 / direction 0 or 1; callers check the range. Out of range: E_INVALIDARG.
  CConfigVelumoTransport& GetTransportConfiguration(int32_t n);
  CConfigVelumoLogging& GetLoggingConfiguration(int32_t direction);

  bool IsIncomingSMSScriptEnabled() const { return m_bUseIncomingSMSScript; }
  const std::string& GetIncomingSMSScript() const { return m_sIncomingSMSScript; }
  bool IsNotificationScriptEnabled() const { return m_bUseNotificationScript; }
  const std::string& GetNotificationScript() const { return m_sNotificationScript; }
  const std::string& GetHTTPProxyAddress() const { return m_sHTTPProxyAddress; }
  int32_t GetMaxSendRetries() const { return m_nMaxSendRetries; }
  bool UseDeliveryReports() const { return m_bUseDeliveryReports; }
  bool GenDeliveryReports() const { return m_bGenDeliveryReports; }
  bool GenFailureReports() const { return m_bGenFailureReports; }
  bool GenSentNotifications() const { return m_bGenSentNotifications; }
  bool GenSendFailureNotifications() const { return m_bGenSendFailureNotifications; }
  std::string GetNumberProcessingExpr() const { return m_sNumberProcessingExpr; }
  bool IsGSMCharConversionDisabled() const { return m_bDisableGSMCharConversion; }

  // The ProgID value of Transports\<name> below the open product key. Without proxy mode a
  // missing key is created when writable; a missing value fails with "Could not open ProgID
  // string value". The key is closed on success and failure.
  std::string GetTransportProgID(const std::string& name);

  // The console's writers. SetNumberProcessingExpr changes only this object;
  // SaveNumberProcessingExpr writes it as the root value NumberProcessingExpr.
  void SetNumberProcessingExpr(const std::string& expression);
  void SaveNumberProcessingExpr();
  // The Transports key below the open product key, for reading; HRESULT_FROM_WIN32 of the
  // registry's error and "Could not open transport key" when it is missing or unreadable. The
  // caller closes it (CloseKeyHandle).
  HKEY OpenTransportsKey();
  // Appends the installed transport types (the sub-keys of Transports) to names.
  void GetTransportNames(std::vector<std::string>& names);

 private:
  // The server's own values below the product key, each on its own (ReadOwnValue).
  void LoadRootValues();
  // Runs `read`; when it fails, `fallBack` sets the value's default and an event-log warning
  // names the value and why. A broker's request to read from the store instead passes on.
  void ReadOwnValue(const char* name, const std::function<void()>& read,
                    const std::function<void()>& fallBack);

  std::array<std::unique_ptr<CConfigVelumoTransport>, kHandsetCount> m_transports;
  std::array<std::unique_ptr<CConfigVelumoLogging>, 2> m_logging;

  bool m_bUseIncomingSMSScript = false;
  std::string m_sIncomingSMSScript;
  bool m_bUseNotificationScript = false;
  std::string m_sNotificationScript;
  std::string m_sHTTPProxyAddress;
  int32_t m_nMaxSendRetries = 5;
  bool m_bDisableGSMCharConversion = false;
  bool m_bUseDeliveryReports = false;
  bool m_bGenDeliveryReports = false;
  bool m_bGenFailureReports = false;
  bool m_bGenSentNotifications = false;
  bool m_bGenSendFailureNotifications = false;
  std::string m_sNumberProcessingExpr = kDefaultNumberProcessingExpr;
};
