// Mails near the SMTP listener's 10 MiB limit, one of each shape, on the whole road of SMTP
// mode to a real server: the listener, the SMTP connector, the e-mail-to-SMS processor and its
// client object on the client library's core, over a private bus to the test server (the
// engine with the test transport in slot 1, direct mode), the reports to a loopback SMTP peer.
// For each shape one session sends the mail; the benchmark waits for its outcome (the SMS at
// the test transport, or the report at the peer) and gives the memory this process needed
// beyond what it held before: peak_MiB, and peak_x_size, that peak over the mail's size, the
// resident size read again and again while the mail goes (ResidentPeak, MailSession.h). Also:
// sms_text_bytes, the text the transport sent (0: none), and report_too_long, whether the
// sender's report says "Message too long".
// The server and the peer are processes of their own: their memory is not counted.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/emailgw/MailSession.h"
#include "bench/emailgw/SmtpGateway.h"
#include "emailgw/service/CEmailGWClient.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testpeers/SmtpPeer.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using namespace bench::mail;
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
    m_server->Start();
    // The test transport keeps a text a line: the SMS is the body, which the shapes sent give
    // without a line break.
    m_gateway.emplace(
        SmtpGateway::Values{{"EmailGWOutgoingSMSTemplate", "<EmailBody>"},
                            {"EmailGWSmtpServerPort", std::to_string(m_reports.Port())}},
        CEmailGWClient::Factory(ClientTimings{50}));
    // The client object and its bus connection are made by the first mail, not measured.
    const uintmax_t sent = SentBytes();
    const std::string answer =
        SendMail(Port(), "From: f@example.com\r\nTo: 4912345678@gw.test\r\n\r\nwarm\r\n");
    if (!answer.starts_with("250")) throw std::runtime_error("the first mail: " + answer);
    if (!tools::testtransport::WaitUntil([&] { return SentBytes() > sent; },
                                         std::chrono::seconds(120))) {
      throw std::runtime_error("the first mail's SMS did not come");
    }
  }
  int Port() const { return m_gateway->Port(); }
  int Reports() const { return m_reports.MailCount(); }
  // The size of the test transport's record of what it sent: read without the records, so that
  // waiting for an SMS costs nothing measured.
  uintmax_t SentBytes() const {
    std::error_code absent;
    const uintmax_t size =
        std::filesystem::file_size(tools::testtransport::ControlDir(1) + "/sent", absent);
    return absent ? 0 : size;
  }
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
  std::optional<SmtpGateway> m_gateway;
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
    {"HTML only", [] { return HtmlMail(kHeaders); }},
    {"base64 text", [] { return Base64Mail(kHeaders); }},
    {"quoted-printable text",
     [] {
       return Repeated(kHeaders +
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                       "caf=C3=A9 na=C3=AFve =3D soft line break=\r\n follows\r\n", "");
     }},
    // Within the server's bound (kMaxPayloadLength, 156,060 bytes): the SMS goes out whole.
    {"flat text of 150,000 characters",
     [] { return kHeaders + "\r\n" + std::string(150000, 'a') + "\r\n"; }},
    {"flat text of 156,000 characters, just under the bound",
     [] { return kHeaders + "\r\n" + std::string(156000, 'a') + "\r\n"; }},
    // Four hex digits a unit: 156,000 of them.
    {"Cyrillic text of 39,000 characters, just under the bound (a Unicode SMS)",
     [] {
       std::string text;
       for (int i = 0; i < 39000; ++i) text += "\xD0\xB4";
       return kHeaders + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
     }},
};
constexpr int kShapeCount = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

// One mail on the road again and again: its peak and outcome as counters.
void SendOnTheRoad(benchmark::State& state, const std::string& mail) {
  if (mail.empty()) return;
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
    const uintmax_t sent = road.SentBytes();
    const int reports = road.Reports();
    StartMeasuring();
    ResidentPeak peak;
    answer = SendMail(road.Port(), mail);
    // Its SMS or its report: the report is built and sent after the answer.
    outcome = tools::testtransport::WaitUntil(
        [&] { return road.SentBytes() > sent || road.Reports() > reports; },
        std::chrono::seconds(120));
    peakKb = std::max(peakKb, static_cast<double>(peak.StopKb() - peak.BaseKb()));
    smsBytes = road.SentBytes() > sent ? road.LastSentText().size() : 0;
    tooLong =
        road.Reports() > reports && road.LastReport().find("Message too long") != std::string::npos;
  }
  if (!answer.starts_with("250")) state.SkipWithError(("mail refused: " + answer).c_str());
  if (!outcome) state.SkipWithError("neither an SMS nor a report came");
  SetPeakCounters(state, peakKb, mail.size());
  state.counters["sms_text_bytes"] = static_cast<double>(smsBytes);
  state.counters["report_too_long"] = tooLong;
}

void BM_LargeMailToTheServer(benchmark::State& state) {
  SendOnTheRoad(state, ShapeMail(state, kShapes));
}
BENCHMARK(BM_LargeMailToTheServer)
    ->DenseRange(0, kShapeCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// HTML-only mails near the limit, of shapes that a reading of HTML may find costly: "<p>words</p>",
// `open`, unit(0), unit(1)... and `close`.
std::string HtmlShape(const std::string& open, const std::function<std::string(size_t)>& unit,
                      const std::string& close = "") {
  std::string mail = kHeaders + "Content-Type: text/html\r\n\r\n<p>words</p>" + open;
  for (size_t i = 0; mail.size() + 1000 < kLimit; ++i) mail += unit(i);
  return mail + close + "\r\n";
}
std::string Number(size_t i) { return std::to_string(i); }
const Shape kHtmlShapes[] = {
    {"distinct tag names",
     [] { return HtmlShape("", [](size_t i) { return "<t" + Number(i) + ">"; }); }},
    {"distinct end tags",
     [] { return HtmlShape("", [](size_t i) { return "</t" + Number(i) + ">"; }); }},
    {"one tag of distinct attribute names",
     [] {
       return HtmlShape(
           "<p", [](size_t i) { return " a" + Number(i); }, ">");
     }},
    {"tags each with an attribute name of its own",
     [] { return HtmlShape("", [](size_t i) { return "<p a" + Number(i) + ">x"; }); }},
    {"an unclosed comment", [] { return HtmlShape("<!--", [](size_t) { return "comment "; }); }},
    {"&#x1F600; again and again (a Unicode SMS)",
     [] { return HtmlShape("", [](size_t) { return "&#x1F600;"; }); }},
};
constexpr int kHtmlShapeCount = static_cast<int>(sizeof kHtmlShapes / sizeof kHtmlShapes[0]);

void BM_HtmlMailToTheServer(benchmark::State& state) {
  SendOnTheRoad(state, ShapeMail(state, kHtmlShapes));
}
BENCHMARK(BM_HtmlMailToTheServer)
    ->DenseRange(0, kHtmlShapeCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Header fields near the limit: one line of 10 MiB, a Subject or a field the gateway does not
// read, the body a short text.
const std::string kHeadersWithoutSubject =
    "From: f@example.com\r\nTo: 4912345678@gw.test\r\nMIME-Version: 1.0\r\n";
const Shape kHeaderShapes[] = {
    {"one-line Subject",
     [] {
       return kHeadersWithoutSubject + "Subject: " + std::string(kLimit - 1000, 's') +
              "\r\n\r\nbody\r\n";
     }},
    {"one long header line",
     [] {
       return kHeadersWithoutSubject +
              "Subject: shape\r\nX-Long: " + std::string(kLimit - 1000, 'x') + "\r\n\r\nbody\r\n";
     }},
    {"one-line Subject of encoded words",
     [] {
       std::string mail = kHeadersWithoutSubject + "Subject:";
       while (mail.size() < kLimit - 1000) mail += " =?utf-8?b?R3LDvMOfZSA=?=";
       return mail + "\r\n\r\nbody\r\n";
     }},
};
constexpr int kHeaderShapeCount = static_cast<int>(sizeof kHeaderShapes / sizeof kHeaderShapes[0]);

void BM_LargeHeaderToTheServer(benchmark::State& state) {
  SendOnTheRoad(state, ShapeMail(state, kHeaderShapes));
}
BENCHMARK(BM_LargeHeaderToTheServer)
    ->DenseRange(0, kHeaderShapeCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
