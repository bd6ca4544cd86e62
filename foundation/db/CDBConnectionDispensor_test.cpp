// A dispensor built on the client configuration takes DSN, user and password from it at every
// opening; one without takes the parameters it is given.
#include "foundation/db/CDBConnectionDispensor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "foundation/config/CConfigVelumoClientOnly.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "platform/crypto/Secret.h"
#include "platform/db/testing/DbPeers.h"
#include "platform/registry/Registry.h"

namespace {

using platform::db::testing::kPeers;
using platform::db::testing::Peer;
namespace reg = platform::registry;

// Gives each test a new directory that serves as VELUMO_HOME and holds the registry store, so
// values written by one test do not reach the next. The suite runs once for each database peer.
class DispensorOnConfiguration : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velumo-dbconf-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array, and
    // it names the directory only after this call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    setenv("VELUMO_HOME", m_dir.c_str(), 1);
    reg::SetStorePath(m_dir + "/registry.db");
    platform::crypto::SetKeyFilePath("");
  }
  void TearDown() override {
    reg::SetStorePath("");
    unsetenv("VELUMO_HOME");
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of
    // TearDown.
    std::filesystem::remove_all(m_dir, ec);
  }
  // The client values as the installer writes them (the password in plain text).
  void WriteClientValues(const std::string& dsn, const platform::db::testing::Credentials& c) {
    std::vector<reg::Change> changes;
    const std::pair<const char*, std::string> values[] = {{"InstalledPath", "/opt/velumo"},
                                                          {"OutgoingQueueEnabled", "1"},
                                                          {"IncomingQueueEnabled", "1"},
                                                          {"DSN", dsn},
                                                          {"Username", c.user},
                                                          {"Password", c.password}};
    for (const auto& [name, data] : values) {
      changes.push_back({reg::Change::Kind::SetValue, HKEY_LOCAL_MACHINE,
                         "SOFTWARE\\Korrinth\\Velumo", name, data});
    }
    // A fatal assertion leaves only this helper, not the test that called it; callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(reg::Apply(changes), ERROR_SUCCESS);
  }

  std::string m_dir;
};

TEST_P(DispensorOnConfiguration, ReadsTheValuesAfreshAtEveryOpening) {
  const auto credentials = platform::db::testing::PeerCredentials(GetParam());
  ASSERT_NO_FATAL_FAILURE(WriteClientValues(credentials.dsn, credentials));
  std::string errorText;
  CConfigVelumoClientOnly config(errorText);
  config.Load();
  CDBConnectionDispensor dispensor(&config);
  dispensor.SetConnectionParameters("VelumoIgnored", "x", "y");  // the configuration wins
  EXPECT_TRUE(dispensor.GetConnection()->IsOpen());
  EXPECT_EQ(dispensor.GetConnection()->GetDialect(), GetParam().dialect);

  // Only the DSN changes. The second Load brings it into config, but it has no effect on the
  // dispensor until CloseConnection forces a new opening.
  ASSERT_NO_FATAL_FAILURE(WriteClientValues("VelumoNoSuchSource", credentials));
  config.Load();
  EXPECT_TRUE(dispensor.GetConnection()->IsOpen());  // an open connection is kept
  dispensor.CloseConnection();
  try {
    dispensor.GetConnection();
    ADD_FAILURE() << "opened a data source that does not exist";
  } catch (const CDatabase_com_error& e) {
    EXPECT_NE(e.Description().find("Data source name not found"), std::string::npos)
        << e.Description();
  }
}

// Other parameters close the open connection; the same ones keep it.
TEST_P(DispensorOnConfiguration, NewParametersCloseTheConnection) {
  const auto c = platform::db::testing::PeerCredentials(GetParam());
  CDBConnectionDispensor dispensor;
  dispensor.UseConnectionParameters(c.dsn, c.user, c.password);
  const platform::db::Connection* first = dispensor.GetConnection().get();
  ASSERT_TRUE(first->IsOpen());
  dispensor.UseConnectionParameters(c.dsn, c.user, c.password);
  // The same address shows that the same object is handed out; IsOpen on the next line shows that
  // it is still open.
  EXPECT_EQ(dispensor.GetConnection().get(), first);
  EXPECT_TRUE(first->IsOpen());

  dispensor.UseConnectionParameters("VelumoNoSuchSource", c.user, c.password);
  // The exception is the proof that the old connection was closed: had it been kept, GetConnection
  // would have returned it without trying the unknown source.
  EXPECT_THROW(dispensor.GetConnection(), CDatabase_com_error);
}

// The peer's name becomes the suffix of the test name, so it must be unique and made of characters
// that the test framework accepts.
INSTANTIATE_TEST_SUITE_P(Peers, DispensorOnConfiguration, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
