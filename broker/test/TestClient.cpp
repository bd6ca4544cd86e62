// A client of the broker in a process of its own (tests run it as nobody). Each argument is
// one call, its fields separated by '|':
//   get|<path>|<name>   exists|<path>|<name>   set|<path>|<name>|<value>   delete|<path>|<name>
// and each call prints one line: <HRESULT as 8 hex digits>|<ParameterExists>|<Value>|<error
// text>, with backslash, line feed and '|' escaped as \\, \n and \p.
#include <cstdio>
#include <string>
#include <vector>

#include "broker/client/VelumoCoreProxy.h"
#include "platform/com/ErrorInfo.h"
#include "tools/testbus/CallLine.h"

int main(int argc, char** argv) {
  broker::VelumoCoreProxy proxy;
  HRESULT created = proxy.Create();
  if (FAILED(created)) {
    std::printf("%08X|0||create failed\n", static_cast<unsigned>(created));
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> f = tools::testbus::SplitCallFields(argv[i]);
    f.resize(4);
    int32_t exists = 0;
    std::string value;
    HRESULT hr = E_INVALIDARG;
    if (f[0] == "get")
      hr = proxy.GetConfigurationParameter(f[1], f[2], &exists, &value);
    else if (f[0] == "exists")
      hr = proxy.ConfigurationParameterExists(f[1], f[2], &exists);
    else if (f[0] == "set")
      hr = proxy.SetConfigurationParameter(f[1], f[2], f[3]);
    else if (f[0] == "delete")
      hr = proxy.DeleteConfigurationParameter(f[1], f[2], &exists);
    std::string error;
    if (FAILED(hr))
      if (auto info = platform::com::TakeErrorInfo()) error = info->description;
    std::printf("%08X|%d|%s|%s\n", static_cast<unsigned>(hr), exists,
                tools::testbus::EscapeCallField(value).c_str(),
                tools::testbus::EscapeCallField(error).c_str());
  }
  return 0;
}
