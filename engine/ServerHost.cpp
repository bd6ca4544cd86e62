#include "engine/ServerHost.h"

#include <signal.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "engine/CSMSEngine.h"
#include "engine/SMSEngineAdaptor.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ExportedObject.h"
#include "platform/msgloop/MessageLoop.h"

namespace engine {

namespace {

int Fail(const std::string& step, const platform::ipc::Status& status) {
  std::string text = step + ": " + status.description;
  std::fprintf(stderr, "VelumoServer: %s\n", text.c_str());
  WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, "VelumoServer", text);
  return 1;
}

}  // namespace

int RunVelumoServer(const ServerOptions& options) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto loop = platform::msgloop::MessageLoop::ForCurrentThread();
  std::thread signalWaiter([stopSignals, loop] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    loop->PostQuit(0);
  });
  signalWaiter.detach();

  std::shared_ptr<platform::ipc::Connection> connection;
  platform::ipc::Status status = platform::ipc::Connection::OpenSystemBus(connection);
  if (!status.Ok()) return Fail("Could not connect to the system bus", status);

  std::shared_ptr<const platform::ipc::Contract> contract;
  status = platform::ipc::Contract::Parse(SMSEngineContractXml(), kSMSEngineInterface, contract);
  if (!status.Ok()) return Fail("Invalid engine contract", status);

  auto engine = std::make_unique<CSMSEngine>(options.timings);
  auto adaptor = std::make_shared<SMSEngineAdaptor>(*engine);
  {
    platform::ipc::ExportedObject exported(
        connection, kSMSEngineObjectPath, contract,
        [adaptor](const platform::ipc::CallContext&) { return adaptor; });
    status = exported.Register();
    if (!status.Ok()) return Fail("Could not serve the engine", status);
    status = connection->RequestName(kServerBusName);
    if (!status.Ok()) return Fail(std::string("Could not own ") + kServerBusName, status);

    loop->Run();

    (void)connection->ReleaseName(kServerBusName);
    exported.Unregister();
  }
  adaptor.reset();
  engine.reset();
  connection->Close();
  return 0;
}

}  // namespace engine
