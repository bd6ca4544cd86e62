// Real mails that no one here wrote: the e-mail test mails of Python's standard library
// (Debian's libpython3.11-testsuite, fetched and unpacked by corpus/fetch_python_mails.sh into
// the build tree), each held against Python's email package (MailCorpus.h).
#include <string>

#include "emailgw/parsing/MailCorpus.h"

namespace {

using emailgw::testing::kAgree;

// Each mail, and where the gateway's text differs from Python's, why.
const emailgw::testing::CorpusTable kCorpus = {
    {"msg_01.txt", kAgree},
    {"msg_02.txt", kAgree},
    {"msg_03.txt", kAgree},
    {"msg_04.txt", kAgree},
    {"msg_05.txt", kAgree},
    {"msg_06.txt", kAgree},
    {"msg_07.txt", kAgree},
    {"msg_08.txt", kAgree},
    {"msg_09.txt", kAgree},
    {"msg_10.txt", kAgree},
    {"msg_11.txt",
     "a forwarded mail: its text is the attached message's (Python's get_body does not enter "
     "message/rfc822)"},
    {"msg_12.txt", kAgree},
    {"msg_12a.txt", kAgree},
    {"msg_13.txt", kAgree},
    {"msg_14.txt", kAgree},
    {"msg_15.txt", kAgree},
    {"msg_16.txt", kAgree},
    {"msg_17.txt", kAgree},
    {"msg_18.txt", kAgree},
    {"msg_19.txt",
     "no header field at all: not a mail to the gateway, no text (Python reads it all as the "
     "body)"},
    {"msg_20.txt", kAgree},
    {"msg_21.txt", kAgree},
    {"msg_22.txt", kAgree},
    {"msg_23.txt", kAgree},
    {"msg_24.txt", kAgree},
    {"msg_25.txt", kAgree},
    {"msg_26.txt", kAgree},
    {"msg_27.txt", kAgree},
    {"msg_28.txt",
     "a digest of messages: its text is the first message's (Python's get_body does not enter "
     "message/rfc822)"},
    {"msg_29.txt", kAgree},
    {"msg_30.txt",
     "a digest of messages: its text is the first message's (Python's get_body does not enter "
     "message/rfc822)"},
    {"msg_31.txt", kAgree},
    {"msg_32.txt", kAgree},
    {"msg_33.txt", kAgree},
    {"msg_34.txt", kAgree},
    {"msg_35.txt", kAgree},
    {"msg_36.txt", kAgree},
    {"msg_37.txt", kAgree},
    {"msg_38.txt", kAgree},
    {"msg_39.txt", kAgree},
    {"msg_40.txt",
     "a text/html part whose type names a boundary and whose text holds its delimiters: its MIME, "
     "refused (Python gives the MIME lines)"},
    {"msg_41.txt", kAgree},
    {"msg_42.txt", kAgree},
    {"msg_43.txt", kAgree},
    {"msg_44.txt", kAgree},
    {"msg_45.txt", kAgree},
    {"msg_46.txt",
     "a forwarded mail: its text is the attached message's (Python's get_body does not enter "
     "message/rfc822)"},
};

class PythonMailCorpus : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpus_ = emailgw::testing::LoadCorpus(
        "fetch_python_mails.sh", std::string(VELUMO_CORPUS_ROOT) + "/python-mails",
        "usr/lib/python3.11/test/test_email/data", "", "libpython3.11-testsuite");
  }
  void SetUp() override {
    if (!corpus_.skip.empty()) GTEST_SKIP() << corpus_.skip;
  }
  static inline emailgw::testing::Corpus corpus_;
};

TEST_F(PythonMailCorpus, EachMailReadsAsTheTableSays) {
  emailgw::testing::ExpectEachMailReadsAsTheTableSays(corpus_, kCorpus);
}

}  // namespace
