#pragma once
// The report e-mails that wait for the relay, kept in a file of the state folder so that a stop
// of the gateway (or its end) does not lose them: the report queue writes the file anew
// whenever the reports that wait change, and at a stop with every report still queued, and
// reads it at its start.
// - The file: a first line "velumo-emailgw-reports 1", then one line per report, fields
//   separated by one blank, each field '=' and its text with every byte (of the body: every
//   UTF-16 unit) outside '!' to '~', and '%', written as %XX (a unit above 0xFF as %uXXXX):
//     R <when it was made: ms since 1970> <attempts> =<To> =<From> =<Subject> =<body>
// - Bounds: a report whose line would be longer than kMaxLineBytes is not kept, nor those that
//   would take the file past kMaxFileBytes; Write says how many it kept. Read reads at most
//   kMaxFileBytes, and skips lines that are no report (counted).
// - Opened and written as the gateway's other state files (platform/posix/StateFile.h): never
//   through a link, only this user's regular file, mode 0600 (it holds addresses and texts);
//   written anew through a private temporary file moved over it, so a power cut leaves the old
//   list or the new one.
// One thread at a time uses an object.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "emailgw/reports/ReportMail.h"

struct KeptReport {
  ReportMail mail;
  int attempts = 0;
  std::chrono::system_clock::time_point made;
};

class KeptReports {
 public:
  static constexpr size_t kMaxFileBytes = 16u << 20;
  static constexpr size_t kMaxLineBytes = 1u << 20;

  explicit KeptReports(std::string path) : m_path(std::move(path)) {}
  const std::string& Path() const { return m_path; }

  // Writes the reports anew, in their order; `kept` gets how many of them the file holds.
  // False, with `why`, when the file cannot be written (the old one then stays).
  bool Write(const std::vector<KeptReport>& reports, size_t& kept, std::string& why) const;
  // The reports of the file (none when there is no file); `skipped` gets the lines that are no
  // report. False, with `why`, when the file cannot be read.
  bool Read(std::vector<KeptReport>& reports, size_t& skipped, std::string& why) const;

 private:
  std::string m_path;
};
