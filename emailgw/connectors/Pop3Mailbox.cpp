/*
 * Answers POP3 commands from a list of mails held in memory. A connection is handled by Serve,
 * which copies the shared list at PASS and works on that copy, so mails added later show up only
 * after another PASS. Deletions are kept as indexes into the copy and reach the shared list at
 * QUIT. One mutex guards the list, the login count and the hook, because the test's thread and the
 * server's use them together.
 */
#include "emailgw/connectors/Pop3Mailbox.h"

#include <algorithm>
#include <set>

namespace emailgw::testpeers {

Pop3Mailbox::Pop3Mailbox() : m_server([this](::testpeers::PeerConnection& c) { Serve(c); }) {}

void Pop3Mailbox::AddMail(std::string content) {
  std::lock_guard lock(m_lock);
  // The counter never goes back, so an id is not used again after its mail is gone; QUIT relies on
  // this when it erases by id.
  m_mails.push_back({"mail-" + std::to_string(++m_added), std::move(content)});
}

std::vector<std::string> Pop3Mailbox::Mailbox() const {
  std::lock_guard lock(m_lock);
  std::vector<std::string> contents;
  for (const Mail& mail : m_mails) contents.push_back(mail.content);
  return contents;
}

int Pop3Mailbox::Logins() const {
  std::lock_guard lock(m_lock);
  return m_logins;
}

void Pop3Mailbox::OnRetrieve(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(m_lock);
  m_hook = std::move(hook);
}

void Pop3Mailbox::Serve(::testpeers::PeerConnection& c) {
  c.Write("+OK mailbox ready\r\n");
  std::vector<Mail> listed;
  std::set<size_t> deleted;  // indexes into listed
  // Reads the number after the first space: "DELE 2" gives index 1. Zero (also the result for text
  // without digits), a number past the list or a deleted mail gives false, and the command ends in
  // the -ERR branch.
  const auto numbered = [&](const std::string& line, size_t& index) {
    const size_t number = std::strtoul(line.c_str() + line.find(' ') + 1, nullptr, 10);
    if (number == 0 || number > listed.size() || deleted.count(number - 1)) return false;
    index = number - 1;
    return true;
  };
  // An empty read leaves the loop without passing QUIT, so the session's deletions are dropped.
  for (std::string line; !(line = c.ReadLine()).empty();) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t index = 0;
    if (line.starts_with("USER") || line.starts_with("NOOP")) {
      c.Write("+OK\r\n");
    } else if (line.starts_with("PASS")) {
      std::lock_guard lock(m_lock);
      listed = m_mails;
      ++m_logins;
      c.Write("+OK logged in\r\n");
    } else if (line.starts_with("STAT")) {
      c.Write("+OK " + std::to_string(listed.size() - deleted.size()) + " 0\r\n");
    } else if (line.starts_with("LIST") || line.starts_with("UIDL")) {
      std::string answer = "+OK\r\n";
      for (size_t i = 0; i < listed.size(); ++i) {
        if (deleted.count(i)) continue;
        answer +=
            std::to_string(i + 1) + " " +
            (line.starts_with("LIST") ? std::to_string(listed[i].content.size()) : listed[i].id) +
            "\r\n";
      }
      c.Write(answer + ".\r\n");
    } else if (line.starts_with("RETR") && numbered(line, index)) {
      std::function<void(const std::string&)> hook;
      {
        // The hook is copied under the lock but called without it, so it may itself call AddMail
        // or Mailbox, which take the same mutex.
        std::lock_guard lock(m_lock);
        hook = m_hook;
      }
      if (hook) hook(listed[index].content);
      std::string answer = "+OK\r\n";
      const std::string& content = listed[index].content;
      for (size_t start = 0; start < content.size();) {
        // A last line without '\n' makes find return npos, which min caps to the last index: in
        // "ab\n.c" the second line runs from 3 to 5 and is sent as "..c".
        const size_t end = std::min(content.find('\n', start), content.size() - 1) + 1;
        if (content[start] == '.') answer += '.';
        answer += content.substr(start, end - start);
        start = end;
      }
      if (!answer.ends_with("\n")) answer += "\r\n";
      c.Write(answer + ".\r\n");
    } else if (line.starts_with("DELE") && numbered(line, index)) {
      deleted.insert(index);
      c.Write("+OK deleted\r\n");
    } else if (line.starts_with("RSET")) {
      deleted.clear();
      c.Write("+OK\r\n");
    } else if (line.starts_with("QUIT")) {
      std::lock_guard lock(m_lock);
      // Ids, not indexes: the shared list may have changed since this session copied it.
      std::set<std::string> gone;
      for (size_t i : deleted) gone.insert(listed[i].id);
      std::erase_if(m_mails, [&](const Mail& mail) { return gone.count(mail.id) != 0; });
      c.Write("+OK bye\r\n");
      return;
    } else {
      c.Write("-ERR unknown or bad command\r\n");
    }
  }
}

}  // namespace emailgw::testpeers
