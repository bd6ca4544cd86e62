#pragma once
// Test support: a corpus of real mails, fetched by its own script into the build tree (never
// installed), each read by the extractor and held against Python's email package (policy
// default, get_body preferring plain then HTML; an HTML text made text by HtmlToText). Every
// mail is in the corpus's table: the ones that agree, and each that differs with its reason. A
// mail that reads otherwise than the table says fails the test. A corpus that cannot be had (no
// package lists, no network) or an interpreter that is gone skips the test, saying so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "platform/mail/MailParser.h"
#include "tools/testpeers/ChildProcess.h"

namespace emailgw::testing {

inline constexpr const char* kAgree = nullptr;
// Each mail, and where the gateway's text differs from Python's, why.
using CorpusTable = std::map<std::string, const char*>;

struct PythonText {
  std::string kind;  // plain, html, none, error
  std::string text;
};

struct Corpus {
  std::string data;  // the folder of the mails
  std::map<std::string, PythonText> python;
  std::string skip;  // why the corpus is not read
};

inline std::string Unhex(const std::string& hex) {
  std::string text;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// Line ends as LF, and no blanks or line breaks at the end (the SMS drops them).
inline std::string Normal(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t'))
    out.pop_back();
  return out;
}

// Fetches the corpus with `script` into `dest` (its mails in dest/`data`) and reads each mail by
// Python (`folders`: the subfolders of .raw files, empty for the msg_ files of the folder).
inline Corpus LoadCorpus(const std::string& script, const std::string& dest,
                         const std::string& data, const std::string& folders,
                         const std::string& package) {
  Corpus corpus;
  corpus.data = dest + "/" + data;
  if (testpeers::RunToEnd({"/bin/sh", std::string(VELUMO_CORPUS_SCRIPTS) + "/" + script, dest}) !=
          0 ||
      !std::filesystem::is_directory(corpus.data)) {
    corpus.skip = "apt-get download " + package +
                  " failed (no package lists or no network): the corpus is not read";
    return corpus;
  }
  if (access(VELUMO_PYTHON3, X_OK) != 0) {
    corpus.skip =
        std::string(VELUMO_PYTHON3) + " is missing: the corpus is not held against Python";
    return corpus;
  }
  const std::string read = dest + "/python-reading.txt";
  std::vector<std::string> args = {
      VELUMO_PYTHON3, std::string(VELUMO_CORPUS_SCRIPTS) + "/python_reading.py", corpus.data, read};
  if (!folders.empty()) args.push_back(folders);
  if (testpeers::RunToEnd(args) != 0) {
    corpus.skip = "python_reading.py failed";
    return corpus;
  }
  std::ifstream in(read);
  for (std::string name, kind, hex; in >> name >> kind;) {
    std::getline(in, hex);
    corpus.python[name] = {kind, Unhex(hex.substr(hex.empty() ? 0 : 1))};
  }
  return corpus;
}

inline void ExpectEachMailReadsAsTheTableSays(const Corpus& corpus, const CorpusTable& table) {
  ASSERT_FALSE(corpus.python.empty());
  for (const auto& [name, python] : corpus.python) {
    SCOPED_TRACE(name);
    std::ifstream in(corpus.data + "/" + name, std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    const CEmailFieldExtractor email(raw.str(), nullptr);
    const std::string ours = Normal(email.GetTextBody());
    const std::string theirs = python.kind == "html"
                                   ? Normal(platform::mail::HtmlToText(python.text))
                               : python.kind == "error" ? "<" + python.text + ">"
                                                        : Normal(python.text);
    const auto entry = table.find(name);
    if (entry == table.end()) {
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
  for (const auto& [name, reason] : table)
    EXPECT_TRUE(corpus.python.count(name)) << name << " is in the table but not in the corpus";
}

}  // namespace emailgw::testing
