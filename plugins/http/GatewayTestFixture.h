#pragma once
// For the gateway tests: a primary and a backup fake gateway, the process-wide fail-over state
// forgotten and its clock in the test's hand, and the event log captured.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/eventlog/testing/EventLogCapture.h"
#include "plugins/http/GatewayFailover.h"
#include "tools/fakegateway/FakeGateway.h"

namespace plugins::http::testing {

class GatewayFixture : public ::testing::Test {
 protected:
  GatewayFixture() {
    GatewayFailover::Process().Reset();
    GatewayFailover::Process().SetClock([this] { return m_now.load(); });
  }
  ~GatewayFixture() override {
    GatewayFailover::Process().SetClock({});
    GatewayFailover::Process().Reset();
  }
  void Advance(uint32_t milliseconds) { m_now += milliseconds; }
  // Forms received per gateway, paths stripped.
  static size_t Count(tools::fakegateway::FakeGateway& gateway) {
    return gateway.Requests().size();
  }

  std::atomic<uint32_t> m_now{0xFFFF0000u};  // the counter wraps during the tests
  platform::eventlog::testing::EventLogCapture m_events;
  tools::fakegateway::FakeGateway m_primary;
  tools::fakegateway::FakeGateway m_backup;
};

}  // namespace plugins::http::testing
