#pragma once
// The e-mail-to-SMS processor under test: a temporary configuration store, a fake client
// object, mails built from their headers, and the SMS they are expected to become.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/CPop3ProtocolConnector.h"
#include "emailgw/connectors/CSmtpProtocolConnector.h"
#include "emailgw/connectors/Pop3Peer.h"
#include "emailgw/parsing/CraftedMails.h"
#include "emailgw/processor/COutgoingSMSProcessor.h"
#include "emailgw/processor/FakeEmailGWClient.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "platform/registry/TestStore.h"
#include "tools/testpeers/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace outgoing_processor_test {

namespace ts = platform::registry::testsupport;
using Values = std::vector<std::pair<std::string, std::string>>;

inline std::string Mail(const std::string& headers, const std::string& body = "Call me") {
  return "From: \"Jo Smith\" <jo@sender.example>\r\n" + headers +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" +
         body;
}

}  // namespace outgoing_processor_test
inline void PrintTo(const FakeSent& s, std::ostream* os) {
  *os << "{" << s.number << ", \"" << s.text << "\", " << s.sourceId << ", " << s.sourceName
      << ", unicode " << s.unicode << ", handset " << s.handset << "}";
}
namespace outgoing_processor_test {

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class OutgoingProcessor : public ts::TempStore {
 protected:
  void Configure(int smtpPort, const Values& values) {
    m_config.Load();
    const Values base = {{"EmailGWSmtpServer", "127.0.0.1"},
                         {"EmailGWSmtpServerPort", std::to_string(smtpPort)},
                         {"EmailGWEmailAddr", "sms@gw.example"},
                         {"EmailGWOutgoingSMSTemplate", "<EmailBody>"},
                         {"EmailGWOutgoingSendUnicodeAsRequired", "1"},
                         {"EmailGWOutgoingExtractNumberFromToField", "1"},
                         {"EmailGWOutgoingExtractNumberFromCCAddr", "1"}};
    for (const auto& [name, value] : base) m_config.SetParameter(m_config.GetKey(), name, value);
    for (const auto& [name, value] : values) m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
    m_access.Load(m_config);
    // Slot 2 sends.
    std::string errorText;
    CConfigVelumoTransport slot(errorText);
    slot.SetEnabled(true);
    slot.SetOutgoing(true);
    slot.Save(2);
  }
  // Read by connector threads.
  void SetReady(bool ready) {
    std::lock_guard l(m_state->lock);
    m_state->ready = ready;
  }
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  CConfigVelumoClientOnly m_clientConfig{m_errorText};
  CEmailGWAccessControl m_access;
  std::shared_ptr<FakeClientState> m_state = std::make_shared<FakeClientState>();
  COutgoingSMSProcessor m_processor{m_config, m_clientConfig, m_access,
                                    FakeEmailGWClient::Factory(m_state)};
};

struct Case {
  const char* name;
  Values config;
  std::string rcptTo;
  std::string mail;
  std::vector<FakeSent> sent;
};

const Values kFromTo = {{"EmailGWOutgoingExtractNumberFromToAddr", "1"}};
const Values kFromSubject = {{"EmailGWOutgoingExtractNumberFromToAddr", "0"}};
const std::string kJo = "jo@sender.example";

inline FakeSent Sms(std::string number, std::string text = "Call me", int32_t handset = 0,
             bool unicode = false) {
  return {std::move(number), std::move(text), kJo, "Jo Smith", unicode, handset};
}

}  // namespace outgoing_processor_test
