// A second corpus of mails no one here wrote: the test mails of enmime, a MIME mail parsing
// library for Go (Debian's golang-github-jhillyerd-enmime-dev, fetched and unpacked by
// corpus/fetch_enmime_mails.sh into the build tree): whole mails (mail/), ill-formed ones from
// the field (low-quality/) and single parts (parts/), among them texts in Big5 and ISO-8859-1
// labelled us-ascii, each held against Python's email package (MailCorpus.h).
#include <string>

#include "emailgw/parsing/MailCorpus.h"

namespace {

using emailgw::testing::kAgree;

// Each row pairs a path, whose first folder is one of the three named to LoadCorpus below, with
// the verdict for that mail: kAgree, or a sentence that gives the gateway's reading first and
// Python's in parentheses. The base64 row shows why such a sentence is needed: Base64Decode skips
// characters outside its alphabet, so plain words still give bytes. "Hi yo" loses its blank, and
// the values 7, 34, 50, 40 become 1E 2C A8. A change to charset fallback or to decoding in the
// parser can therefore make a sentence here untrue, even where no row changes its path.
const emailgw::testing::CorpusTable kCorpus = {
    {"low-quality/bad-final-boundary.raw", kAgree},
    {"low-quality/bad-header-start.raw", kAgree},
    {"low-quality/bad-header-wrap.raw", kAgree},
    {"low-quality/empty-header.raw", kAgree},
    {"low-quality/html-only-inline.raw", kAgree},
    {"low-quality/incorrect-charset.raw",
     "UTF-8 labelled us-ascii: read in the fallback charset it is valid in, every letter (Python: "
     "U+FFFD for each byte)"},
    {"low-quality/malformed-base64-attach.raw", kAgree},
    {"low-quality/missing-content-type.raw", kAgree},
    {"low-quality/missing-content-type2.raw", kAgree},
    {"low-quality/unk-charset-html-only.raw", kAgree},
    {"low-quality/unk-charset-part.raw",
     "a charset no one knows (\"fakescii\"): read by the fallback charsets (Python: LookupError)"},
    {"low-quality/unk-encoding-part.raw", kAgree},
    {"mail/attachment-application.raw", kAgree},
    {"mail/attachment-octet.raw", kAgree},
    {"mail/attachment-only-inline-quoted-printable.raw", kAgree},
    {"mail/attachment-only-inline.raw", kAgree},
    {"mail/attachment-only-no-disposition.raw", kAgree},
    {"mail/attachment-only-text-attachment.raw", kAgree},
    {"mail/attachment-only.raw", kAgree},
    {"mail/attachment.raw", kAgree},
    {"mail/ctype-bug.raw", kAgree},
    {"mail/epilogue-sample.raw", kAgree},
    {"mail/erroneous.raw", kAgree},
    {"mail/header-only.raw", kAgree},
    {"mail/html-mime-bad-charset-inline.raw",
     "a charset named \"charset=us-ascii\": no charset anyone knows, read by the fallback charsets "
     "(Python: LookupError)"},
    {"mail/html-mime-bad-unknown-charset-inline.raw",
     "a charset named \"charset=us-askey\": no charset anyone knows, read by the fallback charsets "
     "(Python: LookupError)"},
    {"mail/html-mime-inline.raw", kAgree},
    {"mail/html-only-inline.raw", kAgree},
    {"mail/inlinemultipart.raw", kAgree},
    {"mail/malformed-multiple-address-header-values.raw", kAgree},
    {"mail/mime-alternative.raw", kAgree},
    {"mail/mime-bad-8bit-filename.raw", kAgree},
    {"mail/mime-bad-content-transfer-encoding.raw",
     "a text labelled base64 that is none: decoded as base64 as the mail library decodes it, "
     "skipping what is no base64, its bytes read as Windows-1252 (Python sends the text "
     "undecoded)"},
    {"mail/mime-bad-content-type.raw", kAgree},
    {"mail/mime-blank-media-name.raw", kAgree},
    {"mail/mime-duplicate-param.raw", kAgree},
    {"mail/mime-mixed-related.raw", kAgree},
    {"mail/mime-mixed.raw", kAgree},
    {"mail/mime-signed.raw", kAgree},
    {"mail/mime-unquoted-tspecials-param.raw", kAgree},
    {"mail/non-mime-html-charset-header-only.raw", kAgree},
    {"mail/non-mime-html.raw", kAgree},
    {"mail/non-mime-missing-charset.raw",
     "HTML without a charset whose bytes are UTF-8: read as UTF-8, U+0080 (Python: U+FFFD for each "
     "byte)"},
    {"mail/non-mime.raw", kAgree},
    {"mail/other-multi-related.raw", kAgree},
    {"mail/other-parts.raw", kAgree},
    {"mail/qp-ascii-header.raw", kAgree},
    {"mail/qp-utf8-header-no-break.raw", kAgree},
    {"mail/qp-utf8-header-recursed.raw", kAgree},
    {"mail/qp-utf8-header.raw", kAgree},
    {"mail/quoted-printable-mime.raw", kAgree},
    {"mail/quoted-printable.raw", kAgree},
    {"mail/unknown-part-type.raw", kAgree},
    {"parts/badboundary.raw", kAgree},
    {"parts/barren-content-type.raw", kAgree},
    {"parts/bin-attach.raw", kAgree},
    {"parts/chardet-fail-non-txt.raw", kAgree},
    {"parts/chardet-fail-not-long-enough.raw", kAgree},
    {"parts/chardet-fail.raw",
     "a GIF labelled text/plain: each byte a Windows-1252 character (Python: U+FFFD for each byte "
     "beyond US-ASCII)"},
    {"parts/chardet-success-big-5.raw",
     "Big5 labelled us-ascii: read in the fallback Windows-1252, every byte a character, as a mail "
     "program that does not guess charsets shows it (Python: U+FFFD for each byte beyond "
     "US-ASCII)"},
    {"parts/chardet-success-iso-8859-1.raw",
     "ISO-8859-1 labelled us-ascii: read in the fallback Windows-1252, every letter (Python: "
     "U+FFFD for each byte beyond US-ASCII)"},
    {"parts/empty-ctype-bad-content.raw",
     "a part without To, From or Subject: not a mail to the gateway, no text (Python reads its "
     "content)"},
    {"parts/empty-header.raw", kAgree},
    {"parts/header-only.raw", kAgree},
    {"parts/malformed-content-type-params.raw", kAgree},
    {"parts/missing-closing-param-quote.raw", kAgree},
    {"parts/missing-ctype-root.raw", kAgree},
    {"parts/missing-ctype.raw", kAgree},
    {"parts/multialtern.raw", kAgree},
    {"parts/multibase64.raw", kAgree},
    {"parts/multimixed-no-closing-boundary.raw", kAgree},
    {"parts/multimixed.raw", kAgree},
    {"parts/multiother.raw", kAgree},
    {"parts/nestedmulti.raw", kAgree},
    {"parts/quoted-printable-invalid.raw", kAgree},
    {"parts/quoted-printable.raw", kAgree},
    {"parts/similar-boundary.raw", kAgree},
    {"parts/textplain.raw", kAgree},
    {"parts/unquoted-ctype-param-special.raw", kAgree},
};

// The mails are loaded once for the suite and looked at by its tests. GoogleTest builds a new
// fixture object for each test, so what has to outlive one test is held in a static member. The
// order is fixed by the framework: SetUpTestSuite fills corpus_, then SetUp reads its skip text,
// then the test body runs.
class EnmimeMailCorpus : public testing::Test {
 protected:
  // Runs once, before the first test of the suite, so a further test added here would not load the
  // mails again. Being static, it has no fixture object and can reach static members only.
  static void SetUpTestSuite() {
    // The std::string around the root makes the + join text, as two plain character pointers
    // cannot be added. The three folders go in as one string parted by commas, not as three
    // arguments.
    corpus_ = emailgw::testing::LoadCorpus(
        "fetch_enmime_mails.sh", std::string(VELUMO_CORPUS_ROOT) + "/enmime-mails",
        "usr/share/gocode/src/github.com/jhillyerd/enmime/testdata", "mail,low-quality,parts",
        "golang-github-jhillyerd-enmime-dev");
  }
  // A non-empty skip text means there is nothing to compare: the test is reported as skipped, with
  // that text as the reason, and its body does not run. The check stands in SetUp itself because
  // GTEST_SKIP returns only from the function it is written in.
  void SetUp() override {
    if (!corpus_.skip.empty()) GTEST_SKIP() << corpus_.skip;
  }
  // Inline lets the static member be defined here, without a second definition outside the class.
  // It is default-constructed until SetUpTestSuite assigns it, and a test that changed it would
  // change it for the tests after it.
  static inline emailgw::testing::Corpus corpus_;
};

// One test covers the whole table, so a test filter picks all the mails or none. TEST_F derives
// its class from the fixture, which is how the body can name the protected corpus_.
TEST_F(EnmimeMailCorpus, EachMailReadsAsTheTableSays) {
  emailgw::testing::ExpectEachMailReadsAsTheTableSays(corpus_, kCorpus);
}

}  // namespace
