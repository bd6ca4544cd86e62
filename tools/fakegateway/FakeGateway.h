#pragma once
// For tests, benchmarks and the demo: the fake internet SMS gateway (velumo-fakegateway.py)
// as a child process on 127.0.0.1, and its control pages. See the script for the outcomes
// (accept, reject:<NAME>, delay:<s>, raw:<text>, status:<code>, hang, fail, refuse).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/net/CHTTPConnection.h"
#include "tools/testpeers/ChildProcess.h"

namespace tools::fakegateway {

struct Account {
  std::string user = "velumo";
  std::string password = "secret";
  int balance = 250;
};

class FakeGateway {
 public:
  explicit FakeGateway(const Account& account = {});  // throws std::runtime_error
  ~FakeGateway();

  uint16_t Port() const { return m_port; }
  // "http://127.0.0.1:<port>", the base address a slot names.
  std::string Address() const;

  void SetMode(const std::string& outcome);
  // One outcome for the next request only (several queue up).
  void Next(const std::string& outcome);
  void Reset();
  // "<path> <body>" of every form received so far.
  std::vector<std::string> Requests();

  static std::string ScriptPath();

 private:
  std::string Control(const std::string& page, const std::string& body);

  std::unique_ptr<testpeers::ChildProcess> m_process;
  uint16_t m_port = 0;
  CHTTPConnection m_control;
};

}  // namespace tools::fakegateway
