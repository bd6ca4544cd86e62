/*
 * Checks the reading of mail addresses from header fields and from single mailbox texts, and the
 * writing of them as SMTP paths. Most expectations stand in three constant tables, each run
 * through its own parameterised suite, so a new form is usually covered by adding a row. Two
 * further tests have no expected values of their own: one compares the addresses read with those
 * GMime gives, the other compares two readings of the same field. Results are reduced to Box
 * values or strings before comparison, and no test leaves state for another.
 */
#include "platform/mail/MailAddress.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using platform::mail::MailAddress;

// The part of a MailAddress that the tables compare. The ASCII form of the domain is not in it, so
// a difference there shows only in UnicodeDomainHasItsAsciiForm. Rows fill the members by
// position, and all four are strings, so reordering them would compile and silently change what
// each row means.
struct Box {
  std::string name, address, localPart, domain;
  bool operator==(const Box&) const = default;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Box. The bars keep an empty member visible in a failure: a bare foo prints as { | foo | foo |
// }.
void PrintTo(const Box& b, std::ostream* out) {
  *out << "{" << b.name << " | " << b.address << " | " << b.localPart << " | " << b.domain << "}";
}
// Order and count are kept, so comparing the result with a row also catches a mailbox that is
// missing, extra or out of place.
std::vector<Box> Boxes(const std::vector<MailAddress>& read) {
  std::vector<Box> out;
  for (const MailAddress& a : read) out.push_back({a.name, a.address, a.localPart, a.domain});
  return out;
}

// One header field and the mailboxes it must give, in field order. An empty list means that the
// field is read but names nobody, as with an empty group.
struct FieldCase {
  const char* name;
  std::string field;
  std::vector<Box> mailboxes;
};
// Without a printer GoogleTest would show the parameter as a dump of its bytes; the case name is
// enough to find the row.
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

// RFC 5322 3.4 and the obsolete forms of 4.4 that a reader must take, with the examples of its
// appendix A.
const FieldCase kFields[] = {
    {"AddrSpec", "jo@example.com", {{"", "jo@example.com", "jo", "example.com"}}},
    {"NameAddr",
     "\"Joe Q. Public\" <john.q.public@example.com>",
     {{"Joe Q. Public", "john.q.public@example.com", "john.q.public", "example.com"}}},
    // Reports were lost for such senders: the local part is the quoted string's value.
    {"QuotedLocalPart",
     "\"System Administrator\"@example.com",
     {{"", "\"System Administrator\"@example.com", "System Administrator", "example.com"}}},
    {"QuotedPairsInALocalPart",
     "<\"a\\\"b\\\\c\"@x.test>",
     {{"", "\"a\\\"b\\\\c\"@x.test", "a\"b\\c", "x.test"}}},
    {"QuotedWordAmongAtoms",
     "a.\"b c\".d@x.test",
     {{"", "a.\"b c\".d@x.test", "a.b c.d", "x.test"}}},
    {"AtSignInAQuotedLocalPart",
     "\"jo@bank.example\"@evil.example",
     {{"", "\"jo@bank.example\"@evil.example", "jo@bank.example", "evil.example"}}},
    {"DomainLiteral", "jo@[192.0.2.1]", {{"", "jo@[192.0.2.1]", "jo", "[192.0.2.1]"}}},
    {"NoDomain", "foo", {{"", "foo", "foo", ""}}},
    {"Group",
     "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
     {{"Ed Jones", "c@a.test", "c", "a.test"},
      {"", "joe@where.test", "joe", "where.test"},
      {"John", "jdoe@one.test", "jdoe", "one.test"}}},
    {"EmptyGroup", "Undisclosed recipients:;", {}},
    {"CommentsAndFolding",
     "Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>",
     {{"Pete", "pete@silly.test", "pete", "silly.test"}}},
    {"CommentGivesTheName",
     "jo@example.com (Jo Smith)",
     {{"Jo Smith", "jo@example.com", "jo", "example.com"}}},
    {"EncodedName",
     "=?utf-8?q?J=C3=B6rg?= <j@de.test>",
     {{"J\xC3\xB6rg", "j@de.test", "j", "de.test"}}},
    {"NameThatLooksLikeAnAddress",
     "\"ceo@bank.example\" <attacker@evil.example>",
     {{"ceo@bank.example", "attacker@evil.example", "attacker", "evil.example"}}},
    // Obsolete forms (RFC 5322 4.4).
    {"ObsPhraseWithAFullStop",
     "Joe Q. Public <jo@x.test>",
     {{"Joe Q. Public", "jo@x.test", "jo", "x.test"}}},
    {"ObsLocalPartAndDomainWithBlanks",
     "john . doe @ example . com",
     {{"", "john.doe@example.com", "john.doe", "example.com"}}},
    {"ObsRoute",
     "Mary Smith <@node.test,@relay.test:mary@example.net>",
     {{"Mary Smith", "mary@example.net", "mary", "example.net"}}},
    {"ObsListWithEmptyMembers",
     ", a@b.test, , c@d.test,",
     {{"", "a@b.test", "a", "b.test"}, {"", "c@d.test", "c", "d.test"}}},
    {"ObsGroupListOfNothing", "grp: , , ;", {}},
};
class AddressFields : public testing::TestWithParam<FieldCase> {};
TEST_P(AddressFields, ReadAsTheRfcSays) {
  EXPECT_EQ(Boxes(platform::mail::ParseAddressList(GetParam().field)), GetParam().mailboxes);
}
// The row's name becomes the end of the test's name, so it must be unique within the table and
// hold only letters, digits and underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Forms, AddressFields, testing::ValuesIn(kFields),
                         [](const auto& i) { return std::string(i.param.name); });

// The addresses of a field as the library reads it, groups' members included.
std::vector<std::string> LibraryAddresses(InternetAddressList* list) {
  std::vector<std::string> out;
  // A null list counts as an empty one, so callers can pass the parse result on unchecked.
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    // A group has no address of its own. Its members are read by recursion and put where the group
    // stood, which keeps the result one flat list in field order.
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      for (const std::string& member :
           LibraryAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address))))
        out.push_back(member);
    } else {
      out.push_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    }
  }
  return out;
}

// Text shaped like an encoded-word that holds the field's own syntax (a comment's parenthesis, a
// quote, an angle bracket, a comma) is no encoded-word in an address field: the field is read
// as the library reads it. (The word was rewritten as decoded text, and a mail's comment or
// quoted string lost: a fuzzed mail read as six mailboxes where the library reads five.)
TEST(MailAddress, WordsHoldingTheFieldsSyntaxAreTheLibrarysToRead) {
  // Each literal becomes a std::string, which serves both readers: ours takes it directly, the
  // library takes its C string.
  for (const std::string field :
       {"=?UTF-8?B?w4lsb2Q(?= <e@x.test>, b@x.test", "=?utf-8?q?a\"b?= <e@x.test>, \"c\" <c@x.test>",
        "=?utf-8?q?a<b?= c@x.test, d@x.test", "=?utf-8?b?w6k=?= =?utf-8?b?w6k(?= <e@x.test>, f@x.test",
        "=?utf-8?q?a,b?= <e@x.test>", "x@y.test, =?utf-8?b?w6k=?=) <e@x.test>",
        // Joined, the words of a phrase without an address read as a local part.
        "=?utf-8?q?a?= =?utf-8?q?b?=", "x@y.test, =?utf-8?b?w6k=?= =?utf-8?b?w6k=?=, z@y.test"}) {
    std::vector<std::string> ours;
    // Only addresses are collected, since the comparison is about where one mailbox ends and the
    // next begins, not about the names.
    for (const MailAddress& a : platform::mail::ParseAddressList(field)) ours.push_back(a.address);
    InternetAddressList* library = internet_address_list_parse(nullptr, field.c_str());
    EXPECT_EQ(ours, LibraryAddresses(library)) << field;
    // The list belongs to this test and may be null, which g_object_unref does not accept. The
    // addresses were copied into strings before this point.
    if (library) g_object_unref(library);
  }
}

// A field of one plain address is read without the library: the same as the library reads it
// (a leading blank makes the field one the library reads itself).
TEST(MailAddress, PlainAddressesReadAsTheLibraryReadsThem) {
  // Atom characters, the dot and the at sign can form a plain address; the quote, brackets, blank,
  // separators and backslash break one. The last two bytes are the UTF-8 form of one letter but
  // are drawn singly, so malformed sequences occur as well.
  const std::string alphabet = "aZ0.@!#'-_~\"( <>,;\\\xC3\xA4";
  // The seed is fixed and the engine's numbers are used directly, so every run and every standard
  // library gives the same fields and a failure can be repeated.
  std::mt19937 random(5321);
  for (int n = 0; n < 20000; ++n) {
    std::string field;
    // The length is drawn once, from 1 to 12, and the loop then fills the field up to it.
    for (size_t length = 1 + random() % 12; field.size() < length;)
      field += alphabet[random() % alphabet.size()];
    // Completes a lead byte left at the very end, which can make the field 13 bytes long. Unpaired
    // bytes elsewhere stay as drawn.
    if (field.ends_with('\xC3')) field += '\xA4';
    EXPECT_EQ(Boxes(platform::mail::ParseAddressList(field)),
              Boxes(platform::mail::ParseAddressList(" " + field)))
        << field;
  }
  // Fields that are certainly plain, which random drawing seldom gives. The second holds all the
  // punctuation RFC 5322 allows in an atom, several characters of which the alphabet above lacks.
  for (const char* plain : {"jo.smith@example.com", "A!#$%&'*+/=?^_`{|}~-@x.org", "a@1.2.3.4"}) {
    EXPECT_EQ(Boxes(platform::mail::ParseAddressList(plain)),
              Boxes(platform::mail::ParseAddressList(std::string(" ") + plain)));
  }
}

TEST(MailAddress, UnicodeDomainHasItsAsciiForm) {
  const auto read = platform::mail::ParseAddressList("Jo <jo@ex\xC3\xA4mple.com>");
  // Stops the test here on a wrong count, because read[0] of an empty vector is undefined.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].domain, "ex\xC3\xA4mple.com");
  EXPECT_EQ(read[0].asciiDomain, "xn--exmple-cua.com");
}

// The system's own mailbox texts: the name is taken as written, never decoded.
struct TextCase {
  const char* name;
  std::string text;
  // nullopt means that the text must be refused as a mailbox, which differs from a Box with empty
  // members.
  std::optional<Box> read;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
// Some rows differ from a header field's reading on purpose: an encoded-word stays in the name as
// written. CR and LF each become one blank, so "Evil\r\nBcc:" gives two blanks between the words
// and the whole stays a name. A single word such as nobody is a local part, while two words
// without brackets are refused.
const TextCase kTexts[] = {
    {"Bare", " ops@velumo.test ", Box{"", "ops@velumo.test", "ops", "velumo.test"}},
    {"Named", "Ops Team <ops@velumo.test>",
     Box{"Ops Team", "ops@velumo.test", "ops", "velumo.test"}},
    {"QuotedNameWithQuotedPairs", "\"Jo \\\"JJ\\\" <x>\" <j@x.test>",
     Box{"Jo \"JJ\" <x>", "j@x.test", "j", "x.test"}},
    {"NameLikeAnEncodedWord", "=?utf-8?q?Jo?= Smith <gw@velumo.test>",
     Box{"=?utf-8?q?Jo?= Smith", "gw@velumo.test", "gw", "velumo.test"}},
    {"QuotedLocalPartWithAnAngleBracket", "Jo <\"a>b\"@x.test>",
     Box{"Jo", "\"a>b\"@x.test", "a>b", "x.test"}},
    {"QuotedLocalPartAlone", "\"System Administrator\"@example.com",
     Box{"", "\"System Administrator\"@example.com", "System Administrator", "example.com"}},
    {"LineBreaksAreBlanks", "Evil\r\nBcc: x@y.test <a@b.test>",
     Box{"Evil  Bcc: x@y.test", "a@b.test", "a", "b.test"}},
    {"LocalPartAlone", "nobody", Box{"", "nobody", "nobody", ""}},
    {"WordsOnly", "Ops Team", std::nullopt},
    {"Unclosed", "x <ops@velumo.test", std::nullopt},
    {"BlankInsideTheBrackets", "x <o ps@velumo.test>", std::nullopt},
    {"Empty", "  ", std::nullopt},
};
class MailboxTexts : public testing::TestWithParam<TextCase> {};
TEST_P(MailboxTexts, Read) {
  const std::optional<MailAddress> read = platform::mail::ReadMailboxText(GetParam().text);
  // An assertion and not an expectation: past it both sides hold a value or neither does, so the
  // dereference of the row's value below is valid.
  ASSERT_EQ(read.has_value(), GetParam().read.has_value());
  if (read) {
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((Box{read->name, read->address, read->localPart, read->domain}), *GetParam().read);
  }
}
INSTANTIATE_TEST_SUITE_P(Texts, MailboxTexts, testing::ValuesIn(kTexts),
                         [](const auto& i) { return std::string(i.param.name); });

// RFC 5321 4.1.2: the least quoting that writes the value, ASCII only.
struct PathCase {
  const char* name;
  std::string text;
  std::string sender;     // the path's mailbox, or "!" + the start of the fault
  std::string recipient;  // likewise
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }
// Sender and recipient differ only where the domain is missing: foo gives an empty sender but a
// recipient fault, and postmaster alone is accepted as a recipient. The length rows sit on the
// limit: 64 + 1 + 189 is 254 octets, 256 with the brackets, and one more octet in the domain makes
// the 255 that the fault reports.
const PathCase kPaths[] = {
    {"DotString", "Jo <jo.smith@example.com>", "jo.smith@example.com", "jo.smith@example.com"},
    {"QuotedStaysQuoted", "\"System Administrator\"@example.com",
     "\"System Administrator\"@example.com", "\"System Administrator\"@example.com"},
    {"NeedlessQuotesGo", "\"jo\"@example.com", "jo@example.com", "jo@example.com"},
    {"QuotedWordsJoined", "a.\"b\".c@x.test", "a.b.c@x.test", "a.b.c@x.test"},
    {"QuotedPairsWrittenAgain", "<\"a\\\"b\\\\c\"@x.test>", "\"a\\\"b\\\\c\"@x.test",
     "\"a\\\"b\\\\c\"@x.test"},
    {"NeedlessQuotedPairGoes", "\"a\\b\"@x.test", "ab@x.test", "ab@x.test"},
    {"DotsThatNeedQuotes", "\"a..b\"@x.test", "\"a..b\"@x.test", "\"a..b\"@x.test"},
    {"EmptyQuotedString", "\"\"@x.test", "\"\"@x.test", "\"\"@x.test"},
    {"AtSignInside", "\"a@b\"@x.test", "\"a@b\"@x.test", "\"a@b\"@x.test"},
    {"DomainLiteral", "jo@[IPv6:2001:db8::1]", "jo@[IPv6:2001:db8::1]", "jo@[IPv6:2001:db8::1]"},
    {"UnicodeDomainInAscii", "jo@ex\xC3\xA4mple.com", "jo@xn--exmple-cua.com",
     "jo@xn--exmple-cua.com"},
    {"RouteDropped", "<@relay.test:jo@x.test>", "jo@x.test", "jo@x.test"},
    {"NoDomain", "foo", "", "!'foo' cannot be written as an SMTP path: it has no domain"},
    {"Postmaster", "postmaster", "", "Postmaster"},
    {"UnicodeLocalPart", "j\xC3\xB6@x.test", "!'j\xC3\xB6@x.test' cannot be written",
     "!'j\xC3\xB6@x.test' cannot be written"},
    {"ControlCharacter", "<\"a\\\x01z\"@x.test>", "!'\"a\\\x01z\"@x.test' cannot be written",
     "!'\"a\\\x01z\"@x.test' cannot be written"},
    // RFC 5321 4.5.3.1.3: 256 octets with the angle brackets; a relay refuses more.
    {"LongestPath", std::string(64, 'l') + "@" + std::string(189, 'd'),
     std::string(64, 'l') + "@" + std::string(189, 'd'),
     std::string(64, 'l') + "@" + std::string(189, 'd')},
    {"LongerThanAPath", std::string(64, 'l') + "@" + std::string(190, 'd'),
     "!'" + std::string(64, 'l') + "...' cannot be written as an SMTP path: it is 255 octets",
     "!'" + std::string(64, 'l') + "...' cannot be written as an SMTP path: it is 255 octets"},
    {"WordsOnly", "Ops Team", "", ""},
    {"Blank", "", "", ""},
};
class SmtpPaths : public testing::TestWithParam<PathCase> {};
TEST_P(SmtpPaths, AreWrittenAsRfc5321Says) {
  // Folds a path into one string, so that a row can state either outcome: a fault is marked by the
  // leading exclamation mark, and an empty string means neither mailbox nor fault.
  const auto shown = [](const platform::mail::SmtpPath& p) {
    return p.fault.empty() ? p.mailbox : "!" + p.fault;
  };
  const std::string sender = shown(platform::mail::SenderPath(GetParam().text));
  const std::string recipient = shown(platform::mail::RecipientPath(GetParam().text));
  // The result is cut to the length of the expected text, so a row may give just the start of a
  // fault message. The full text is printed on failure.
  EXPECT_EQ(sender.substr(0, GetParam().sender.size()), GetParam().sender) << sender;
  // An empty expectation would match any result once cut to length zero, so emptiness is compared
  // separately.
  EXPECT_EQ(sender.empty(), GetParam().sender.empty()) << sender;
  EXPECT_EQ(recipient.substr(0, GetParam().recipient.size()), GetParam().recipient) << recipient;
  EXPECT_EQ(recipient.empty(), GetParam().recipient.empty()) << recipient;
}
INSTANTIATE_TEST_SUITE_P(Paths, SmtpPaths, testing::ValuesIn(kPaths),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
