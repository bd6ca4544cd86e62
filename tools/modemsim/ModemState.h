#pragma once
// The inside of the simulated modem, shared by its dialogue (Modem.cpp) and its SMS commands
// (ModemSms.cpp). Not part of the simulator's public view.

#include <map>
#include <string>
#include <vector>

#include "tools/modemsim/Modem.h"

namespace tools::modemsim {

// The outcome of one command: intermediate lines and, when it failed, the final result.
struct CommandResult {
  std::vector<std::string> lines;
  std::string error;  // empty: success
  bool prompt = false;
};

// Command arguments split at commas outside double quotes, quotes removed, blanks trimmed.
std::vector<std::string> SplitArguments(const std::string& text);
std::string Upper(std::string text);

struct Modem::State {
  enum class Sim { Absent, NeedPin, NeedPuk, Ready };
  enum class Mode { Command, Prompt };
  struct Rule {
    std::string prefix;
    std::string reply;
    int times;
  };

  explicit State(ModemConfig c);

  // Dialogue (Modem.cpp).
  void Record(char direction, std::string_view bytes);
  void Send(std::string_view bytes);
  void Echo(char c);
  void CommandByte(char c);
  void PromptByte(char c);
  void RunLine(const std::string& line);
  CommandResult RunCommand(const std::string& command);
  CommandResult RunBasic(char letter, int value);
  CommandResult RunExtended(const std::string& name, char form, const std::string& args);
  CommandResult Pin(char form, const std::vector<std::string>& args);
  void Finish(const CommandResult& result);
  void ResetSettings();
  std::string CmeError(int code) const;

  // SMS commands and storages (ModemSms.cpp).
  CommandResult SimGate() const;
  CommandResult Storage(char form, const std::vector<std::string>& args);
  CommandResult SendMessage(char form, const std::vector<std::string>& args);
  CommandResult List(char form, const std::vector<std::string>& args);
  CommandResult Read(const std::vector<std::string>& args);
  CommandResult Delete(const std::vector<std::string>& args);
  void SubmitBody();
  int Store(const std::string& storage, std::string pduHex, int status);
  void StoreStatusReport(const std::string& submitTpdu, int reference);

  ModemConfig config;
  Sim sim;
  int attemptsLeft;
  std::string pin;
  Mode mode = Mode::Command;
  std::string line;
  std::string body;
  bool lastWasCr = false;
  bool echo = true;
  int cmee = 1;
  int cmgf = 0;
  std::vector<int> cnmi = {0, 0, 0, 0, 0};
  std::string serviceCentre;
  std::string mem[3];
  std::map<std::string, std::map<int, StoredMessage>> storages;
  int pendingLength = 0;       // PDU mode: the TPDU length announced by AT+CMGS
  std::string pendingNumber;   // text mode: the destination
  int nextReference;
  std::vector<Submission> submissions;
  EchoFault echoFault = EchoFault::None;
  bool silent = false;
  std::vector<Rule> rules;
  std::string garbage;
  std::string output;
  std::vector<std::pair<char, std::string>> transcript;
  std::vector<std::string> commandLines;
};

}  // namespace tools::modemsim
