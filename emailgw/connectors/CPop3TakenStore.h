#pragma once
// What the POP3 connector must remember across passes and restarts about the mails of one
// mailbox, by their unique ids (UIDL), in a small file:
// - the mails handed over whose deletion the server has not confirmed yet, so that a session
//   cut short (its DELEs never committed) does not hand them over again;
// - the attempts at mails not yet taken: a handover is written down before it starts and its
//   failure after it, so that a mail that fails again and again, or that the process did not
//   survive (a handover started and never ended), can be set aside.
// The file's first line names the mailbox ("<server>:<port> <user>"); each further line is an
// id alone (handed over), or an id and a word: "started", "failed" (followed by why, on one
// line, when it is known), "ended" (a handover cut short by a stop), or "attempts <failures>
// <crashes>" (the sum, written when the file is written anew, followed by why the last failure
// failed). Lines are appended as things happen; the file is written anew when it is
// opened and when ids are forgotten. Opening it for another mailbox drops the old one's ids.
// Only the lines of ids the server lists are kept when it is read, so its memory is bounded by
// the server's listing whatever the file holds.
// It is created 0640 (it names server and user) and opened by platform::posix::OpenStateFile:
// never through a link (symbolic or hard), without waiting, and only when it is this user's
// regular file (a FIFO, a device, a folder or another user's file in its place fails), written
// anew by platform::posix::NewStateFile (a private temporary file, synced, renamed over it, the
// folder synced: a power cut leaves the old list or the new one), and read up to 16 MiB in lines
// of at most 512 bytes (longer lines are skipped).
//
// Failures (the file cannot be read or written) throw std::runtime_error with the path.
// One thread at a time uses an object.

#include <map>
#include <set>
#include <string>

class CPop3TakenStore {
 public:
  // A mail is set aside after this many failed handovers, or handovers it did not survive.
  static constexpr int kMaxFailures = 5;
  static constexpr int kMaxCrashes = 2;

  explicit CPop3TakenStore(std::string path);

  // Reads the file, keeping what it says of the ids in `listed` (the mails the server lists
  // now; the others are gone); a handover started and never ended counts as one the process
  // did not survive.
  void Open(const std::string& mailbox, const std::set<std::string>& listed);
  bool Contains(const std::string& id) const { return m_ids.count(id) != 0; }
  // Remembers the id as handed over, written through before it returns.
  void Add(const std::string& id);
  // A handover of the mail starts, fails, or is cut short by a stop (not counted).
  void Begin(const std::string& id);
  // `why`: the failure's text, kept as the mail's last failure (on one line, its first
  // kMaxWhyBytes bytes).
  void Fail(const std::string& id, const std::string& why = {});
  void End(const std::string& id);
  int Failures(const std::string& id) const;
  // Why its last failure failed; empty when that is not known.
  std::string LastFailure(const std::string& id) const;
  static constexpr size_t kMaxWhyBytes = 200;
  int Crashes(const std::string& id) const;
  bool IsSetAside(const std::string& id) const {
    return Failures(id) >= kMaxFailures || Crashes(id) >= kMaxCrashes;
  }
  // Forgets the ids (the server confirmed their deletion).
  void Forget(const std::set<std::string>& ids);

  const std::string& Path() const { return m_path; }
  // The ids it holds (handed over, or with attempts).
  size_t Size() const { return m_ids.size() + m_attempts.size(); }

 private:
  struct Attempts {
    int failures = 0;
    int crashes = 0;
    bool started = false;
    std::string why;  // of the last failure
  };
  void Append(const std::string& line);
  void Rewrite();

  std::string m_path;
  std::string m_mailbox;
  std::set<std::string> m_ids;
  std::map<std::string, Attempts> m_attempts;
};
