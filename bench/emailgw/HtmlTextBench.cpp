// The reading of HTML text (HtmlToText) and of HTML mails:
// - BM_HtmlToText: texts of each shape at two sizes, N and 2N (5 and 10 MiB): the time must
//   double, not grow four times; peak_x_size, the memory the reading needed beyond the text
//   over the text's size (read exactly, MailSession.h's ResidentPeak).
// - BM_HtmlMailReading: a mail of paragraphs of `size` bytes read by the gateway's parsing
//   (CEmailFieldExtractor: the mail library's parse, the HTML made text): CPU time per mail.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <functional>
#include <string>

#include "bench/emailgw/MailSession.h"
#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "platform/mail/MailParser.h"

namespace {

using bench::mail::ResidentPeak;

// Large blocks are mapped and unmapped one by one, so that a block freed is not counted again
// (as in the other mail benchmarks).
const bool kMappedOneByOne = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;

// `unit(i)` for i = 0, 1, ... up to `size` bytes, between `head` and `tail`.
std::string Numbered(size_t size, const std::string& head,
                     const std::function<std::string(size_t)>& unit, const std::string& tail) {
  std::string text = head;
  for (size_t i = 0; text.size() + tail.size() < size; ++i) text += unit(i);
  return text + tail;
}
std::string Repeat(size_t size, const std::string& head, const std::string& unit,
                   const std::string& tail = "") {
  return Numbered(
      size, head, [&](size_t) { return unit; }, tail);
}
std::string Name(size_t i) { return "t" + std::to_string(i); }

struct TextShape {
  const char* label;
  std::function<std::string(size_t)> text;
};
const TextShape kShapes[] = {
    {"paragraphs",
     [](size_t n) { return Repeat(n, "<html><body>", "<p>words &amp; more</p>\r\n"); }},
    {"distinct tag names",
     [](size_t n) {
       return Numbered(
           n, "", [](size_t i) { return "<" + Name(i) + ">"; }, "");
     }},
    {"distinct end tags",
     [](size_t n) {
       return Numbered(
           n, "x", [](size_t i) { return "</" + Name(i) + ">"; }, "");
     }},
    {"one tag of distinct attribute names",
     [](size_t n) {
       return Numbered(
           n, "<p", [](size_t i) { return " a" + std::to_string(i); }, ">x");
     }},
    {"tags each with an attribute name of its own",
     [](size_t n) {
       return Numbered(
           n, "", [](size_t i) { return "<p a" + std::to_string(i) + ">x"; }, "");
     }},
    {"unclosed comment", [](size_t n) { return Repeat(n, "x<!--", "comment "); }},
    {"&#x1F600; again and again", [](size_t n) { return Repeat(n, "", "&#x1F600;"); }},
    {"unclosed elements", [](size_t n) { return Repeat(n, "", "<div><b>x"); }},
    {"elements in SVG", [](size_t n) { return Repeat(n, "<svg>", "<g><![CDATA[x]]>"); }},
    {"escaped scripts", [](size_t n) { return Repeat(n, "<script>", "<!--<script></script>-->"); }},
    {"words", [](size_t n) { return Repeat(n, "", "word "); }},
};
constexpr int kShapeCount = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

void BM_HtmlToText(benchmark::State& state) {
  const TextShape& shape = kShapes[state.range(0)];
  state.SetLabel(shape.label);
  const std::string html = shape.text(static_cast<size_t>(state.range(1)) << 20);
  // The memory of a first reading, read exactly; the time of the others, not slowed by it.
  malloc_trim(0);
  double peakKb = 0;
  size_t textBytes = 0;
  {
    ResidentPeak peak;
    textBytes = platform::mail::HtmlToText(html).size();
    peakKb = static_cast<double>(peak.StopKb() - peak.BaseKb());
  }
  for (auto _ : state) benchmark::DoNotOptimize(platform::mail::HtmlToText(html));
  state.counters["peak_x_size"] = peakKb * 1024 / static_cast<double>(html.size());
  state.counters["text_bytes"] = static_cast<double>(textBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToText)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kShapeCount - 1, 1), {5, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_HtmlMailReading(benchmark::State& state) {
  const std::string mail =
      Repeat(static_cast<size_t>(state.range(0)),
             "From: f@example.com\r\nTo: 4912345678@gw.test\r\nSubject: html\r\n"
             "Content-Type: text/html\r\n\r\n<html><body>",
             "<p>words &amp; more</p>\r\n", "</body></html>\r\n");
  for (auto _ : state) {
    CEmailFieldExtractor email(mail, nullptr);
    benchmark::DoNotOptimize(email.GetBody());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_HtmlMailReading)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
