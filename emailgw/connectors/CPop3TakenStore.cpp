#include "emailgw/connectors/CPop3TakenStore.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

CPop3TakenStore::CPop3TakenStore(std::string path) : m_path(std::move(path)) {}

void CPop3TakenStore::Open(const std::string& mailbox) {
  m_mailbox = mailbox;
  m_ids.clear();
  std::ifstream in(m_path, std::ios::binary);
  std::string line;
  if (in && std::getline(in, line) && line == mailbox) {
    while (std::getline(in, line)) {
      if (!line.empty()) m_ids.insert(line);
    }
  }
  // Written anew: another mailbox's ids go, and a store that cannot be written fails now,
  // before any mail is handed over.
  Rewrite();
}

void CPop3TakenStore::Add(const std::string& id) {
  std::ofstream out(m_path, std::ios::binary | std::ios::app);
  out << id << '\n';
  out.flush();
  if (!out) throw std::runtime_error("Could not write the POP3 store " + m_path);
  m_ids.insert(id);
}

void CPop3TakenStore::KeepOnly(const std::set<std::string>& listed) {
  std::set<std::string> gone;
  for (const std::string& id : m_ids) {
    if (listed.count(id) == 0) gone.insert(id);
  }
  Forget(gone);
}

void CPop3TakenStore::Forget(const std::set<std::string>& ids) {
  size_t forgotten = 0;
  for (const std::string& id : ids) forgotten += m_ids.erase(id);
  if (forgotten != 0) Rewrite();
}

void CPop3TakenStore::Rewrite() {
  const std::string temporary = m_path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << m_mailbox << '\n';
    for (const std::string& id : m_ids) out << id << '\n';
    out.flush();
    if (!out) throw std::runtime_error("Could not write the POP3 store " + temporary);
  }
  if (std::rename(temporary.c_str(), m_path.c_str()) != 0) {
    throw std::runtime_error("Could not write the POP3 store " + m_path);
  }
}
