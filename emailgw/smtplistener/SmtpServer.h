#pragma once
// The gateway's own SMTP listener: a receive-only SMTP server that calls its listener back
// once for every e-mail received. It never relays and never opens a connection of its own.
// Operations are those the SMTP connector uses: start, stop, port (set, and in use), address
// (set, and in use; "" is every address of the machine), callback, status text, running,
// server name (used in the greeting and replies).
//
// Memory: a session holds one line, or a piece of a long message line, besides the message it
// reads; the messages of all sessions together stay within maxHeldBytes (past it: 451).
//
// Sessions: each accepted connection is served on a thread of its own, at most maxSessions at
// once and at most maxSessionsPerAddress from one client address (sessions and clients waiting
// together), so that one client cannot take every place (one more is answered 421 and closed).
// A client that finds every place taken is not turned away at once: it waits, ungreeted, for a
// place (as a connection waits in a mail server's listen queue), at most maxWaiting clients for
// at most placeWaitMs each, the oldest served first; past either bound it is answered 421. A
// session ends (421) after idleTimeoutMs without a complete command or message line, however
// many bytes of a line trickle in, and after sessionTimeoutMs in all; a reply the client does
// not read within the same bounds ends it too.
// Under stress (stressSessions places taken, or a client waiting for one) the places go to
// clients that move their mail on, as mail servers shorten their time-outs under stress: a
// session ends after stressIdleTimeoutMs without a step of its dialogue (SmtpDialogue::Steps: a
// greeting, a sender, a recipient, the start and end of a message; NOOP, RSET, VRFY or HELP
// are none), its message's bytes earning it time at minDataRate bytes a second. A client that
// sends a line every few seconds and no mail therefore frees its place within seconds, and a
// good client waiting beside thirty of them is greeted. See SmtpDialogue for the dialogue and
// its limits.
//
// Status text: empty while all is well; "Could not listen on <address> port <port>: <the
// system's reason>" when Start cannot listen (the server then does not run), and
// "Could not accept connections (<the system's reason>)" while accepting fails.
//
// Thread rules: every operation may be called from any thread. Stop (and destruction) ends
// every session's socket waits at once and waits for the sessions to end; a callback in
// progress is waited for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "emailgw/smtplistener/ISMTPServerListener.h"
#include "emailgw/smtplistener/SmtpDialogue.h"
#include "platform/com/HResult.h"
#include "platform/sockets/TcpListener.h"
#include "platform/sync/StopRequest.h"

namespace emailgw::smtplistener {

struct SmtpServerOptions {
  SmtpLimits limits;
  // The bytes of messages all sessions hold at once (a memory budget; 0: none): a message that
  // would take more is read to its end and answered 451, so its sender tries again later.
  // Twelve messages at the size limit fit.
  size_t maxHeldBytes = 128u << 20;
  int maxSessions = 20;
  int maxSessionsPerAddress = 10;   // half the places
  uint32_t idleTimeoutMs = 300000;  // RFC 5321 4.5.3.2.7: a server waits 5 minutes for a command
  uint32_t sessionTimeoutMs = 1800000;
  // Stress: three quarters of the places taken, or anyone waiting for one.
  int stressSessions = 15;
  uint32_t stressIdleTimeoutMs = 10000;
  uint32_t minDataRate = 500;  // bytes a second of a message under stress (0: none earn time)
  int maxWaiting = 20;
  uint32_t placeWaitMs = 60000;
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpServerOptions options = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  // S_OK also when listening failed: the status text tells why and IsRunning is false.
  HRESULT Start();
  HRESULT Stop();
  bool IsRunning() const;
  std::string GetStatus() const;

  // 0 to 65535 (0: a free port); E_INVALIDARG otherwise. Takes effect at the next Start.
  HRESULT SetPort(int32_t port);
  // The port listened on while running, else the port set.
  int32_t GetPort() const;
  void SetAddress(std::string address);
  // The address listened on while running, else the address set.
  std::string GetAddress() const;
  void SetServerName(std::string name);
  void SetListener(std::shared_ptr<ISMTPServerListener> listener);

 private:
  using Clock = std::chrono::steady_clock;
  struct Session {
    std::thread thread;
    std::string address;  // the client's
    std::atomic<bool> done{false};
  };

  struct Waiting {
    std::unique_ptr<platform::sockets::TcpSocket> socket;
    std::string address;
    Clock::time_point until;
  };

  void AcceptLoop();
  // Gives free places to the clients waiting, the oldest first, and turns away those whose
  // wait is over. The accept thread's.
  void ServeWaiting();
  // The text of the 421 reply that turns a new connection away, "" when it may have a place
  // now, or kWait when it may wait for one. Under m_sessionsLock.
  std::string RefusalLocked(const std::string& address) const;
  void StartSessionLocked(std::unique_ptr<platform::sockets::TcpSocket> socket,
                          std::string address);
  void TurnAway(platform::sockets::TcpSocket& socket, const std::string& text);
  bool Stressed() const;
  void Serve(std::unique_ptr<platform::sockets::TcpSocket> connection);
  SmtpDialogue::Delivery Deliver(const std::string& recipients, const std::string& message);
  bool SendAll(platform::sockets::TcpSocket& socket, const std::string& bytes,
               Clock::time_point sessionEnd);
  void ReapSessions(bool all);
  void SetStatus(std::string text);

  const SmtpServerOptions m_options;
  mutable std::mutex m_lock;  // the settings, the status text, the listener
  int32_t m_port = 25;
  std::string m_address = "127.0.0.1";
  std::string m_name = "VelumoServer";
  std::string m_status;
  std::shared_ptr<ISMTPServerListener> m_listener;
  int32_t m_portInUse = 0;
  std::string m_addressInUse;

  std::mutex m_startStop;  // Start and Stop one at a time
  std::atomic<bool> m_running{false};
  platform::sync::StopRequest m_stop;
  platform::sockets::TcpListener m_listenSocket;
  std::thread m_acceptThread;
  std::mutex m_sessionsLock;
  std::list<Session> m_sessions;
  std::atomic<int> m_serving{0};  // sessions not yet ended
  std::list<Waiting> m_waiting;   // under m_sessionsLock; changed by the accept thread only
  std::atomic<int> m_waitingCount{0};
  std::unique_ptr<MessageBudget> m_budget;  // null without a budget
};

}  // namespace emailgw::smtplistener
