#pragma once
// One private bus for a whole GoogleTest program. Linking the object library
// velumo_testbus_env registers it; a test program may also add it itself:
//   testing::AddGlobalTestEnvironment(new tools::testbus::BusEnvironment);

#include <gtest/gtest.h>

#include "tools/testbus/PrivateBus.h"

namespace tools::testbus {

class BusEnvironment : public testing::Environment {
 public:
  void SetUp() override { m_bus.Start(); }
  void TearDown() override { m_bus.Stop(); }

 private:
  PrivateBus m_bus;
};

}  // namespace tools::testbus
