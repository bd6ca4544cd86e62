#pragma once
// A trace log file. Each line is "DD/MM/YY HH:MM:SS - " + the text with its control bytes named
// ("<LF>", "<HT>", ...) + LF; with time stamps off, the text as it is + LF. The file is opened,
// appended to and closed for every line, so other programs may read or delete it between
// lines. Each line reaches the file in one append, so writers in other threads or processes
// never interleave inside a line. Writers of one object are serialised by its mutex.

#include <string>

#include "foundation/sync/CMutex.h"

class CLogFile {
 public:
  CLogFile() = default;  // not enabled
  explicit CLogFile(const std::string& path);
  virtual ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Sets the path and enables the log; the file is not opened here.
  void Open(const std::string& path);
  // Time stamp and naming of control bytes, on from construction.
  void EnableTimestamps(bool on);
  std::string GetFilename();

  // The entry point of all trace writing. A null log writes nothing and answers 0; otherwise
  // builds the line under the log's mutex and answers WriteRaw's result.
  static int Write(CLogFile* log, const std::string& text);

  // Appends `line` and a line end to the file. A missing file is created with mode 0640 (before
  // umask) and given to the service group (platform::paths::GiveToServiceGroup); an existing
  // one keeps its mode. Answers 1, or 0 when the log is not enabled, has no path, or the file
  // cannot be written, a symlink at the path included (never followed).
  virtual int WriteRaw(const std::string& line);

  // Nothing is held open between lines; kept for the callers that close their logs.
  void Close();

 private:
  CMutex m_mutex;
  std::string m_path;
  bool m_enabled = false;
  bool m_timestamps = true;
};
