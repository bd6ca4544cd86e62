// A stand-in for a server on the private bus, for tests of its clients: while alive it owns the
// bus name and serves, at the object path and under the contract given, the objects that `make`
// returns (one per client), on a loop thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/ExportedObject.h"
#include "tools/testbus/LoopThread.h"

namespace tools::testbus {

class ServedStandIn {
 public:
  using Make = std::function<std::shared_ptr<platform::ipc::ServedObject>()>;

  ServedStandIn(std::string busName, const std::string& objectPath, std::string_view contractXml,
                const std::string& interfaceName, Make make)
      : m_busName(std::move(busName)) {
    m_loop.Run([&, make = std::move(make)] {
      ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(m_connection).Ok());
      ASSERT_TRUE(m_connection->RequestName(m_busName).Ok());
      std::shared_ptr<const platform::ipc::Contract> contract;
      ASSERT_TRUE(platform::ipc::Contract::Parse(contractXml, interfaceName, contract).Ok());
      m_object = std::make_unique<platform::ipc::ExportedObject>(
          m_connection, objectPath, contract,
          [make](const platform::ipc::CallContext&) { return make(); });
      ASSERT_TRUE(m_object->Register().Ok());
    });
  }
  ~ServedStandIn() {
    m_loop.Run([this] {
      m_object.reset();
      if (m_connection) (void)m_connection->ReleaseName(m_busName);
      m_connection.reset();
    });
  }
  ServedStandIn(const ServedStandIn&) = delete;
  ServedStandIn& operator=(const ServedStandIn&) = delete;

 private:
  const std::string m_busName;
  tools::testbus::LoopThread m_loop;
  std::shared_ptr<platform::ipc::Connection> m_connection;
  std::unique_ptr<platform::ipc::ExportedObject> m_object;
};

}  // namespace tools::testbus
