// velumo-modemsim: a simulated GSM modem on a pseudo-terminal. Prints the device path on the
// first line of its output, then one "CMGS <reference> <pdu-or-number:text>" line per message
// it accepts; ends on SIGINT or SIGTERM and then writes the transcript when asked.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "platform/process/NumericOption.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/modemsim/StdinDeliveries.h"

namespace {

const char kUsage[] =
    "usage: velumo-modemsim [options]\n"
    "  --manufacturer TEXT     AT+CGMI answer (default Nokia; WAVECOM MODEM for that profile)\n"
    "  --pin DIGITS            the SIM wants this PIN\n"
    "  --pin-attempts N        wrong PINs before the SIM wants its PUK (0 to 99, default 3)\n"
    "  --no-sim                no SIM inserted\n"
    "  --storages SM,ME,SR     storages AT+CPMS accepts (the first is selected)\n"
    "  --status-reports STORE  storage for status reports (default: the receive storage)\n"
    "  --csq RSSI,BER          AT+CSQ answer, each 0 to 99 (default 17,99)\n"
    "  --deliver STORE:HEX     a received message stored at the start (repeatable)\n"
    "  --inject LINE           a delivery at the start, as on standard input (repeatable)\n"
    "Standard input takes one delivery per line while it runs:\n"
    "  text STORE NUMBER TEXT | unicode STORE NUMBER TEXT | report STORE REFERENCE STATUS\n"
    "  --no-echo | --wrong-echo\n"
    "  --fail PREFIX=REPLY     answer commands beginning with PREFIX with REPLY (repeatable)\n"
    "  --message-delay MS      answer each message body after MS milliseconds (0 to 3600000)\n"
    "  --transcript FILE       write the transcript there on exit\n"
    "  --transcript-times      begin each transcript line with its time (seconds)\n";

// The command line is refused: what is wrong and the usage on standard error, exit code 2.
int Refuse(const std::string& what) {
  std::cerr << "velumo-modemsim: " << what << "\n" << kUsage;
  return 2;
}

// Splits at the separator and drops empty parts: "SM,,ME" gives SM and ME, and an empty text gives
// no parts. The loop runs one step past the last character, so that the final part is closed as
// well.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tools::modemsim;
  // Recognized just as the sole argument; next to others it is refused as an unknown option.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << kUsage;
    return 0;
  }
  ModemConfig config;
  std::vector<std::pair<std::string, std::string>> deliveries;
  std::vector<std::pair<std::string, std::string>> failures;
  std::vector<std::string> injections;
  // A single setting, so the later of --no-echo and --wrong-echo wins.
  EchoFault echo = EchoFault::None;
  std::string transcriptFile;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Takes the next argument and moves i past it, so that the loop doesn't read it as an option.
    // A lambda can't return from main, hence std::exit.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(Refuse(option + " needs a value"));
      return argv[++i];
    };
    // A number of the option's value (or of one of its parts), all digits and in its range.
    auto number = [&](const std::string& text, long long low, long long high) {
      const std::optional<long long> read = platform::process::ReadNumber(text, low, high);
      if (!read) std::exit(Refuse(platform::process::NotANumberIn(option, text, low, high)));
      return static_cast<int>(*read);
    };
    if (option == "--manufacturer") {
      config.manufacturer = value();
    } else if (option == "--pin") {
      config.simPin = value();
    } else if (option == "--pin-attempts") {
      config.pinAttempts = number(value(), 0, 99);
    } else if (option == "--no-sim") {
      config.simInserted = false;
    } else if (option == "--storages") {
      config.storages = SplitAt(value(), ',');
    } else if (option == "--status-reports") {
      config.statusReportStorage = value();
    } else if (option == "--csq") {
      const std::string v = value();
      // "23,0" splits at index 2 into 23 and 0; a second comma would land in the BER part and be
      // refused there as not a number.
      const size_t comma = v.find(',');
      if (comma == std::string::npos) return Refuse("--csq needs RSSI,BER, not \"" + v + "\"");
      config.rssi = number(v.substr(0, comma), 0, 99);
      config.ber = number(v.substr(comma + 1), 0, 99);
    } else if (option == "--deliver") {
      std::string v = value();
      // The first colon splits: "SM:0791" is storage SM and hex digits 0791.
      auto colon = v.find(':');
      if (colon == std::string::npos) return Refuse("--deliver needs STORE:HEX, not \"" + v + "\"");
      deliveries.emplace_back(v.substr(0, colon), v.substr(colon + 1));
    } else if (option == "--inject") {
      injections.push_back(value());
    } else if (option == "--no-echo") {
      echo = EchoFault::NoEcho;
    } else if (option == "--wrong-echo") {
      echo = EchoFault::WrongEcho;
    } else if (option == "--fail") {
      std::string v = value();
      // The first '=' ends the prefix, so a prefix can't contain one. Without any, find gives
      // npos, substr takes the whole value as the prefix and the reply is ERROR.
      auto equals = v.find('=');
      failures.emplace_back(v.substr(0, equals),
                            equals == std::string::npos ? "ERROR" : v.substr(equals + 1));
    } else if (option == "--message-delay") {
      config.messageDelayMs = static_cast<uint32_t>(number(value(), 0, 3600000));
    } else if (option == "--transcript") {
      transcriptFile = value();
    } else if (option == "--transcript-times") {
      config.transcriptTimes = true;
    } else {
      return Refuse("unknown option " + option);
    }
  }

  // The signals end the program through sigtimedwait below, not through a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before PtyModem starts its thread, which inherits the mask. A thread with the signals
  // unblocked could receive one, and the default action would end the process before the
  // transcript is written.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  PtyModem sim(config);
  // Faults and stored messages are in place before the device path is printed, so a client that
  // waits for that line meets the modem fully set up. A message that can't be stored is reported
  // and the run goes on.
  sim.With([&](Modem& m) {
    m.SetEchoFault(echo);
    for (const auto& [prefix, reply] : failures) m.FailCommand(prefix, reply);
    for (const auto& [storage, hex] : deliveries) {
      if (m.StoreMessage(storage, hex) == 0) {
        std::cerr << "cannot store a message in " << storage << "\n";
      }
    }
  });
  // Kept outside the block above, because RunDelivery calls With itself and a nested call would
  // lock the same mutex twice.
  for (const std::string& line : injections) RunDelivery(sim, line);
  // endl flushes, so a program reading this through a pipe gets the path at once.
  std::cout << sim.DevicePath() << std::endl;
  StdinDeliveries stdinDeliveries(sim);

  // Index of the first submission not printed yet; each round fetches the whole list and prints
  // from there on.
  size_t reported = 0;
  timespec tick{0, 200 * 1000 * 1000};
  // A timeout after 200 ms returns -1 and runs one round; SIGINT or SIGTERM returns its number,
  // which is positive, and ends the loop.
  while (sigtimedwait(&signals, nullptr, &tick) < 0) {
    stdinDeliveries.Poll();
    auto submissions = sim.Submissions();
    for (; reported < submissions.size(); ++reported) {
      const Submission& s = submissions[reported];
      // Without PDU digits the line shows number:text instead.
      std::cout << "CMGS " << s.reference << " "
                << (s.pduHex.empty() ? s.number + ":" + s.text : s.pduHex) << std::endl;
    }
  }
  if (!transcriptFile.empty()) std::ofstream(transcriptFile) << sim.Transcript();
  return 0;
}
