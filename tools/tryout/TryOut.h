#pragma once
// The try-out of a build tree: a folder of its own (VELUMO_HOME) set up as the packages set up
// a machine, for the programs of one build (its bin/ and lib/ folders), so that on the private
// bus the consoles reach VelumoServer, VelumoEmail and VelumoCoreServices of that build, which
// the bus starts on a client's first call, as it starts the installed ones without systemd.
//
// Prepare, with the private bus running and VELUMO_HOME set:
// - the first configuration values, each only when missing (InstalledPath is the bin folder);
// - each service program and the client library's classes registered (-RegServer), which writes
//   the bus activation files into the folder, naming the build's programs;
// - the transport plug-ins copied into the folder's plug-in folder and registered; modules load
//   only from a folder that root owns, so only when run as root, and only when the folder's
//   path is root's all the way up (otherwise a note says so and the transports cannot be used);
// - a simulated GSM modem on a pseudo-terminal, for as long as this object lives, reached by a
//   link of the same name at every run (ModemLink()); slot 1's port is set to it when no port
//   was stored there yet.
// Whatever cannot be done is a note (Notes()), never a failure: the programs then show what is
// missing themselves.
//
// EndServers (also at the end of the object) ends the service programs that the bus started
// for the try-out, before the bus and the modem go, so that none runs on from a removed folder.
//
// Threads: one thread.

#include <memory>
#include <string>
#include <vector>

namespace tools::modemsim {
class PtyModem;
}

namespace tools::tryout {

class TryOut {
 public:
  // binDir: the build's bin folder; its lib folder is beside it.
  explicit TryOut(std::string binDir);
  ~TryOut();
  TryOut(const TryOut&) = delete;
  TryOut& operator=(const TryOut&) = delete;

  void Prepare();
  // SIGTERM to each service program that owns its bus name, then at most 20 s for each to end.
  void EndServers();

  // The simulated modem's stable name: <VELUMO_HOME>/serial/simulated-modem.
  std::string ModemLink() const;
  // The modem, once prepared (null before, or when no pseudo-terminal could be had).
  tools::modemsim::PtyModem* Modem() const { return m_modem.get(); }
  // What was set up, and what could not be, one sentence each.
  const std::vector<std::string>& Notes() const { return m_notes; }

 private:
  void WriteFirstValues();
  void RegisterPrograms();
  void InstallPlugins();
  void StartModem();
  // Runs a program of the bin folder to its end; false (and a note) when it failed.
  bool Run(const std::vector<std::string>& argv);

  std::string m_binDir;
  std::string m_libDir;
  std::unique_ptr<tools::modemsim::PtyModem> m_modem;
  std::vector<std::string> m_notes;
};

// The bin folder of the running program (the folder of /proc/self/exe).
std::string OwnBinDir();

}  // namespace tools::tryout
