// Messages per second through one simulated modem that answers at once, and the AT commands
// written per message (commands_per_message), for the ways a message can go out.
#include <benchmark/benchmark.h>

#include <string>

#include "gsm/device/CNokiaPhone.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "tools/modemsim/PtyModem.h"

namespace {

struct Kind {
  int mode;  // 1 PDU, 2 text
  bool unicode;
  std::string text;
  bool checkEcho;
};

void Send(benchmark::State& state, const Kind& kind) {
  tools::modemsim::PtyModem sim;
  CNokiaPhone phone(gsm::testing::FastTiming(5000));
  phone.InitialiseConnection(sim.DevicePath(), "baud=115200 parity=N data=8 stop=1");
  phone.SetCheckEcho(kind.checkEcho);
  phone.m_SendSMSMode = kind.mode;
  const size_t before = sim.CommandLines().size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(phone.SendMessage("447954807150", 145, kind.unicode, kind.text, 3, false));
  }
  const size_t commands = sim.CommandLines().size() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["commands_per_message"] =
      static_cast<double>(commands) / static_cast<double>(state.iterations());
  state.counters["parts_per_message"] =
      static_cast<double>(sim.Submissions().size()) / static_cast<double>(state.iterations());
}

std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

BENCHMARK_CAPTURE(Send, PduShortText, Kind{1, false, TextToGSMAlphabet("Meeting at 10:30, room 4"), true})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Send, PduShortTextNoCommandEcho, Kind{1, false, TextToGSMAlphabet("Meeting at 10:30, room 4"), false})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Send, Pdu400Characters, Kind{1, false, Letters(400), true})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Send, PduUnicode, Kind{1, true, "041F04400438043204350442", true})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Send, TextMode, Kind{2, false, "Meeting at 10:30, room 4", true})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
