// A client of the e-mail gateway in a process of its own (tests run it as nobody). Each
// argument is one call, its fields separated by '|': a method name, and for TestEmailSettings
// its six arguments. Each call prints one line: <HRESULT as 8 hex digits>|<text>|<error text>,
// with backslash, line feed and '|' escaped as \\, \n and \p.
#include <cstdio>
#include <string>
#include <vector>

#include "emailgw/service/SMSEmailContract.h"
#include "platform/ipc/CallerRights.h"
#include "platform/ipc/Proxy.h"
#include "tools/testbus/CallLine.h"

int main(int argc, char** argv) {
  std::shared_ptr<const platform::ipc::Contract> contract;
  platform::ipc::Status status = platform::ipc::Contract::Parse(
      std::string(emailgw::SMSEmailContractXml()), emailgw::kSMSEmailInterface, contract);
  std::shared_ptr<platform::ipc::Connection> connection;
  if (status.Ok()) status = platform::ipc::Connection::OpenSystemBus(connection);
  if (!status.Ok()) {
    std::printf("%08X||%s\n", static_cast<unsigned>(status.hr),
                tools::testbus::EscapeCallField(status.description).c_str());
    return 1;
  }
  platform::ipc::Proxy proxy(connection, emailgw::kEmailGatewayBusName,
                             emailgw::kSMSEmailObjectPath, contract);
  // As the console's client: a refusal by the bus's policy names the group to join.
  proxy.SetPolicyRefusalText(platform::ipc::UserAccessDeniedText("the e-mail gateway"));
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> f = tools::testbus::SplitCallFields(argv[i]);
    platform::ipc::Args in;
    if (f[0] == "TestEmailSettings") {
      f.resize(7);
      in = {f[1], static_cast<int32_t>(std::stol("0" + f[2])), f[3], f[4], f[5], f[6]};
    }
    platform::ipc::Args out;
    status = proxy.Call(f[0], in, out, 120000);
    std::string text;
    if (status.Ok() && !out.empty()) text = std::get<std::string>(out.at(0));
    std::printf("%08X|%s|%s\n", static_cast<unsigned>(status.hr),
                tools::testbus::EscapeCallField(text).c_str(),
                tools::testbus::EscapeCallField(status.Ok() ? "" : status.description).c_str());
  }
  return 0;
}
