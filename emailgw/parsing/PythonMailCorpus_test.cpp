// Real mails that no one here wrote: the e-mail test mails of Python's standard library
// (Debian's libpython3.11-testsuite, fetched and unpacked by corpus/fetch_python_mails.sh into
// the build tree), each read by the extractor and held against Python's email package (policy
// default, get_body preferring plain then HTML; an HTML text made text by HtmlToText). Every mail
// is in the table: the ones that agree, and each that differs with its reason. A mail that reads
// otherwise than the table says fails the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "platform/mail/MailParser.h"
#include "tools/testpeers/ChildProcess.h"

namespace {

constexpr const char* kAgree = nullptr;

// Each mail, and where the gateway's text differs from Python's, why.
const std::map<std::string, const char*> kCorpus = {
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
    {"msg_35.txt",
     "a header block not ended by an empty line: the library drops the line as a header line, RFC "
     "5322 makes it the body; the readings differ, the sender is told (Python takes the line)"},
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

std::string Unhex(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// Line ends as LF, and no blanks or line breaks at the end (the SMS drops them).
std::string Normal(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t'))
    out.pop_back();
  return out;
}

struct PythonText {
  std::string kind;  // plain, html, none, error
  std::string text;
};

class PythonMailCorpus : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dest = VELUMO_CORPUS_DIR;
    data_ = dest + "/usr/lib/python3.11/test/test_email/data";
    if (testpeers::RunToEnd(
            {"/bin/sh", std::string(VELUMO_CORPUS_SCRIPTS) + "/fetch_python_mails.sh", dest}) !=
            0 ||
        !std::filesystem::is_directory(data_)) {
      skip_ =
          "apt-get download libpython3.11-testsuite failed (no package lists or no network): "
          "the mails of Python's e-mail tests are not here, the corpus is not read";
      return;
    }
    if (access(VELUMO_PYTHON3, X_OK) != 0) {
      skip_ = std::string(VELUMO_PYTHON3) + " is missing: the corpus is not held against Python";
      return;
    }
    const std::string read = dest + "/python-reading.txt";
    ASSERT_EQ(testpeers::RunToEnd({VELUMO_PYTHON3,
                                   std::string(VELUMO_CORPUS_SCRIPTS) + "/python_reading.py", data_,
                                   read}),
              0);
    std::ifstream in(read);
    for (std::string name, kind, hex; in >> name >> kind;) {
      std::getline(in, hex);
      python_[name] = {kind, Unhex(hex.substr(hex.empty() ? 0 : 1))};
    }
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }
  static inline std::string data_;
  static inline std::string skip_;
  static inline std::map<std::string, PythonText> python_;
};

TEST_F(PythonMailCorpus, EachMailReadsAsTheTableSays) {
  ASSERT_FALSE(python_.empty());
  for (const auto& [name, python] : python_) {
    SCOPED_TRACE(name);
    std::ifstream in(data_ + "/" + name, std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    const CEmailFieldExtractor email(raw.str(), nullptr);
    const std::string ours = Normal(email.GetTextBody());
    const std::string theirs = python.kind == "html"
                                   ? Normal(platform::mail::HtmlToText(python.text))
                               : python.kind == "error" ? "<" + python.text + ">"
                                                        : Normal(python.text);
    const auto entry = kCorpus.find(name);
    if (entry == kCorpus.end()) {
      ADD_FAILURE() << "not in the table; Python (" << python.kind << "): \"" << theirs
                    << "\"; ours: \"" << ours << "\"";
      continue;
    }
    if (entry->second == kAgree) {
      EXPECT_EQ(ours, theirs) << "Python read " << python.kind;
    } else {
      EXPECT_NE(ours, theirs) << "the table says they differ (" << entry->second
                              << ") but they agree";
    }
  }
  for (const auto& [name, reason] : kCorpus)
    EXPECT_TRUE(python_.count(name)) << name << " is in the table but not in the corpus";
}

}  // namespace
