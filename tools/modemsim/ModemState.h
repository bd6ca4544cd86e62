#pragma once
// The inside of the simulated modem, shared by its dialogue (Modem.cpp) and its SMS commands
// (ModemSms.cpp). Not part of the simulator's public view.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/modemsim/DataPeer.h"
#include "tools/modemsim/DeliverPdu.h"
#include "tools/modemsim/Modem.h"

namespace tools::modemsim {

// The outcome of one command: intermediate lines and, when it failed, the final result.
struct CommandResult {
  std::vector<std::string> lines;
  std::string error;  // empty: success
  bool prompt = false;
  bool silent = false;  // no final result at all
};

// Command arguments split at commas outside double quotes, quotes removed, blanks trimmed.
std::vector<std::string> SplitArguments(const std::string& text);
std::string Upper(std::string text);

struct Modem::State {
  enum class Sim { Absent, NeedPin, NeedPuk, Ready };
  enum class Mode { Command, Prompt, Data };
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
  // The answer as the result format (ATV) has it.
  std::string Format(const CommandResult& result) const;
  void ResetSettings();
  std::string CmeError(int code) const;

  // Start-up, character set, network and clock commands (ModemStartup.cpp); none when the
  // command is not one of them.
  std::optional<CommandResult> RunStartup(const std::string& name, char form,
                                          const std::vector<std::string>& args);
  CommandResult Registration(const std::string& name, char form,
                             const std::vector<std::string>& args);
  CommandResult Operator(char form, const std::vector<std::string>& args);
  CommandResult Clock(char form, const std::vector<std::string>& args);
  int RegistrationStatus() const;

  // SMS commands and storages (ModemSms.cpp).
  CommandResult SimGate() const;
  CommandResult Storage(char form, const std::vector<std::string>& args);
  CommandResult SendMessage(char form, const std::vector<std::string>& args);
  CommandResult List(char form, const std::vector<std::string>& args);
  CommandResult Read(const std::vector<std::string>& args);
  CommandResult Delete(const std::vector<std::string>& args);
  CommandResult Write(char form, const std::vector<std::string>& args);
  CommandResult SendStored(char form, const std::vector<std::string>& args);
  void SubmitBody();
  void WriteBody(const std::string& text);
  // `announce`: +CMTI when AT+CNMI asked (received messages, not written ones).
  int Store(const std::string& storage, std::string pduHex, int status, bool announce = true);
  void StoreStatusReport(const std::string& submitTpdu, int reference);
  // The service centre and clock that network deliveries carry (ModemDeliver.cpp).
  DeliverSettings NetworkSettings() const;

  // Data calls (ModemDial.cpp).
  CommandResult Dial(const std::string& number);
  CommandResult HangUpCall();
  // Takes bytes in data mode; answers how many it used (the rest follows the escape).
  size_t DataInput(std::string_view bytes);
  void PeerOutput();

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
  int pendingLength = 0;      // PDU mode: the TPDU length announced by AT+CMGS or AT+CMGW
  bool pendingWrite = false;  // the prompt's body goes to storage (AT+CMGW), not out
  int pendingStatus = 2;      // AT+CMGW: the status the message is stored with
  std::string pendingNumber;  // text mode: the destination
  int nextReference;
  int nextConcatReference = 0x40;  // of delivered long texts
  std::vector<Submission> submissions;
  EchoFault echoFault = EchoFault::None;
  bool silent = false;
  std::vector<Rule> rules;
  std::string garbage;
  std::string output;
  // The answer to a message body while the message delay runs, and when it is due.
  std::string held;
  std::optional<uint64_t> heldDue;
  uint64_t now = 0;
  struct Exchange {
    char direction;  // '<' received, '>' sent
    uint64_t time;
    std::string bytes;
  };
  std::vector<Exchange> transcript;
  std::vector<std::string> commandLines;
  // Settings of the start-up commands.
  bool verbose = true;       // ATV: verbose (1) or numeric (0) result codes
  int cfun = 1;              // AT+CFUN: 1 full, 0 minimum, 4 radio off
  std::string cscs = "IRA";  // AT+CSCS
  int creg = 0;              // AT+CREG / AT+CGREG: result code presentation
  int cgreg = 0;
  int copsFormat = 0;  // AT+COPS: 0 long, 1 short, 2 numeric operator name
  int csms = 0;        // AT+CSMS: message service
  int csmp[4] = {17, 167, 0, 0};
  int csdh = 0;
  std::string clock;  // AT+CCLK: YYMMDDhhmmss
  int clockZone = 0;  // quarters of an hour
  // Data calls.
  std::string dialResult;  // ATD's answer; empty: CONNECT with a peer, else NO CARRIER
  std::shared_ptr<DataPeer> dataPeer;
  bool callUp = false;
  bool enterData = false;  // data mode starts after the CONNECT just sent
};

}  // namespace tools::modemsim
