// velumo-modemsim: a simulated GSM modem on a pseudo-terminal. Prints the device path on the
// first line of its output, then one "CMGS <reference> <pdu-or-number:text>" line per message
// it accepts; ends on SIGINT or SIGTERM and then writes the transcript when asked.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/modemsim/PtyModem.h"
#include "tools/modemsim/StdinDeliveries.h"

namespace {

const char kUsage[] =
    "usage: velumo-modemsim [options]\n"
    "  --manufacturer TEXT     AT+CGMI answer (default Nokia; WAVECOM MODEM for that profile)\n"
    "  --pin DIGITS            the SIM wants this PIN\n"
    "  --pin-attempts N        wrong PINs before the SIM wants its PUK (default 3)\n"
    "  --no-sim                no SIM inserted\n"
    "  --storages SM,ME,SR     storages AT+CPMS accepts (the first is selected)\n"
    "  --status-reports STORE  storage for status reports (default: the receive storage)\n"
    "  --csq RSSI,BER          AT+CSQ answer (default 17,99)\n"
    "  --deliver STORE:HEX     a received message stored at the start (repeatable)\n"
    "  --inject LINE           a delivery at the start, as on standard input (repeatable)\n"
    "Standard input takes one delivery per line while it runs:\n"
    "  text STORE NUMBER TEXT | unicode STORE NUMBER TEXT | report STORE REFERENCE STATUS\n"
    "  --no-echo | --wrong-echo\n"
    "  --fail PREFIX=REPLY     answer commands beginning with PREFIX with REPLY (repeatable)\n"
    "  --message-delay MS      answer each message body after MS milliseconds\n"
    "  --transcript FILE       write the transcript there on exit\n"
    "  --transcript-times      begin each transcript line with its time (seconds)\n";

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
  ModemConfig config;
  std::vector<std::pair<std::string, std::string>> deliveries;
  std::vector<std::pair<std::string, std::string>> failures;
  std::vector<std::string> injections;
  EchoFault echo = EchoFault::None;
  std::string transcriptFile;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << option << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (option == "--manufacturer") {
      config.manufacturer = value();
    } else if (option == "--pin") {
      config.simPin = value();
    } else if (option == "--pin-attempts") {
      config.pinAttempts = std::atoi(value().c_str());
    } else if (option == "--no-sim") {
      config.simInserted = false;
    } else if (option == "--storages") {
      config.storages = SplitAt(value(), ',');
    } else if (option == "--status-reports") {
      config.statusReportStorage = value();
    } else if (option == "--csq") {
      auto parts = SplitAt(value(), ',');
      if (parts.size() != 2) {
        std::cerr << "--csq needs RSSI,BER\n";
        return 2;
      }
      config.rssi = std::atoi(parts[0].c_str());
      config.ber = std::atoi(parts[1].c_str());
    } else if (option == "--deliver") {
      std::string v = value();
      auto colon = v.find(':');
      if (colon == std::string::npos) {
        std::cerr << "--deliver needs STORE:HEX\n";
        return 2;
      }
      deliveries.emplace_back(v.substr(0, colon), v.substr(colon + 1));
    } else if (option == "--inject") {
      injections.push_back(value());
    } else if (option == "--no-echo") {
      echo = EchoFault::NoEcho;
    } else if (option == "--wrong-echo") {
      echo = EchoFault::WrongEcho;
    } else if (option == "--fail") {
      std::string v = value();
      auto equals = v.find('=');
      failures.emplace_back(v.substr(0, equals),
                            equals == std::string::npos ? "ERROR" : v.substr(equals + 1));
    } else if (option == "--message-delay") {
      std::string v = value();
      char* end = nullptr;
      long ms = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || ms < 0 || ms > 3600000) {
        std::cerr << "--message-delay needs milliseconds (0 to 3600000)\n";
        return 2;
      }
      config.messageDelayMs = static_cast<uint32_t>(ms);
    } else if (option == "--transcript") {
      transcriptFile = value();
    } else if (option == "--transcript-times") {
      config.transcriptTimes = true;
    } else {
      std::cerr << (option == "--help" ? "" : "unknown option " + option + "\n") << kUsage;
      return option == "--help" ? 0 : 2;
    }
  }

  // The signals end the program through sigtimedwait below, not through a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  PtyModem sim(config);
  sim.With([&](Modem& m) {
    m.SetEchoFault(echo);
    for (const auto& [prefix, reply] : failures) m.FailCommand(prefix, reply);
    for (const auto& [storage, hex] : deliveries) {
      if (m.StoreMessage(storage, hex) == 0) {
        std::cerr << "cannot store a message in " << storage << "\n";
      }
    }
  });
  for (const std::string& line : injections) RunDelivery(sim, line);
  std::cout << sim.DevicePath() << std::endl;
  StdinDeliveries stdinDeliveries(sim);

  size_t reported = 0;
  timespec tick{0, 200 * 1000 * 1000};
  while (sigtimedwait(&signals, nullptr, &tick) < 0) {
    stdinDeliveries.Poll();
    auto submissions = sim.Submissions();
    for (; reported < submissions.size(); ++reported) {
      const Submission& s = submissions[reported];
      std::cout << "CMGS " << s.reference << " "
                << (s.pduHex.empty() ? s.number + ":" + s.text : s.pduHex) << std::endl;
    }
  }
  if (!transcriptFile.empty()) std::ofstream(transcriptFile) << sim.Transcript();
  return 0;
}
