#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/mail/MailParser.h"
#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"
#include "tools/testpeers/ChildProcess.h"

namespace platform::mail {
namespace {

struct HtmlCase {
  const char* name;
  std::string html;
  const char* text;
};
const HtmlCase kHtml[] = {
    {"MarkupDropped", "<b>bold</b> and <i>italic</i>", "bold and italic"},
    {"WhiteSpaceCollapsed", "a \r\n\t  b", "a b"},
    {"BreakAndParagraphs", "<p>one<br>two</p><p>three</p>", "one\ntwo\n\nthree"},
    {"TwoBreaksMakeAnEmptyLine", "one<br><br><br>two", "one\n\ntwo"},
    {"ScriptStyleHeadComment",
     "<head><title>T</title></head><style>x{}</style><script>if (a<b) x();</script><!-- c -->text",
     "text"},
    {"TableCells", "<table><tr><td>Host</td><td>db01</td></tr><tr><td>CPU</td></tr></table>",
     "Host db01\nCPU"},
    {"UnclosedTagEndsText", "text <b", "text"},
    // A '>' in a quoted attribute value sent the rest of the tag.
    {"GreaterThanInQuotedAttributes",
     "<img alt=\"1>0\" src=\"cid:x\"><a title=\"a > b\">link</a> <a title='c>d'>two</a>",
     "link two"},
    // A '<' that starts no tag cut the text to the next '>'.
    {"LessThanThatStartsNoTag", "<p>x < 5 and y > 3</p>", "x < 5 and y > 3"},
    // Named references beyond a short list were sent as written.
    {"EveryHtmlEntity",
     "don&rsquo;t &ldquo;q&rdquo; &eacute; &pound; &uuml; &hearts; &times; &deg; &frac12; &euro;",
     "don\u2019t \u201Cq\u201D \u00E9 \u00A3 \u00FC \u2665 \u00D7 \u00B0 \u00BD \u20AC"},
    // The no-break space stays beside the blank before it.
    {"References", "&lt;a&gt; &amp; &quot;q&quot; &#8364; &#x263A; &nbsp;x &unknown; & alone",
     "<a> & \"q\" \u20AC \u263A  x &unknown; & alone"},
    {"SpacesShowABlankZeroWidthNothing", "a&ensp;b\u3000c&zwnj;d&shy;e &#x200B; f\u200Dg",
     "a b cde fg"},
    {"DefaultIgnorablesAlone", "&#x34F;&#x61C;&#x115F;\u3164&#xFE0F;&#x1BCA0;&#xE0001;", ""},
    {"SupplementaryCharacter", "&#128512; \U0001F600", "\U0001F600 \U0001F600"},
    // The text is UTF-8 whatever it says of itself; a malformed sequence shows U+FFFD and the
    // rest is still read as UTF-8.
    {"CharsetOfTheTextIgnored", "<meta charset=\"iso-8859-1\">caf\u00E9", "caf\u00E9"},
    {"MalformedUtf8", std::string("a\xE9 b\0c \u00E9", 9), "a\uFFFD b\uFFFDc \u00E9"},
};
// A character that takes no room but continues an emoji sequence stays with it (all were
// dropped: a ZWJ sequence fell apart, U+FE0F and a flag's tags were lost); alone or between
// letters it still shows nothing.
const HtmlCase kEmoji[] = {
    {"ZwjSequence", "&#x1F469;&zwj;&#x1F4BB; \U0001F469\U0001F3FD\u200D\U0001F4BB",
     "\U0001F469\u200D\U0001F4BB \U0001F469\U0001F3FD\u200D\U0001F4BB"},
    {"EmojiPresentation", "I &#x2764;&#xFE0F; it, \u2764\uFE0F", "I \u2764\uFE0F it, \u2764\uFE0F"},
    {"Keycap", "&#x31;&#xFE0F;&#x20E3; #\uFE0F\u20E3", "1\uFE0F\u20E3 #\uFE0F\u20E3"},
    {"TagSequenceFlag",
     "\U0001F3F4\U000E0067\U000E0062&#xE0073;&#xE0063;&#xE0074;&#xE007F;",
     "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
    {"AcrossInlineMarkup", "\U0001F469<b>&zwj;\U0001F4BB</b>", "\U0001F469\u200D\U0001F4BB"},
    {"JoinersBetweenLetters", "a&zwnj;b&zwj;c\u200Dd&#x200B;e", "abcde"},
    {"JoinerBeforeNoPictograph", "\U0001F600&zwj;a \U0001F600&zwj; b \U0001F600&zwj;<p>\U0001F600",
     "\U0001F600a \U0001F600 b \U0001F600\n\n\U0001F600"},
    {"JoinerAfterAJoiner", "\U0001F469&zwj;&zwj;\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
    {"SelectorAndTagsAfterNoEmoji", "a&#xFE0F;&#xE0067; &#xFE0F;&#xE007F;b", "a b"},
    {"PaddingAfterAnEmoji", "\U0001F600&zwnj;&#x200B;&shy;!", "\U0001F600!"},
};
class HtmlToTextCases : public testing::TestWithParam<HtmlCase> {};
TEST_P(HtmlToTextCases, GivesPlainText) {
  EXPECT_EQ(HtmlToText(GetParam().html), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Html, HtmlToTextCases, testing::ValuesIn(kHtml),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Emoji, HtmlToTextCases, testing::ValuesIn(kEmoji),
                         [](const auto& i) { return std::string(i.param.name); });

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char b : bytes) {
    hex += kDigits[static_cast<unsigned char>(b) >> 4];
    hex += kDigits[static_cast<unsigned char>(b) & 0xF];
  }
  return hex;
}
std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// A paragraph's text under HtmlToText's rules for blanks: a run of HTML's white space one
// blank, another space a blank, what takes no room nothing (no form below continues an emoji),
// no blank first or last.
std::string AsParagraph(std::string_view text) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = text::NextCodePointOrReplacement(text, i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    const bool space = text::IsWhiteSpaceCodePoint(c);
    if (!space && text::IsBlankCodePoint(c)) continue;
    if (blank) out += ' ';
    blank = false;
    text::AppendUtf8(out, space ? U' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Python's html.unescape reads character references as the HTML standard does, with the
// standard's own table: each form below and every name of the table with and without its ';',
// read as a paragraph's text, and "&#N;" for every N up to U+10FFFF and one past.
const char* const kUnescape = R"(
import html, html.entities, sys
sys.set_int_max_str_digits(0)
forms = [bytes.fromhex(line).decode() for line in open(sys.argv[1]).read().split()]
names = html.entities.html5
forms += sorted({'&' + name for name in names} | {'&' + name.rstrip(';') for name in names})
with open(sys.argv[2], 'w') as out:
    for form in forms:
        out.write(form.encode().hex() + ' ' + html.unescape(form).encode().hex() + '\n')
with open(sys.argv[3], 'w') as out:
    for number in range(0x110001):
        out.write(html.unescape('&#%d;' % number).encode().hex() + '\n')
)";
const std::string kLongDigits(5000, '9');
const std::string kReferenceForms[] = {
    "&notit;", "&notin;", "&amp", "&ampx", "&AMP;", "&nbsp x", "&#x80;", "&#0;", "&#xD800;",
    "&#1114112;", "&#x110000;", "don&rsquo;t", "&;", "&#;", "&#x;", "&#xZ", "&#a", "& alone",
    "&unknown;", "&&amp;", "&amp;amp;", "&#38;#38;", "&lt;b&gt;bold&lt;/b&gt;", "&#60;p&#62;x",
    "&#x41", "&#65", "&#X41;", "&#x0041;", "a&ZeroWidthSpace;b", "&MediumSpace;x", "&#12;x",
    "&ampCounterClockwiseContourIntegral;", "&CounterClockwiseContourIntegral", "&NotEqualTilde;",
    "&" + std::string(40, 'a') + ";", "&#" + kLongDigits + ";", "&#x" + kLongDigits + ";",
    "&#" + std::string(5000, '0') + "65;", "&#x" + std::string(5000, '0') + "41;",
};
class ReferencesAsPython : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access(VELUMO_PYTHON3, X_OK) != 0) return;
    testpeers::TempDir dir;
    {
      std::ofstream forms(dir.Path() + "/forms");
      for (const std::string& form : kReferenceForms) forms << Hex(form) << '\n';
    }
    ASSERT_EQ(testpeers::RunToEnd({VELUMO_PYTHON3, "-c", kUnescape, dir.Path() + "/forms",
                                   dir.Path() + "/named", dir.Path() + "/numbers"}),
              0);
    std::ifstream named(dir.Path() + "/named");
    for (std::string form, text; named >> form;) {
      std::getline(named, text);  // " hex", empty when the form reads as nothing
      forms_.emplace_back(Unhex(form), Unhex(text.substr(1)));
    }
    std::ifstream numbers(dir.Path() + "/numbers");
    for (std::string text; std::getline(numbers, text);) numbers_.push_back(Unhex(text));
  }
  void SetUp() override {
    if (access(VELUMO_PYTHON3, X_OK) != 0) {
      GTEST_SKIP() << VELUMO_PYTHON3 << " is missing: references not held against Python's "
                   << "html.unescape";
    }
  }
  static inline std::vector<std::pair<std::string, std::string>> forms_;
  static inline std::vector<std::string> numbers_;
};
TEST_F(ReferencesAsPython, NamesAndForms) {
  // 2231 names, 2125 of them ending in ';', and the forms.
  ASSERT_EQ(forms_.size(), std::size(kReferenceForms) + 2231 + 2125 - 106);
  for (const auto& [form, text] : forms_) {
    EXPECT_EQ(HtmlToText("<p>" + form + "</p>"), AsParagraph(text)) << form.substr(0, 80);
  }
}
TEST_F(ReferencesAsPython, EveryNumber) {
  ASSERT_EQ(numbers_.size(), 0x110001u);
  std::string html;
  for (size_t n = 0; n < numbers_.size(); ++n) {
    html += "<p>" + std::to_string(n) + ":&#" + std::to_string(n) + ";</p>";
  }
  const std::string text = HtmlToText(html);
  size_t mismatches = 0;
  size_t at = 0;
  for (size_t n = 0; n < numbers_.size(); ++n) {
    const size_t end = std::min(text.find("\n\n", at), text.size());
    const std::string expected = AsParagraph(std::to_string(n) + ":" + numbers_[n]);
    if (text.substr(at, end - at) != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "&#" << n << "; shows \"" << text.substr(at, end - at) << "\", not \""
                    << expected << "\"";
    }
    at = end + 2;
  }
  EXPECT_EQ(mismatches, 0u);
}

// What a text shows with every blank left out, for comparing texts whose line breaks and
// blanks follow other rules.
std::string Shown(std::string_view utf8) {
  std::string shown;
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = text::NextCodePointOrReplacement(utf8, i);
    if (!text::IsBlankCodePoint(c)) text::AppendUtf8(shown, c);
  }
  return shown;
}

// The text libxml2's own tree holds, without the elements whose text is never shown.
std::string TreeText(const std::string& html) {
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                      HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc == nullptr) return {};
  std::vector<xmlNodePtr> hidden;
  std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    for (; node != nullptr; node = node->next) {
      const std::string name = node->name ? reinterpret_cast<const char*>(node->name) : "";
      if (node->type == XML_ELEMENT_NODE &&
          (name == "script" || name == "style" || name == "head")) {
        hidden.push_back(node);
      } else if (node->children != nullptr) {
        pending.push_back(node->children);
      }
    }
  }
  for (xmlNodePtr node : hidden) {
    xmlUnlinkNode(node);
    xmlFreeNode(node);
  }
  xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(doc));
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  xmlFreeDoc(doc);
  return text;
}

// Every character the parser's own tree shows, and no other, in its order.
const char* const kForms[] = {
    "<img alt=\"1>0\" src=\"cid:x\">after",
    "<a title=\"a > b\">link</a>",
    "<p>x < 5 and y > 3</p><p>a<b</p>",
    "don&rsquo;t &ldquo; &eacute; &pound; &uuml; &hearts; &times; &deg; &frac12; &notin;",
    "<div title='it&#39;s \"quoted\" > here'>x</div><span data-x=a>b>c</span>",
    "<table><tr><td>1<td>2<tr><th>3</table>after the table",
    "<ul><li>one<li>two</ul><ol><li>three</ol><pre>  pre\n  text</pre><hr>end",
    "<html><head><title>T</title><style>p{}</style></head><body><script>x='<p>'</script>"
    "text<!-- <p>comment</p> --><noscript>no</noscript></body></html>after",
    "<p>one<p>two<div>three<blockquote>four</blockquote></div>five",
    "<b><i>mis</b>nested</i> <font color=red size=2>font</font>",
    "<p a1 a2=\">\" a3='>' a4=x a5>unquoted and bare attributes</p>",
    "&#x26;amp; &amp;lt; &amp;nbsp; &unknown &#65;&#x42;",
    "<br/><p/>self<img/>closing<input value='v'>",
    "<textarea>area <b>text</b></textarea><select><option>opt</select>",
    "<!DOCTYPE html><?pi x?>text",
    "<p>a</p></body></html>after <b>the</b> end</html> of it",
    "text <b",
    "<p title=\"never closed>text",
    // A tag read otherwise than the parser's wait for its end reads it (a quote that opens no
    // value, '=' where a name would start, a name past 100 characters) held back the rest of
    // the text; so did a tag after "</" or "<?" that names nothing.
    "<p title=x'y>z</p>after <b>bold</b>",
    "<img alt=\"it\"s\">after <b>x</b>",
    "<b'>bold</b> and the rest <i>of it</i>",
    "<b ==\"><y\">z</b>after",
    "<a bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
    "bbbbbbbbbbbbbbb\"c='>'>after",
    "<p>a</<x'>b</p>after",
    "<p>a<?<t'>x</t>after",
};
TEST(HtmlToText, ShowsWhatTheParsersOwnTreeHolds) {
  for (const char* form : kForms) {
    EXPECT_EQ(Shown(HtmlToText(form)), Shown(TreeText(form))) << form;
  }
  // Nesting ends the text where it ends the parser's reading of a whole document. Deeper, an
  // end tag cost the depth: 50,000 unclosed elements and as many stray end tags took 30 s.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<font>" + std::to_string(i % 10);
  for (int i = 0; i < 300; ++i) deep += "</b>";
  deep += "after";
  EXPECT_EQ(Shown(HtmlToText(deep)), Shown(TreeText(deep)));
}

// A tag of many attributes cost the parser the square of their number: past 64 they are left
// out, and the tag still ends where the parser would end it; also where the parser comes to the
// tag only after it was given (after "</" or "<?" naming nothing, after "<!" at the document's
// start) or would wait for its end at a quote that opens no value (they went in unread: 40,000
// attributes took 3.8 s).
struct ManyAttributesCase {
  const char* name;
  const char* before;  // what comes before the tag
  const char* text;
  bool asTheTree;  // false: the parser's whole-document reading shows no '<' of a first "<!"
};
const ManyAttributesCase kManyAttributes[] = {
    {"AfterAParagraph", "<p>before</p>", "before\n\nafter bold", true},
    {"AfterAStrayQuote", "<p>before</p><b'>b</b>", "before\n\nbafter bold", true},
    {"AfterAnEndTagNamingNothing", "<p>before</", "beforeafter bold", true},
    {"AfterAnInstructionNamingNothing", "<p>before<?", "beforeafter bold", true},
    {"AfterADeclarationNamingNothing", "<!x", "<\n\n!xafter bold", false},
};
class ManyAttributes : public testing::TestWithParam<ManyAttributesCase> {};
TEST_P(ManyAttributes, TagEndsWhereTheParserWouldEndIt) {
  for (const size_t count : {63, 64, 65, 100000}) {
    std::string html = GetParam().before + std::string("<img");
    for (size_t i = 0; i < count; ++i) html += " a" + std::to_string(i) + "=\"1>" + std::to_string(i) + "\"";
    html += " title='>x' q'>after <b id=z>bold</b>";
    EXPECT_EQ(HtmlToText(html), GetParam().text) << count;
    if (count < 100000 && GetParam().asTheTree) {
      EXPECT_EQ(Shown(HtmlToText(html)), Shown(TreeText(html))) << count;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Tags, ManyAttributes, testing::ValuesIn(kManyAttributes),
                         [](const auto& i) { return std::string(i.param.name); });

// A tag the parser comes to after it was given, for a wait of its own not read here (at "<!"
// at the document's start it waits for nine bytes): that tag starts the next document, and the
// text after it is read (the rest of the text was lost).
TEST(HtmlToText, TagTheParserCameToLateStartsTheNextDocument) {
  EXPECT_EQ(HtmlToText("<!<b>x<b<i>after <i>more</i>"), "<\n\n!xafter more");
}

// The parser is set up once; after that any thread may use it.
TEST(HtmlToText, RunsOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> texts(4);
  for (std::string& text : texts) {
    threads.emplace_back([&text] {
      for (int i = 0; i < 200; ++i) text = HtmlToText("<p>don&rsquo;t</p><td>x</td>");
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& text : texts) EXPECT_EQ(text, "don\u2019t\n\nx");
}

}  // namespace
}  // namespace platform::mail
