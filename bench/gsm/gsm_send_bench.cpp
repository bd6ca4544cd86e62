// Messages per second through simulated modems that answer at once: one and eight handsets
// with short and 160-character texts (per_handset, cpu_ms_per_message), and the AT commands
// written per message (commands_per_message) for the ways a message can go out.
#include <string>

#include "bench/gsm/SendBench.h"
#include "gsm/pdu/GSMAlphabet.h"

namespace {

const std::string kShort = "Meeting at 10:30, room 4";

void ShortText(benchmark::State& state) { gsmbench::SendThroughHandset(state, kShort, 0); }
// Letters a to z take one septet each, so 160 of them fill one message exactly (160 * 7 / 8 = 140
// octets). SendThroughHandset counts one submission per iteration, so a text that is split would
// end the run with "messages lost".
void Text160(benchmark::State& state) {
  gsmbench::SendThroughHandset(state, gsmbench::Letters(160), 0);
}

// Real time, because the sending thread mostly waits for the modem, which its CPU time would not
// show.
BENCHMARK(ShortText)
    ->Threads(1)
    ->Threads(8)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Text160)
    ->Threads(1)
    ->Threads(8)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct Kind {
  int mode;  // 1 PDU, 2 text
  bool unicode;
  std::string text;
  bool checkEcho;
};

// The library may call this several times with growing iteration counts; each call sets up its own
// modem and handset, so the counts start afresh.
void Send(benchmark::State& state, const Kind& kind) {
  tools::modemsim::PtyModem sim;
  CNokiaPhone phone(gsmbench::SendTiming());
  phone.InitialiseConnection(sim.DevicePath(), "baud=115200 parity=N data=8 stop=1");
  phone.SetCheckEcho(kind.checkEcho);
  phone.m_SendSMSMode = kind.mode;
  // Taken after the connection is made, so that the start-up commands stay out of
  // commands_per_message.
  const size_t before = sim.CommandLines().size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        phone.SendMessage("447954807150", 145, kind.unicode, kind.text, 3, false));
  }
  const size_t commands = sim.CommandLines().size() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["commands_per_message"] =
      static_cast<double>(commands) / static_cast<double>(state.iterations());
  // Above 1 when a text is split: 400 characters at 160 or fewer a message need at least three.
  state.counters["parts_per_message"] =
      static_cast<double>(sim.Submissions().size()) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(Send, PduShortText, Kind{1, false, TextToGSMAlphabet(kShort), true})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Differs from PduShortText only in the echo check.
BENCHMARK_CAPTURE(Send, PduShortTextNoCommandEcho, Kind{1, false, TextToGSMAlphabet(kShort), false})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, Pdu400Characters, Kind{1, false, gsmbench::Letters(400), true})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, PduUnicode, Kind{1, true, "041F04400438043204350442", true})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, TextMode, Kind{2, false, kShort, true})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
