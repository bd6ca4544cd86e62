#pragma once
// Test support: a test on the queue tables of a database peer, made anew from the schema file
// before each test; the servers a test starts leave this process's environment as they found it
// (ServerEnvironment). The parameter is the peer, or a tuple whose first element is.

#include <gtest/gtest.h>

#include <tuple>

#include "engine/queue/testing/QueueTables.h"
#include "engine/queue/testing/ServerEnvironment.h"
#include "platform/db/testing/DbPeers.h"

namespace engine::queue::testing {

template <class Param = platform::db::testing::Peer>
class QueuePeerTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(PeerOf(this->GetParam()));
    RecreateQueueTables(m_peer);
  }

  ServerEnvironment m_environment;
  platform::db::testing::Credentials m_peer;

 private:
  static const platform::db::testing::Peer& PeerOf(const platform::db::testing::Peer& peer) {
    return peer;
  }
  template <class... Rest>
  static const platform::db::testing::Peer& PeerOf(
      const std::tuple<platform::db::testing::Peer, Rest...>& param) {
    return std::get<0>(param);
  }
};

}  // namespace engine::queue::testing
