#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/mail/HtmlTextBuilder.h"
#include "platform/mail/HtmlTextElements.h"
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
    // Read as the HTML standard reads them: each comment ends at its first possible end (both
    // comments were read on to the next "-->": "xz"); "<![CDATA[" outside SVG and MathML is a
    // bogus comment to the next '>'; the text of a script or a style ends only at its own end
    // tag (the words after a "</p>" in them were lost).
    {"ShortComments", "<p>x<!--->y<!---->z</p>", "xyz"},
    {"CdataOutsideForeignContent", "before <![CDATA[x<y]]> after", "before after"},
    {"CdataInSvg", "<p><svg><![CDATA[a<b]]></svg></p>", "a<b"},
    {"ScriptAndStyleUpToTheirEndTags",
     "<script>if (a</p>b) x();</script>words <style>p{}</p>q{}</style>more", "words more"},
    {"EndTagInsideAnEscapedScript", "<script><!--<script>x</script>y</script>z", "z"},
    {"TextareaAndTitleAreText",
     "<p>t</p><title>a &amp; <b>b</b></title><textarea><i>c</i>"
     "</textarea>",
     "t\n\na & <b>b</b>\n<i>c</i>"},
    {"UnclosedCommentHidesTheRest", "a<!-- b <p>c", "a"},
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
    // A NUL in text is none (the HTML standard's tree builder drops it).
    {"MalformedUtf8", std::string("a\xE9 b\0c \u00E9", 9), "a\uFFFD bc \u00E9"},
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

// Forms held against html5lib's reading (HtmlText_html5lib.py): the HTML standard's tokenizer and
// tree builder, whose tree is made text by the same HtmlTextBuilder, the hidden elements left
// out. A form whose text differs names the difference, its reason and the text HtmlToText gives.
struct DifferentialCase {
  std::string html;
  const char* ours = nullptr;    // nullptr: the same text as html5lib's
  const char* reason = nullptr;  // why it differs
};
const std::string kNull(1, '\0');
const DifferentialCase kDifferential[] = {
    // Comments, declarations, bogus comments.
    {"<p>x<!--->y<!---->z</p>"},
    {"a<!-->b<!--->c<!-- -- -->d<!-- --!>e<!-- --!-->f<!-- --!->g-->h"},
    {"a<!--<!-- nested -->b<!-- a -- b --->c"},
    {"a<!-- never closed <p>b"},
    {"a<!x>b<?php echo 1 ?>c</ x>d</>e<!doctype html>f<!DOCTYPE x \"a>b\">g"},
    {"before <![CDATA[x<y]]> after"},
    // Raw text and RCDATA.
    {"<script>if (a</p>b) x();</script>words <style>p{}</p>q{}</style>more"},
    {"<script><!--<script>x</script>y</script>z <script><!--</script>a "
     "<script>a<!--b-->c</script>b"},
    {"<script><!--<script>--></script>x</script>y"},
    {"<STYLE>a</StYlE >b<style>c</style x=\">\">d<style>e</style1>f</style>g"},
    {"<p>x</p><title>a &amp; <b>b</b></title>y"},
    {"<textarea>a <b>b</b> &amp; c</textarea>d<textarea>\nline</textarea>"},
    {"<xmp><b>x</b></xmp><iframe><p>x</p></iframe>a<noembed><b>x</b></noembed>b<noframes>x</"
     "noframes>c"},
    {"<noscript><b>shown</b></noscript>"},
    {"<plaintext><b>x</b></plaintext>"},
    {"<style>never closed <p>text"},
    {"a</script>b</style>c"},
    // Head and body.
    {"<html><head><title>T</title><style>p{}</style></head><body>text</body></html>"},
    {"<title>T</title>text <head></head><title>U</title>more"},
    {"<head></head><title>T</title>body"},
    {"<head><noscript><link></noscript><meta></head>x"},
    {"<head><noscript>text</noscript></head>"},
    {" \n <meta charset=utf-8> <title>x</title> y"},
    {"<p>a</p></body></html>after <b>the</b> end</html> of it"},
    {"<template><p>hidden</p></template>shown <head><template>x</template></head>y"},
    {"<frameset><frame></frameset>text <noframes>x</noframes>"},
    // Tags, attributes, characters.
    {"<p>one<p>two<div>three<blockquote>four</blockquote></div>five"},
    {"<div><p>a</div>b<li>c<li>d<dl><dt>e<dd>f</dl><h1>g<h2>h</h2>i<P>j</P><BR>k"},
    {"<p>a<span>b</p>c</span>d<table><td>e<p>f</table>g"},
    {"<p>a<table><tr><td>b</td></tr></table>c<div>d</div><table><td><p>e<td>f</table>g"},
    {"<p>a<button>b</button><div>c"},
    {"<!DOCTYPE html><p>a<table><tr><td>b</td></tr></table>c<div>d", "a\n\nb\n\nc\n\nd",
     "with a document type that asks for no quirks a table closes the paragraph around it; "
     "here it never does (as in quirks mode, that of a document without one), so the paragraph "
     "is closed by the block after the table: an empty line, not a line break"},
    {"<p>a<button>b<button>c</button><div>d", "abc\nd",
     "a button started in a button closes it in the tree builder; here the second is taken "
     "for one inside the first, and the paragraph around them is out of reach after the one "
     "end tag: one line break before the block, not two"},
    {"<pre>\n\na</pre><listing>\nx</listing>a<textarea>\nb</textarea><head></br>x"},
    {"<body><frameset>x</frameset><image src=x>a"},
    {"<ul><li>one<li>two</ul><ol><li>three</ol><pre>\n  pre\n  text</pre><hr>end"},
    {"<table><tr><td>1<td>2<tr><th>3</table>after the table"},
    {"<table><tr><td>a</td></tr>stray</table>", "a\nstray",
     "text misplaced in a table is moved before the table by the tree builder (foster "
     "parenting); it stays in its place here"},
    {"<b><i>mis</b>nested</i> <font color=red size=2>font</font>"},
    {"<br/><p/>self<img/>closing a</br>b</p>c"},
    {"<p>x < 5 and y > 3</p><p>a<b</p>"},
    {"<img alt=\"1>0\" src=\"cid:x\">after <a title='a > b'>link</a>"},
    {"<p a1 a2=\">\" a3='>' a4=x a5>bare</p><p title=x'y>z</p><b ==\"><y\">w</b>v<p/x>u"},
    {"text <b"},
    {"<p title=\"never closed>text"},
    {"a" + kNull + "b<b" + kNull + "c>d</b" + kNull + "c>e"},
    {"&lt;b&gt; &amp;amp; &notit; &ampx &#x80; &#0; &#xD800; &#1114112; &#; &#x;"},
    {"<p>&#10;x</p><pre>&#10;x</pre><title>&amp;</title><a href=\"?a=1&amp;b=2\">link</a>"},
    {"<select><option>one<option>two</select>after"},
    {"<select><p>x</p><style>y</style><xmp><b>z</b></xmp></select><textarea>t</textarea>"},
    // SVG and MathML.
    {"<p><svg><![CDATA[a<b]]></svg>c</p><math><mi><![CDATA[x]]></mi></math>y"},
    {"<svg><foreignObject><p><![CDATA[no]]></p></foreignObject></svg>after"},
    {"<svg><title>t</title><desc><b>d</b></desc><text>words</text></svg>after"},
    {"<svg><style>x</style><script>y</script></svg>z<svg><textarea><b>t</b></textarea></svg>"},
    {"<svg><p>breaks out</p></svg><svg><font color=red>out</font></svg><svg><font>in</font></svg>"},
    {"<math><mtext><b>b</b></mtext><annotation-xml encoding=\"text/html\"><p>h</p>"
     "</annotation-xml></math>"},
    {"<svg/>after <![CDATA[x]]><svg><g></svg><![CDATA[y]]>z"},
    {"<svg><foreignObject><style>s</style><textarea><b>t</b></textarea></foreignObject></svg>"},
    {"<svg>a" + kNull + "b</svg>"},
    {"<math><mi><b>x</b></mi><mglyph><![CDATA[z]]></math>"},
    {"<math><mi><b>y</mi><mglyph><![CDATA[w]]>", "y",
     "an end tag read by HTML's rules closes only an HTML element of its name (the standard); "
     "html5lib 1.1 also closes the MathML <mi> around the <b>, so that the CDATA section after "
     "it is text there"},
    {"<svg></p><![CDATA[x]]>y", "y",
     "the HTML standard ends SVG and MathML content at </p> and </br> (a rule html5lib 1.1 "
     "predates): the CDATA section after it is a comment"},
    {"<svg><desc><svg><![CDATA[x]]></svg></desc></svg><select><svg><![CDATA[y]]></svg></select>"},
    {"<script>a</script >b<script>a</scriptx>b</script>c<style>a</style/>b<title>&notit;</title>"},
    {"<p>a</p \n x=\">\">b<a title=\"x\">a</a"},
    {"<div><svg><g></div><![CDATA[x]]>y", "xy",
     "an end tag of an HTML element around unclosed SVG content ends that content in the tree "
     "builder (the CDATA becomes a comment); here SVG content ends only at its own end tag, a "
     "</p> or </br>, or a tag that leaves it"},
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The text the builder makes of html5lib's events.
std::string TextOfEvents(const std::string& line) {
  HtmlTextBuilder builder;
  for (const std::string& event : Words(line)) {
    const std::string value = Unhex(event.substr(1));
    if (event[0] == 'S') {
      builder.StartElement(value);
    } else if (event[0] == 'E') {
      builder.EndElement(value);
    } else {
      builder.Text(value);
    }
  }
  return builder.Take();
}

class AsHtml5lib : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    testpeers::TempDir dir;
    {
      std::ofstream forms(dir.Path() + "/forms");
      for (const DifferentialCase& form : kDifferential) forms << Hex(form.html) << '\n';
    }
    if (testpeers::RunToEnd({VELUMO_PYTHON3, "-c", "import html5lib"}) != 0) {
      missing_ = true;
      return;
    }
    std::vector<std::string> command{VELUMO_PYTHON3, VELUMO_HTML5LIB_READING, dir.Path() + "/forms",
                                     dir.Path() + "/events"};
    for (const std::string_view hidden : html_elements::NamesWith(html_elements::kHidden)) {
      command.emplace_back(hidden);
    }
    ASSERT_EQ(testpeers::RunToEnd(command), 0);
    std::ifstream events(dir.Path() + "/events");
    for (std::string line; std::getline(events, line);) texts_.push_back(TextOfEvents(line));
  }
  static inline bool missing_ = false;
  static inline std::vector<std::string> texts_;
};
TEST_F(AsHtml5lib, SameTextOrTheDifferenceNamed) {
  ASSERT_FALSE(missing_) << VELUMO_PYTHON3 << " has no html5lib: python3-html5lib "
                         << "(scripts/packages.txt) is needed to hold the reading against it";
  ASSERT_EQ(texts_.size(), std::size(kDifferential));
  for (size_t i = 0; i < texts_.size(); ++i) {
    const DifferentialCase& form = kDifferential[i];
    const std::string ours = HtmlToText(form.html);
    if (form.reason == nullptr) {
      EXPECT_EQ(ours, texts_[i]) << form.html;
    } else {
      EXPECT_EQ(ours, form.ours) << form.html;
      EXPECT_NE(ours, texts_[i]) << form.html << ": no longer differs (" << form.reason << ")";
    }
  }
}

// Threads read at once; the lookup tables are made on the first reading of any of them.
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
