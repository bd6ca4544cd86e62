// PDU decodes and encodes per second on one core (items_per_second).
#include <benchmark/benchmark.h>

#include <string>

#include "gsm/pdu/CBitStream.h"
#include "gsm/pdu/CPdu.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/pdu/SubmitParts.h"

namespace {

// "hellohello" from an international sender, with SMSC.
constexpr const char* kShortDeliver =
    "0791447758100650040B914497450817F50000213031415263800AE8329BFD4697D9EC37";

std::string FullDeliver() {
  // 160 septets of 'a' (0x61) packed: repeating 8-octet pattern of 7 octets.
  CBitStream bits;
  for (int i = 0; i < 160; ++i) bits.AppendBits(0x61, 7);
  return "0791447758100650040B914497450817F5000021303141526380A0" + bits.ToHex();
}

void DecodeShort(benchmark::State& state) {
  CPdu pdu;
  for (auto _ : state) {
    pdu.Parse(kShortDeliver);
    const auto* data = static_cast<const CBitStream*>(pdu.GetUserData());
    benchmark::DoNotOptimize(GSMAlphabetToText(data->DecodeSeptets()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeShort);

void DecodeFull160(benchmark::State& state) {
  const std::string hex = FullDeliver();
  CPdu pdu;
  for (auto _ : state) {
    pdu.Parse(hex);
    const auto* data = static_cast<const CBitStream*>(pdu.GetUserData());
    benchmark::DoNotOptimize(GSMAlphabetToText(data->DecodeSeptets()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeFull160);

void EncodeShort(benchmark::State& state) {
  for (auto _ : state) {
    CPdu pdu;
    pdu.SetNumber("44795480715", kTypeOfAddressInternational);
    pdu.SetFirstOctet(kFirstOctetSubmit);
    SetSubmitUserData(pdu, TextToGSMAlphabet("hellohello"), "");
    benchmark::DoNotOptimize(pdu.Build());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeShort);

void EncodeConcatenatedPart(benchmark::State& state) {
  const std::string text = TextToGSMAlphabet(std::string(153, 'a'));
  const std::string header = ConcatenationHeader(0x2A, 3, 1);
  for (auto _ : state) {
    CPdu pdu;
    pdu.SetNumber("44795480715", kTypeOfAddressInternational);
    pdu.SetFirstOctet(kFirstOctetSubmit | kFirstOctetHeaderIndicator);
    SetSubmitUserData(pdu, text, header);
    benchmark::DoNotOptimize(pdu.Build());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeConcatenatedPart);

}  // namespace
