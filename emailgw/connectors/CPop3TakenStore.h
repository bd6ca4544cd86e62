#pragma once
// The unique ids (UIDL) of POP3 mails that were handed over but whose deletion the server has
// not confirmed yet, kept in a small file so that a session cut short (its DELEs never
// committed) does not hand them over again. The file's first line names the mailbox
// ("<server>:<port> <user>"), each further line is one id; ids are appended as they are taken
// and the file is written anew when ids are forgotten. Opening it for another mailbox drops
// the ids of the old one.
//
// Failures (the file cannot be read or written) throw std::runtime_error with the path.
// One thread at a time uses an object.

#include <set>
#include <string>

class CPop3TakenStore {
 public:
  explicit CPop3TakenStore(std::string path);

  void Open(const std::string& mailbox);
  bool Contains(const std::string& id) const { return m_ids.count(id) != 0; }
  // Remembers the id, written through before it returns.
  void Add(const std::string& id);
  // Forgets every id that is not in `listed` (the server no longer has those mails).
  void KeepOnly(const std::set<std::string>& listed);
  // Forgets the ids (the server confirmed their deletion).
  void Forget(const std::set<std::string>& ids);

  const std::string& Path() const { return m_path; }

 private:
  void Rewrite();

  std::string m_path;
  std::string m_mailbox;
  std::set<std::string> m_ids;
};
