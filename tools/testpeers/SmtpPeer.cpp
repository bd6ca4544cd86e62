#include "tools/testpeers/SmtpPeer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/testing/ProgressWait.h"

namespace testpeers {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

Certificate MakeSelfSignedCertificate(const std::string& dir) {
  Certificate c{dir + "/cert.pem", dir + "/key.pem"};
  int rc = RunToEnd({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", c.keyFile, "-out",
                     c.certFile, "-days", "1", "-subj", "/CN=localhost", "-addext",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  if (rc != 0) throw std::runtime_error("openssl req failed");
  return c;
}

SmtpPeer::SmtpPeer(const SmtpPeerOptions& o) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   VELUMO_SOURCE_DIR "/scripts/peers/smtp_server.py",
                                   "--dir",
                                   m_dir.Path(),
                                   "--host",
                                   o.host};
  if (o.tls) argv.insert(argv.end(), {"--cert", o.tls->certFile, "--key", o.tls->keyFile});
  if (!o.user.empty()) argv.insert(argv.end(), {"--user", o.user, "--password", o.password});
  if (o.authWithoutTls) argv.push_back("--auth-without-tls");
  if (o.maxLineOctets)
    argv.insert(argv.end(), {"--max-line-octets", std::to_string(o.maxLineOctets)});
  if (o.dataDelayMs > 0)
    argv.insert(argv.end(), {"--data-delay-ms", std::to_string(o.dataDelayMs)});
  m_process = std::make_unique<ChildProcess>(argv);
  std::string ready = m_process->ReadLine(20000);
  if (!ready.starts_with("READY ")) throw std::runtime_error("SMTP peer did not start");
  m_port = std::stoi(ready.substr(6));
}

int SmtpPeer::MailCount() const {
  int n = 0;
  while (std::filesystem::exists(m_dir.Path() + "/" + std::to_string(n + 1) + ".env")) ++n;
  return n;
}

int SmtpPeer::RefusedCount() const {
  const std::string count = ReadFile(m_dir.Path() + "/refused");
  return count.empty() ? 0 : std::stoi(count);
}

ReceivedMail SmtpPeer::WaitForMail(int n, int stallMs) const {
  std::string base = m_dir.Path() + "/" + std::to_string(n);
  const ::testing::AssertionResult arrived = tools::testing::WaitForProgress(
      [&] { return std::filesystem::exists(base + ".env"); }, std::chrono::milliseconds(stallMs));
  if (!arrived) {
    throw std::runtime_error("mail " + std::to_string(n) + " did not arrive: " + arrived.message());
  }
  ReceivedMail mail;
  std::istringstream env(ReadFile(base + ".env"));
  for (std::string line; std::getline(env, line);) {
    std::string key = line.substr(0, line.find(' ')), value = line.substr(key.size() + 1);
    if (key == "from") mail.from = value;
    if (key == "to") mail.to.push_back(value);
    if (key == "auth") mail.login = value;
    if (key == "tls") mail.tls = true;
  }
  mail.content = ReadFile(base + ".eml");
  return mail;
}

}  // namespace testpeers
