#include "emailgw/connectors/Pop3Peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"

namespace emailgw::testpeers {

namespace {

namespace fs = std::filesystem;

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(0x7f000001);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

Pop3Peer::Pop3Peer(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password)) {
  // The server drops to "nobody" when started by root: it must be able to enter the folder.
  ::chmod(m_dir.Path().c_str(), 0755);
  for (int attempt = 0; attempt < 5 && m_process == nullptr; ++attempt) {
    m_port = ::testpeers::UnusedLoopbackPort();
    Start();  // fails when the port was taken meanwhile: another one
  }
  if (m_process == nullptr) throw std::runtime_error("dovecot POP3 peer did not start");
}

bool Pop3Peer::Start() {
  m_process = std::make_unique<::testpeers::ChildProcess>(std::vector<std::string>{
      VELUMO_POP3_PEER_SCRIPT, m_dir.Path() + "/pop3", std::to_string(m_port), m_user, m_password});
  // Until it listens, or its start has stopped making progress (it failed: the port was taken).
  if (!tools::testing::WaitForProgress([&] { return Accepts(m_port); })) m_process.reset();
  return m_process != nullptr;
}

int Pop3Peer::Logins() const {
  std::ifstream log(m_dir.Path() + "/pop3/dovecot.log");
  int logins = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("Login: user=<" + m_user + ">") != std::string::npos) ++logins;
  }
  return logins;
}

void Pop3Peer::Kill() {
  // The server and every process it started (the sessions), killed by id at once: a session
  // ends without its QUIT. The server's id is in its pid file.
  std::ifstream pidFile(m_dir.Path() + "/pop3/run/master.pid");
  pid_t master = 0;
  pidFile >> master;
  std::vector<pid_t> all;
  if (master > 0) all.push_back(master);
  for (size_t i = 0; i < all.size(); ++i) {
    std::ifstream children("/proc/" + std::to_string(all[i]) + "/task/" + std::to_string(all[i]) +
                           "/children");
    for (pid_t child; children >> child;) all.push_back(child);
  }
  for (pid_t pid : all) ::kill(pid, SIGKILL);
  m_process.reset();
}

void Pop3Peer::Restart() {
  for (int attempt = 0; attempt < 50 && m_process == nullptr; ++attempt) {
    if (!Start()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (m_process == nullptr) throw std::runtime_error("dovecot POP3 peer did not start again");
}

Pop3Peer::~Pop3Peer() { m_process.reset(); }

void Pop3Peer::AddMail(const std::string& content) {
  fs::path box = fs::path(m_dir.Path()) / "pop3" / "mail" / m_user;
  // Maildir names sort in the order of adding; dovecot lists new mail in that order.
  char name[64];
  snprintf(name, sizeof name, "%010d.M%d.velumo", 1000000000 + m_added, m_added);
  ++m_added;
  fs::path temporary = box / "tmp" / name;
  {
    std::ofstream out(temporary, std::ios::binary);
    out << content;
  }
  struct stat folder {};
  if (::stat(box.c_str(), &folder) == 0 &&
      ::chown(temporary.c_str(), folder.st_uid, folder.st_gid) != 0)
    throw std::runtime_error("cannot hand the mail to the server's user");
  fs::rename(temporary, box / "new" / name);
}

std::vector<std::string> Pop3Peer::Mailbox() const {
  fs::path box = fs::path(m_dir.Path()) / "pop3" / "mail" / m_user;
  std::vector<fs::path> files;
  for (const char* sub : {"new", "cur"})
    for (const auto& e : fs::directory_iterator(box / sub)) files.push_back(e.path());
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  std::vector<std::string> mails;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    mails.push_back(text.str());
  }
  return mails;
}

}  // namespace emailgw::testpeers
