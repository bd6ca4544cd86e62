#pragma once
// The values of one handset slot (1 to 8), key Handsets\<n> below the product key.

#include <string>

#include "foundation/config/CConfigVelumo.h"

class CConfigVelumoTransport : public CConfigVelumo {
 public:
  explicit CConfigVelumoTransport(std::string& ownerErrorText);

  // The transport types of the server's built-in AT transport: "Handset" and "GSM Modem".
  static bool IsATType(const std::string& typeName) {
    return typeName == "Handset" || typeName == "GSM Modem";
  }

  // CConfigVelumo::Load, OpenHandsetKey(n), the values with their defaults, then the optional
  // pair EnableLogging/LogFilePath (either missing: trace log off, path empty). Afterwards, and
  // on any failure, the handset key and the product key are closed.
  virtual void Load(int32_t n);
  // Writes slot n: Enabled, Incoming, Outgoing, Transport, CommPort; CommSettings, PIN
  // (protected), ExtraResetCommands, SMSCNumber, each deleted when empty; MaxConcatMsgs,
  // EnableLogging, LogFilePath. No other value of the slot is touched; deleting a value that
  // is already gone is no error, any other failed delete raises "Could not delete <name>
  // string value". Both keys are closed afterwards, also on failure (which is passed on).
  virtual void Save(int32_t n);

  // The values Save writes.
  void SetEnabled(bool value) { m_bEnabled = value; }
  void SetIncoming(bool value) { m_bIncoming = value; }
  void SetOutgoing(bool value) { m_bOutgoing = value; }
  void SetTransport(const std::string& value) { m_sTransport = value; }
  void SetCommPort(const std::string& value) { m_sCommPort = value; }
  void SetCommSettings(const std::string& value) { m_sCommSettings = value; }
  void SetPIN(const std::string& value) { m_sPIN = value; }
  void SetExtraResetCommands(const std::string& value) { m_sExtraResetCommands = value; }
  void SetSMSCNumber(const std::string& value) { m_sSMSCNumber = value; }
  void SetMaxConcatMsgs(int32_t value) { m_nMaxConcatMsgs = value; }
  void SetLoggingEnabled(bool value) { m_bEnableLogging = value; }
  void SetLogFilePath(const std::string& value) { m_sLogFilePath = value; }

  bool IsEnabled() const { return m_bEnabled; }
  bool IsIncoming() const { return m_bIncoming; }
  bool IsOutgoing() const { return m_bOutgoing; }
  const std::string& GetTransport() const { return m_sTransport; }
  int32_t GetReconnectDelayAfterError() const { return m_nReconnectDelayAfterError; }
  // False when the slot stores no ReconnectDelayAfterError (the 0 above is then a default).
  bool IsReconnectDelayAfterErrorStored() const { return m_bReconnectDelayAfterErrorStored; }
  const std::string& GetCommPort() const { return m_sCommPort; }
  const std::string& GetCommSettings() const { return m_sCommSettings; }
  const std::string& GetPreferredMsgStorage() const { return m_sPreferredMsgStorage; }
  // Digits only (never write it to a log).
  const std::string& GetPIN() const { return m_sPIN; }
  const std::string& GetExtraResetCommands() const { return m_sExtraResetCommands; }
  const std::string& GetReadMessageStores() const { return m_sReadMessageStores; }
  int32_t GetMaxConcatMsgs() const { return m_nMaxConcatMsgs; }
  // Digits only.
  const std::string& GetSMSCNumber() const { return m_sSMSCNumber; }
  int32_t GetSendSMSMode() const { return m_nSendSMSMode; }
  bool GetSignalStrength() const { return m_bGetSignalStrength; }
  int32_t GetDefaultTOA() const { return m_nDefaultTOA; }
  bool GetCheckEcho() const { return m_bCheckEcho; }
  bool IsLoggingEnabled() const { return m_bEnableLogging; }
  const std::string& GetLogFilePath() const { return m_sLogFilePath; }

 private:
  using CConfigVelumo::Load;

  bool m_bEnabled = false;
  bool m_bIncoming = false;
  bool m_bOutgoing = false;
  std::string m_sTransport;
  int32_t m_nReconnectDelayAfterError = 0;
  bool m_bReconnectDelayAfterErrorStored = false;
  std::string m_sCommPort;
  std::string m_sCommSettings;
  std::string m_sPreferredMsgStorage;
  std::string m_sPIN;
  std::string m_sExtraResetCommands;
  std::string m_sReadMessageStores;
  int32_t m_nMaxConcatMsgs = 1;
  std::string m_sSMSCNumber;
  int32_t m_nSendSMSMode = 1;
  bool m_bGetSignalStrength = true;
  int32_t m_nDefaultTOA = 145;
  bool m_bCheckEcho = true;
  bool m_bEnableLogging = false;
  std::string m_sLogFilePath;
};
