/*
 * Runs the gateway script as a child process and steers it over HTTP. The constructor starts the
 * script and reads the port it reports; the address, and with it each control request, is built
 * from that port.
 */
#include "tools/fakegateway/FakeGateway.h"

#include <stdexcept>

#include "foundation/util/StringUtils.h"

namespace tools::fakegateway {

std::string FakeGateway::ScriptPath() {
  return VELUMO_SOURCE_DIR "/tools/fakegateway/velumo-fakegateway.py";
}

FakeGateway::FakeGateway(const Account& account) : m_control({5000, 10000}) {
  m_process = std::make_unique<testpeers::ChildProcess>(std::vector<std::string>{
      "/usr/bin/python3", ScriptPath(), "--user", account.user, "--password", account.password,
      "--balance", std::to_string(account.balance)});
  // The port is known only from the child's first line, so construction waits for it; a line
  // without the prefix ends in an exception.
  const std::string ready = m_process->ReadLine(20000);
  if (!ready.starts_with("READY ")) throw std::runtime_error("the fake gateway did not start");
  // The prefix is six characters long, so "READY 8080" leaves "8080".
  m_port = static_cast<uint16_t>(std::stoi(ready.substr(6)));
  m_control.SetProxyUsernameAndPassword(false, false, "", "", "");
}

FakeGateway::~FakeGateway() = default;

std::string FakeGateway::Address() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string FakeGateway::Control(const std::string& page, const std::string& body) {
  return m_control.HTTPPost(Address() + "/control/" + page, body);
}

void FakeGateway::SetMode(const std::string& outcome) { Control("mode", outcome); }
void FakeGateway::Next(const std::string& outcome) { Control("next", outcome); }
void FakeGateway::Reset() { Control("reset", ""); }

std::vector<std::string> FakeGateway::Requests() {
  std::vector<std::string> lines;
  SplitString(m_control.HTTPGet(Address() + "/control/requests"), "\n", lines);
  return lines;
}

}  // namespace tools::fakegateway
