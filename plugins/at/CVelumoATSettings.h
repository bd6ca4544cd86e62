#pragma once
// The settings of one GSM slot (Handsets\<n>) as the AT plug-in keeps them: read and written
// through the slot's configuration class (CConfigVelumoTransport), checked by the plug-in's rules.
// A plain value object: the settings windows validate a copy and assign it when it passes.
//
// Writing touches only Enabled, Incoming, Outgoing, Transport, CommPort, CommSettings, PIN
// (protected), ExtraResetCommands, SMSCNumber, MaxConcatMsgs, EnableLogging and LogFilePath;
// the four optional texts are deleted when empty. Every other value of the slot stays.
//
// Failures: Load and WriteSettings pass on the configuration layer's COM error (for example
// "Insufficent rights to write to the registry"); values written before a failure stay.
// Validation never fails. Threads: one thread at a time.

#include <cstdint>
#include <string>

struct CVelumoATSettings {
  bool enabled = false;
  bool incoming = false;
  bool outgoing = false;
  std::string transport;
  std::string commPort;
  std::string commSettings;  // empty: the transport type's default
  std::string pin;           // a secret: never logged or shown
  std::string extraResetCommands;
  std::string smscNumber;
  int32_t maxConcatMsgs = 1;
  bool enableLogging = false;
  std::string logFilePath;

  // The slot's values with the reader's defaults.
  void Load(int32_t slot);
  void WriteSettings(int32_t slot) const;
  // One line (ending in "\n") per broken rule, in a fixed order; "" when valid.
  std::string ValidateSettings() const;

  // 9600 for "GSM Modem", 19200 for "Handset", 9600 for anything else.
  int GetDefaultBaudRate() const;
  // "baud=<default baud rate> parity=N data=8 stop=1"
  std::string GetDefaultCommSettings() const;
  // CommSettings, or the default when it is empty.
  std::string GetCommSettings() const;
  // Stores "" for the default text, so that the slot follows its type's default.
  void SetCommSettings(const std::string& text);
};
