// Mails near the SMTP listener's 10 MiB limit, one of each shape, on the whole road of SMTP
// mode to a real server: the listener, the SMTP connector, the e-mail-to-SMS processor and its
// client object on the client library's core, over a private bus to the test server (the
// engine with the test transport in slot 1, direct mode), the reports to a loopback SMTP peer.
// For each shape one session sends the mail; the benchmark waits for its outcome (the SMS at
// the test transport, or the report at the peer) and gives the memory this process needed
// beyond what it held before: peak_MiB, and peak_x_size, that peak over the mail's size (see
// MailSession.h). Also: sms_text_bytes, the text the transport sent (0: none), and
// report_too_long, whether the sender's report says "Message too long".
// The server and the peer are processes of their own: their memory is not counted.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/emailgw/MailSession.h"
#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/CSmtpProtocolConnector.h"
#include "emailgw/processor/COutgoingSMSProcessor.h"
#include "emailgw/service/CEmailGWClient.h"
#include "emailgw/smtplistener/SmtpServer.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testpeers/SmtpPeer.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using bench::mail::kLimit;
using bench::mail::Repeated;
using bench::mail::SendMail;
using bench::mail::StartMeasuring;
using bench::mail::StatusKb;
using emailgw::smtplistener::SmtpServer;
using tools::testtransport::TestServer;

// The bus, the server and the report peer, then the gateway in this process; made once and
// kept for every shape.
class Road {
 public:
  Road() {
    m_bus.Start();
    m_server = std::make_unique<TestServer>();
    TestServer::EnableTestSlot(1);
    tools::testtransport::ResetControl(1);  // the folder its sent records go to
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"EmailGWOutgoingProtocol", "SMTP"},
             {"EmailGWOutgoingSMTPListeningPort", "0"},
             {"EmailGWOutgoingSMTPListeningAddress", "127.0.0.1"},
             {"EmailGWOutgoingExtractNumberFromToAddr", "1"},
             // The test transport keeps a text a line: the SMS is the body, which the shapes
             // sent give without a line break.
             {"EmailGWOutgoingSMSTemplate", "<EmailBody>"},
             {"EmailGWSmtpServer", "127.0.0.1"},
             {"EmailGWSmtpServerPort", std::to_string(m_reports.Port())}}) {
      TestServer::SetRootValue(name, value);
    }
    m_server->Start();
    m_config.Load();
    m_access.Load(m_config);
    OutgoingProcessorTimings timings;
    timings.reportAttempts = 1;
    m_processor = std::make_unique<COutgoingSMSProcessor>(
        m_config, m_clientConfig, m_access, CEmailGWClient::Factory(ClientTimings{50}), timings);
    m_connector = std::make_unique<CSmtpProtocolConnector>(m_config, m_listener);
    m_connector->SetEmailReceiver(m_processor.get());
    m_connector->StartIncoming();
    if (!m_listener->IsRunning()) throw std::runtime_error(m_listener->GetStatus());
    // The client object and its bus connection are made by the first mail, not measured.
    const size_t sent = SentCount();
    const std::string answer =
        SendMail(Port(), "From: f@example.com\r\nTo: 4912345678@gw.test\r\n\r\nwarm\r\n");
    if (!answer.starts_with("250")) throw std::runtime_error("the first mail: " + answer);
    if (!tools::testtransport::WaitUntil([&] { return SentCount() > sent; },
                                         std::chrono::seconds(120))) {
      throw std::runtime_error("the first mail's SMS did not come");
    }
  }
  ~Road() {
    m_connector.reset();
    m_processor.reset();
  }
  int Port() const { return m_listener->GetPort(); }
  int Reports() const { return m_reports.MailCount(); }
  size_t SentCount() const { return tools::testtransport::ReadSent(1).size(); }
  std::string LastSentText() const {
    const auto sent = tools::testtransport::ReadSent(1);
    return sent.empty() ? std::string() : sent.back().userData;
  }
  std::string LastReport() const {
    const int n = Reports();
    return n == 0 ? std::string() : m_reports.WaitForMail(n).content;
  }

 private:
  tools::testbus::PrivateBus m_bus;
  testpeers::SmtpPeer m_reports;
  std::unique_ptr<TestServer> m_server;
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  CConfigVelumoClientOnly m_clientConfig{m_errorText};
  CEmailGWAccessControl m_access;
  std::shared_ptr<SmtpServer> m_listener = std::make_shared<SmtpServer>();
  std::unique_ptr<COutgoingSMSProcessor> m_processor;
  std::unique_ptr<CSmtpProtocolConnector> m_connector;
};

Road& TheRoad() {
  static Road road;
  return road;
}

const std::string kHeaders =
    "From: f@example.com\r\nTo: 4912345678@gw.test\r\nSubject: shape\r\nMIME-Version: 1.0\r\n";

// Two parts of a multipart/alternative with the boundary "s", again and again.
const std::string kParts =
    "--s\r\nContent-Type: text/plain\r\n\r\nSPACESEP PLAIN\r\n"
    "--s\r\nContent-Type: text/html\r\n\r\n<p>SPACESEP HTML</p>\r\n";

struct Shape {
  const char* label;
  std::function<std::string()> mail;
};
const Shape kShapes[] = {
    {"flat text", [] { return kHeaders + "\r\n" + std::string(kLimit - 1000, 'a') + "\r\n"; }},
    {"flat text, Cyrillic (a Unicode SMS)",
     [] {
       return Repeated(kHeaders + "Content-Type: text/plain; charset=utf-8\r\n\r\n",
                       "\xD0\xB4\xD0\xB0 \xD0\xBD\xD0\xB5\xD1\x82\r\n", "");
     }},
    {"header block ended by a line holding one blank",
     [] {
       return Repeated(kHeaders + "Content-Type: multipart/alternative; boundary=\"s\"\r\n \r\n",
                       kParts, "--s--\r\n");
     }},
    {"two Content-Types, multipart then text/plain",
     [] {
       return Repeated(kHeaders +
                           "Content-Type: multipart/alternative; boundary=\"s\"\r\n"
                           "Content-Type: text/plain\r\n\r\n",
                       kParts, "--s--\r\n");
     }},
    {"HTML only",
     [] {
       return Repeated(kHeaders + "Content-Type: text/html\r\n\r\n<html><body>",
                       "<p>words &amp; more</p>\r\n", "</body></html>\r\n");
     }},
    {"base64 text",
     [] {
       return Repeated(kHeaders + "Content-Transfer-Encoding: base64\r\n\r\n",
                       "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n", "");
     }},
    {"quoted-printable text",
     [] {
       return Repeated(kHeaders +
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                       "caf=C3=A9 na=C3=AFve =3D soft line break=\r\n follows\r\n", "");
     }},
    // Within the server's bound: the SMS goes out whole (peak in absolute terms).
    {"flat text of 150,000 characters",
     [] { return kHeaders + "\r\n" + std::string(150000, 'a') + "\r\n"; }},
};
constexpr int kShapeCount = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

void BM_LargeMailToTheServer(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  state.SetLabel(shape.label);
  const std::string mail = shape.mail();
  if (mail.size() >= kLimit) {
    state.SkipWithError("the mail is over the listener's limit");
    return;
  }
  Road* made = nullptr;
  try {
    made = &TheRoad();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  Road& road = *made;
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  double peakKb = 0;
  std::string answer;
  bool outcome = true;
  size_t smsBytes = 0;
  bool tooLong = false;
  for (auto _ : state) {
    const size_t sent = road.SentCount();
    const int reports = road.Reports();
    const long before = StartMeasuring();
    answer = SendMail(road.Port(), mail);
    // Its SMS or its report: the report is built and sent after the answer.
    outcome = tools::testtransport::WaitUntil(
        [&] { return road.SentCount() > sent || road.Reports() > reports; },
        std::chrono::seconds(120));
    peakKb = std::max(peakKb, static_cast<double>(StatusKb("VmHWM") - before));
    smsBytes = road.SentCount() > sent ? road.LastSentText().size() : 0;
    tooLong =
        road.Reports() > reports && road.LastReport().find("Message too long") != std::string::npos;
  }
  if (!answer.starts_with("250")) state.SkipWithError(("mail refused: " + answer).c_str());
  if (!outcome) state.SkipWithError("neither an SMS nor a report came");
  state.counters["peak_MiB"] = peakKb / 1024;
  state.counters["peak_x_size"] = peakKb * 1024 / static_cast<double>(mail.size());
  state.counters["sms_text_bytes"] = static_cast<double>(smsBytes);
  state.counters["report_too_long"] = tooLong;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_LargeMailToTheServer)
    ->DenseRange(0, kShapeCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
