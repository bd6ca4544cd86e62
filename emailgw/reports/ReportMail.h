#pragma once

#include <memory>
#include <string>

class CLogFile;

// One report, ready to go: the lines already free of CR and LF.
struct ReportMail {
  std::string to;
  std::string from;
  std::string subject;
  std::u16string body;
  std::shared_ptr<CLogFile> log;  // its trace lines; may be null
};
