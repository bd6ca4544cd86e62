#pragma once
// The device profile: the reset commands and the message stores that suit the make of device
// found on the port, chosen from its identification text.
//
//   profile   chosen when the identification     reset commands             message stores
//   Wavecom   contains "wavecom" (any case)      AT&F, AT+CNMI=0,0,0,2,0    "SR", DEFAULT("SM","SM")
//   Default   anything else; a new object         AT&F                       none
//
// List formats ('~' separates; empty pieces are skipped): reset commands alternate a command
// line and the pause after it in milliseconds ("AT&F~0~AT+CNMI=0,0,0,2,0~0"); a list without
// '~' is split at ',' instead; a last command without its pause is ignored. Message stores
// are AT+CPMS arguments or "DEFAULT(" + argument + ")".
//
// Copyable; used by one thread.

#include <string>
#include <utility>
#include <vector>

class CLogFile;

class CATDeviceSettings {
 public:
  CATDeviceSettings();
  virtual ~CATDeviceSettings();
  CATDeviceSettings(const CATDeviceSettings&) = default;
  CATDeviceSettings& operator=(const CATDeviceSettings&) = default;

  // Traces "Device: " + the text and the profile chosen, and takes that profile.
  void SelectProfile(const std::string& identification);
  std::string GetResetCommands() const { return m_resetCommands; }
  std::string GetMessageStores() const { return m_messageStores; }
  void SetLogFile(CLogFile* log) { m_log = log; }
  // Writes "TR: " + text to the log when one is attached.
  void Trace(const std::string& text) const;

  // The command and pause pairs of a reset-command list; a pause that is no number is 0.
  static std::vector<std::pair<std::string, int>> SplitResetCommands(const std::string& list);

 private:
  std::string m_resetCommands;
  std::string m_messageStores;
  CLogFile* m_log = nullptr;
};
