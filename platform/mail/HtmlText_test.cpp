#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/mail/MailParser.h"
#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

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
class HtmlToTextCases : public testing::TestWithParam<HtmlCase> {};
TEST_P(HtmlToTextCases, GivesPlainText) {
  EXPECT_EQ(HtmlToText(GetParam().html), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Html, HtmlToTextCases, testing::ValuesIn(kHtml),
                         [](const auto& i) { return std::string(i.param.name); });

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
// out, and the tag still ends where the parser would end it.
TEST(HtmlToText, TagOfManyAttributesEndsWhereTheParserWouldEndIt) {
  for (const size_t count : {63, 64, 65, 100000}) {
    std::string html = "<p>before</p><img";
    for (size_t i = 0; i < count; ++i) html += " a" + std::to_string(i) + "=\"1>" + std::to_string(i) + "\"";
    html += " title='>x'>after <b id=z>bold</b>";
    EXPECT_EQ(HtmlToText(html), "before\n\nafter bold") << count;
    if (count < 100000) {
      EXPECT_EQ(Shown(HtmlToText(html)), Shown(TreeText(html))) << count;
    }
  }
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
