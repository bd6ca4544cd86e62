// velumo-fakesystemd: the stand-in for systemd of the tests, as a program for the demo and the
// examples' test. Serves org.freedesktop.systemd1 on the bus in DBUS_SYSTEM_BUS_ADDRESS with the
// unit folder of the store (VELUMO_HOME moves it); each unit named on the command line is
// written there when missing and reported active. Prints "ready" and runs until SIGTERM/SIGINT.
//   velumo-fakesystemd [UNIT.service ...]
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/service/UnitFile.h"
#include "tools/testbus/FakeServiceManager.h"

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    const std::string unitDir = platform::service::DefaultUnitDir();
    std::filesystem::create_directories(unitDir);
    for (int i = 1; i < argc; ++i) {
      const std::string path = unitDir + "/" + argv[i];
      if (!std::filesystem::exists(path)) std::ofstream(path) << "[Service]\nExecStart=/bin/true\n";
    }
    tools::testbus::FakeServiceManager manager(unitDir);
    for (int i = 1; i < argc; ++i) manager.SetActiveState(argv[i], "active");
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velumo-fakesystemd: %s\n", e.what());
    return 1;
  }
  return 0;
}
