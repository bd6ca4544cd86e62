// The adaptor's dispatch table against the contract and the caller check, called in-process
// with the caller's uid as the bus would report it.
#include "engine/SMSEngineAdaptor.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "engine/CSMSEngine.h"
#include "platform/ipc/CallerRights.h"
#include "platform/ipc/Contract.h"
#include "platform/registry/TestStore.h"

namespace reg = platform::registry;
using engine::EngineMethod;
using engine::SMSEngineAdaptor;
using platform::ipc::Args;
using platform::ipc::CallContext;
using platform::ipc::MethodReply;

namespace {

constexpr uint32_t kRoot = 0;

// The engine of an empty store: no slot enabled, direct mode.
class AdaptorOnStore : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    reg::testsupport::TempStore::SetUp();
    HKEY key = nullptr;
    const std::string root = "SOFTWARE\\Korrinth\\Velumo";
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, root, KEY_ALL_ACCESS, &key), 0u);
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"OutgoingQueueEnabled", "0"}, {"IncomingQueueEnabled", "0"}}) {
      ASSERT_EQ(reg::SetValue(key, name, value), 0u);
    }
    reg::CloseKey(key);
    ASSERT_EQ(platform::ipc::Contract::Parse(engine::SMSEngineContractXml(),
                                             engine::kSMSEngineInterface, m_contract)
                  .hr,
              S_OK);
    m_adaptor = std::make_unique<SMSEngineAdaptor>(std::make_shared<CSMSEngine>(
        HandsetTimings{.pollMs = 20, .disabledMs = 20, .databaseFailureMs = 20}));
  }
  void TearDown() override {
    m_adaptor.reset();
    reg::testsupport::TempStore::TearDown();
  }

  // In arguments of the method's contract signature: handset 1 for numbers, "Probe" for texts.
  Args InArgs(const std::string& method) const {
    Args in;
    for (char type : m_contract->InSignature(method)) {
      if (type == 'i') in.emplace_back(int32_t{1});
      if (type == 's') in.emplace_back(std::string("Probe"));
    }
    return in;
  }
  size_t OutCount(const std::string& method) const {
    const std::string signature = m_contract->OutSignature(method);
    return std::count_if(signature.begin(), signature.end(),
                         [](char c) { return c == 'i' || c == 's'; });
  }
  MethodReply Call(uint32_t uid, const std::string& method) {
    return m_adaptor->Invoke(CallContext{":1.7", uid}, method, InArgs(method));
  }

  std::shared_ptr<const platform::ipc::Contract> m_contract;
  std::unique_ptr<SMSEngineAdaptor> m_adaptor;
};

TEST_F(AdaptorOnStore, TableHoldsExactlyTheContractsMethods) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(std::string(engine::SMSEngineContractXml()).c_str()));
  std::set<std::string> contract;
  for (const auto& m : doc.select_nodes("/node/interface/method")) {
    contract.insert(m.node().attribute("name").value());
  }
  std::set<std::string> table, administrative;
  for (const EngineMethod& m : SMSEngineAdaptor::Methods()) {
    EXPECT_TRUE(table.insert(m.name).second) << m.name << " twice in the table";
    if (m.administrative) administrative.insert(m.name);
  }
  EXPECT_EQ(table, contract);
  EXPECT_EQ(administrative,
            (std::set<std::string>{"Start", "Stop", "PurgeOutgoungMsgQueue",
                                   "PurgeIncomingMsgQueue", "RefreshConfiguration",
                                   "SetConfigurationParameter", "DeleteConfigurationParameter"}));
}

// Every method of the table reaches the engine for an administrator; anyone who is not a user
// (nobody) is refused every method before the engine is called: the administrative ones as
// such, the others with the text that names the group to join.
TEST_F(AdaptorOnStore, MethodsRefusedToOthersAndEveryMethodDispatched) {
  const uint32_t nobody = reg::testsupport::kNobody;
  ASSERT_FALSE(platform::ipc::IsAdministrator(nobody));
  ASSERT_FALSE(platform::ipc::IsUser(nobody));
  for (const EngineMethod& m : SMSEngineAdaptor::Methods()) {
    SCOPED_TRACE(m.name);
    const MethodReply refused = Call(nobody, m.name);
    EXPECT_EQ(refused.hr, E_ACCESSDENIED);
    EXPECT_EQ(refused.description,
              m.administrative
                  ? std::string("Only administrators may call ") + m.name + " of the engine"
                  : platform::ipc::UserAccessDeniedText(std::string(m.name) + " of the engine"));
    const MethodReply reply = Call(kRoot, m.name);
    EXPECT_NE(reply.hr, E_ACCESSDENIED);
    EXPECT_NE(reply.hr, E_NOTIMPL) << reply.description;
    if (SUCCEEDED(reply.hr)) {
      EXPECT_EQ(reply.out.size(), OutCount(m.name));
    }
  }
}

TEST_F(AdaptorOnStore, UnknownMethodAnswersNotImplementedForAnyCaller) {
  for (uint32_t uid : {kRoot, uint32_t{reg::testsupport::kNobody}}) {
    const MethodReply reply = m_adaptor->Invoke(CallContext{":1.7", uid}, "StartAll", {});
    EXPECT_EQ(reply.hr, E_NOTIMPL);
    EXPECT_EQ(reply.description, "Unknown method StartAll");
  }
}

}  // namespace
