// PDU decodes and encodes per second on one core (items_per_second).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/payload/MessagePayload.h"
#include "foundation/util/StringUtils.h"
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

// A full concatenated part as received: 8-bit reference header (UDHL 5, 1 fill bit, 153
// characters) or 16-bit reference header (UDHL 6, no fill bit, 152 characters). Both carry
// 160 septets, so the two differ only in the alignment of the text.
std::string ConcatenatedDeliver(bool fillBit) {
  CBitStream bits;
  bits.AppendHex(fillBit ? "0500032A0301" : "0608042A2A0301");
  bits.Pad(7, 0);
  for (int i = bits.BitCount() / 7; i < 160; ++i) bits.AppendBits(0x61, 7);
  return "0791447758100650440B914497450817F5000021303141526380A0" + bits.ToHex();
}

void DecodeConcatenatedPart(benchmark::State& state) {
  const bool fillBit = state.range(0) == 1;
  const std::string hex = ConcatenatedDeliver(fillBit);
  CPdu pdu;
  for (auto _ : state) {
    pdu.Parse(hex);
    const auto* data = static_cast<const CBitStream*>(pdu.GetUserData());
    benchmark::DoNotOptimize(GSMAlphabetToText(data->DecodeSeptets()));
  }
  state.SetLabel(fillBit ? "8-bit reference, 1 fill bit" : "16-bit reference, aligned");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeConcatenatedPart)->ArgName("fill")->Arg(0)->Arg(1);

// The user-data read alone: 140 octets after 0 or 1..6 skipped bits.
void ReadUserData(benchmark::State& state) {
  const int skip = static_cast<int>(state.range(0));
  std::vector<uint8_t> octets(141);
  for (size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<uint8_t>(i * 37 + 11);
  const int septets = (140 * 8 - skip) / 7;
  for (auto _ : state) {
    CBitStream data;
    size_t position = 0;
    data.Read(septets, 7, octets, position, skip);
    benchmark::DoNotOptimize(data.Octets().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReadUserData)->ArgName("skip")->Arg(0)->Arg(1)->Arg(6);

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

// A full Unicode part as text: 64 Cyrillic letters (two UTF-8 bytes each) around a character
// outside the basic plane (a surrogate pair), 67 UTF-16 units in all, the part limit.
std::string UnicodeText() {
  std::string text;
  for (int i = 0; i < 32; ++i) text += "\xD0\x96";  // U+0416
  text += "\xF0\x9F\x98\x80";                       // U+1F600
  for (int i = 0; i < 32; ++i) text += "\xD1\x8F";  // U+044F
  text += "!";
  return text;
}

// UTF-8 text to an SMS-SUBMIT in UCS2, as the client library and the device do it.
void EncodeUnicodePart(benchmark::State& state) {
  const std::string text = UnicodeText();
  for (auto _ : state) {
    CPdu pdu;
    pdu.SetNumber("44795480715", kTypeOfAddressInternational);
    pdu.SetFirstOctet(kFirstOctetSubmit);
    pdu.SetDataCodingScheme(kDataCodingUCS2);
    SetSubmitUserData(pdu, UnicodeToHex(NarrowToWide(text)), "");
    benchmark::DoNotOptimize(pdu.Build());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeUnicodePart);

// A received UCS2 deliver back to UTF-8 text, as the receiving driver and the client do it.
void DecodeUnicodePart(benchmark::State& state) {
  const std::string hex = "0791447758100650040B914497450817F5000821303141526380" +
                          std::string("86") + UnicodeToHex(NarrowToWide(UnicodeText()));
  CPdu pdu;
  for (auto _ : state) {
    pdu.Parse(hex);
    benchmark::DoNotOptimize(WideToNarrow(HexToUnicode(pdu.GetUserData()->ToHex())));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeUnicodePart);

// A full part of Western European text (accented letters are two UTF-8 bytes, the euro sign
// three and an extension-table code) through the GSM alphabet, both ways.
std::string WesternText() {
  std::string text;
  while (text.size() < 150)
    text +=
        "Gr\xC3\xBC\xC3\x9F"
        "e \xC3\xA0 \xE2\x82\xAC"
        "5, ";
  return text;
}

void TextToAlphabetPart(benchmark::State& state) {
  const std::string text = WesternText();
  for (auto _ : state) benchmark::DoNotOptimize(TextToGSMAlphabet(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TextToAlphabetPart);

void AlphabetToTextPart(benchmark::State& state) {
  const std::string codes = TextToGSMAlphabet(WesternText());
  for (auto _ : state) benchmark::DoNotOptimize(GSMAlphabetToText(codes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AlphabetToTextPart);

}  // namespace
