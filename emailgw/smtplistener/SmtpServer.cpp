#include "emailgw/smtplistener/SmtpServer.h"

#include <algorithm>
#include <vector>

namespace emailgw::smtplistener {

namespace sockets = platform::sockets;

namespace {

constexpr uint32_t kAcceptRetryMs = 1000;
constexpr uint32_t kWaitingPollMs = 100;
// A session's wait for its client is cut into pieces this long, so that a stress that begins
// meanwhile shortens it.
constexpr uint32_t kStressCheckMs = 1000;
// RefusalLocked's answer for a client that may wait for a place.
const std::string kWait = "wait";
// A message line longer than this goes to the dialogue in pieces of about this size.
constexpr size_t kMessagePiece = 64 * 1024;

// Whole milliseconds from now until the time, rounded up; 0 once it has passed.
uint64_t MillisecondsUntil(std::chrono::steady_clock::time_point time) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(time - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<uint64_t>(left) : 0;
}

}  // namespace

SmtpServer::SmtpServer(SmtpServerOptions options)
    : m_options(options),
      m_budget(options.maxHeldBytes ? std::make_unique<MessageBudget>(options.maxHeldBytes)
                                    : nullptr) {}

SmtpServer::~SmtpServer() { (void)Stop(); }

void SmtpServer::SetStatus(std::string text) {
  std::lock_guard lock(m_lock);
  m_status = std::move(text);
}

HRESULT SmtpServer::Start() {
  std::lock_guard serial(m_startStop);
  if (m_running) return S_OK;
  std::string address;
  int32_t port;
  {
    std::lock_guard lock(m_lock);
    address = m_address;
    port = m_port;
    m_status.clear();
  }
  m_stop.Reset();
  if (int error = m_listenSocket.Listen(address, static_cast<uint16_t>(port), 64)) {
    SetStatus("Could not listen on " + (address.empty() ? std::string("all addresses") : address) +
              " port " + std::to_string(port) + ": " + sockets::ErrorText(error));
    return S_OK;
  }
  m_listenSocket.SetStopRequest(&m_stop);
  {
    std::lock_guard lock(m_lock);
    m_portInUse = m_listenSocket.LocalPort();
    m_addressInUse = address;
  }
  m_running = true;
  m_acceptThread = std::thread(&SmtpServer::AcceptLoop, this);
  return S_OK;
}

HRESULT SmtpServer::Stop() {
  std::lock_guard serial(m_startStop);
  if (!m_running) return S_OK;
  m_stop.Request();
  m_acceptThread.join();
  ReapSessions(true);
  m_listenSocket.Close();
  m_running = false;
  return S_OK;
}

bool SmtpServer::IsRunning() const { return m_running; }

std::string SmtpServer::GetStatus() const {
  std::lock_guard lock(m_lock);
  return m_status;
}

HRESULT SmtpServer::SetPort(int32_t port) {
  if (port < 0 || port > 65535) return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  m_port = port;
  return S_OK;
}

int32_t SmtpServer::GetPort() const {
  std::lock_guard lock(m_lock);
  return m_running ? m_portInUse : m_port;
}

void SmtpServer::SetAddress(std::string address) {
  std::lock_guard lock(m_lock);
  m_address = std::move(address);
}

std::string SmtpServer::GetAddress() const {
  std::lock_guard lock(m_lock);
  return m_running ? m_addressInUse : m_address;
}

void SmtpServer::SetServerName(std::string name) {
  std::lock_guard lock(m_lock);
  m_name = std::move(name);
}

void SmtpServer::SetListener(std::shared_ptr<ISMTPServerListener> listener) {
  std::lock_guard lock(m_lock);
  m_listener = std::move(listener);
}

void SmtpServer::ReapSessions(bool all) {
  std::lock_guard lock(m_sessionsLock);
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    if (all || it->done) {
      it->thread.join();
      it = m_sessions.erase(it);
    } else {
      ++it;
    }
  }
}

void SmtpServer::AcceptLoop() {
  for (;;) {
    ServeWaiting();
    auto socket = std::make_unique<sockets::TcpSocket>();
    // While clients wait, places are looked at often: a session may end any time.
    int error = m_listenSocket.Accept(*socket, m_waitingCount ? kWaitingPollMs : kAcceptRetryMs);
    ReapSessions(false);
    if (error == sockets::WSAEINTR || m_stop.IsRequested()) break;
    if (error == sockets::WSAETIMEDOUT) continue;
    if (error != 0) {
      // Out of descriptors and the like: tell the operator and try again shortly.
      SetStatus("Could not accept connections (" + sockets::ErrorText(error) + ")");
      sockets::TcpSocket idle;
      (void)m_listenSocket.Accept(idle, kAcceptRetryMs);
      continue;
    }
    SetStatus({});
    std::string address = socket->PeerAddress();
    std::lock_guard lock(m_sessionsLock);
    const std::string refusal = RefusalLocked(address);
    if (refusal == kWait) {
      m_waiting.push_back({std::move(socket), std::move(address),
                           Clock::now() + std::chrono::milliseconds(m_options.placeWaitMs)});
      ++m_waitingCount;
    } else if (!refusal.empty()) {
      TurnAway(*socket, refusal);
    } else {
      StartSessionLocked(std::move(socket), std::move(address));
    }
  }
  std::lock_guard lock(m_sessionsLock);
  for (Waiting& waiting : m_waiting) TurnAway(*waiting.socket, "Service shutting down");
  m_waiting.clear();
  m_waitingCount = 0;
}

void SmtpServer::ServeWaiting() {
  std::lock_guard lock(m_sessionsLock);
  const Clock::time_point now = Clock::now();
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    if (m_serving < m_options.maxSessions) {
      StartSessionLocked(std::move(it->socket), std::move(it->address));
    } else if (it->until <= now) {
      TurnAway(*it->socket, "Too many connections, try again later");
    } else {
      ++it;
      continue;
    }
    it = m_waiting.erase(it);
    --m_waitingCount;
  }
}

void SmtpServer::TurnAway(sockets::TcpSocket& socket, const std::string& text) {
  std::string name;
  {
    std::lock_guard settings(m_lock);
    name = m_name;
  }
  size_t sent = 0;
  const std::string reply = "421 " + name + " " + text + "\r\n";
  (void)socket.Send(reply.data(), reply.size(), sent);
}

void SmtpServer::StartSessionLocked(std::unique_ptr<sockets::TcpSocket> socket,
                                    std::string address) {
  Session& session = m_sessions.emplace_back();
  session.address = std::move(address);
  ++m_serving;
  session.thread = std::thread([this, &session, s = std::move(socket)]() mutable {
    Serve(std::move(s));
    --m_serving;
    session.done = true;
  });
}

std::string SmtpServer::RefusalLocked(const std::string& address) const {
  int fromAddress = 0;
  for (const Session& session : m_sessions)
    fromAddress += !session.done && session.address == address;
  for (const Waiting& waiting : m_waiting) fromAddress += waiting.address == address;
  if (fromAddress >= m_options.maxSessionsPerAddress)
    return "Too many connections from your address, try again later";
  if (m_serving < m_options.maxSessions && m_waiting.empty()) return {};
  if (static_cast<int>(m_waiting.size()) < m_options.maxWaiting) return kWait;
  return "Too many connections, try again later";
}

bool SmtpServer::Stressed() const {
  return m_serving >= m_options.stressSessions || m_waitingCount > 0;
}

bool SmtpServer::SendAll(sockets::TcpSocket& socket, const std::string& bytes,
                         Clock::time_point sessionEnd) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    size_t sent = 0;
    int error = socket.Send(bytes.data() + offset, bytes.size() - offset, sent);
    if (error == 0) {
      offset += sent;
      continue;
    }
    // A client that does not read its replies holds the session no longer than one that is silent.
    uint32_t wait = std::min<uint64_t>(m_options.idleTimeoutMs, MillisecondsUntil(sessionEnd));
    if (error != sockets::WSAEWOULDBLOCK || wait == 0 || !socket.WaitWritable(wait)) return false;
  }
  return true;
}

SmtpDialogue::Delivery SmtpServer::Deliver(const std::string& recipients,
                                           const std::string& message) {
  std::shared_ptr<ISMTPServerListener> listener;
  {
    std::lock_guard lock(m_lock);
    listener = m_listener;
  }
  if (listener == nullptr) return SmtpDialogue::Delivery::kTryLater;
  const HRESULT hr = listener->OnEmailReceived(recipients, message);
  if (SUCCEEDED(hr)) return SmtpDialogue::Delivery::kTaken;
  return hr == kEmailRefused ? SmtpDialogue::Delivery::kRefused : SmtpDialogue::Delivery::kTryLater;
}

void SmtpServer::Serve(std::unique_ptr<sockets::TcpSocket> connection) {
  sockets::TcpSocket& socket = *connection;
  socket.SetStopRequest(&m_stop);
  std::string name;
  {
    std::lock_guard lock(m_lock);
    name = m_name;
  }
  SmtpDialogue dialogue(
      name, m_options.limits,
      [this](const std::string& r, const std::string& m) { return Deliver(r, m); }, m_budget.get());
  const Clock::time_point sessionEnd =
      Clock::now() + std::chrono::milliseconds(m_options.sessionTimeoutMs);
  if (!SendAll(socket, dialogue.Greeting(), sessionEnd)) return;
  std::string buffer;
  std::string replies;
  // The idle limit runs from the last complete line: bytes that trickle in without a line
  // end do not keep a session alive. Under stress it runs from the dialogue's last step.
  Clock::time_point lastLine = Clock::now();
  Clock::time_point lastStep = lastLine;
  uint64_t steps = dialogue.Steps();
  uint64_t dataSinceStep = 0;  // message bytes since the last step
  const auto hand = [&](std::string_view bytes) {
    if (dialogue.InData()) dataSinceStep += bytes.size();
    replies += dialogue.OnLine(bytes);
  };
  std::vector<char> chunk(16384);
  for (;;) {
    size_t start = 0;
    for (size_t end; !dialogue.IsClosed() && (end = buffer.find('\n', start)) != std::string::npos;
         start = end + 1)
      hand(std::string_view(buffer).substr(start, end + 1 - start));
    if (start > 0) lastLine = Clock::now();
    buffer.erase(0, start);
    // A long message line goes to the dialogue as it comes, so that it is not held twice (here
    // and in the message); a CR at its end waits for what follows it.
    if (!dialogue.IsClosed() && dialogue.InData() && buffer.size() >= kMessagePiece) {
      const size_t piece = buffer.back() == '\r' ? buffer.size() - 1 : buffer.size();
      hand(std::string_view(buffer).substr(0, piece));
      buffer.erase(0, piece);
    }
    if (dialogue.Steps() != steps) {
      steps = dialogue.Steps();
      lastStep = Clock::now();
      dataSinceStep = 0;
    }
    if (buffer.capacity() > 2 * kMessagePiece && buffer.size() < kMessagePiece)
      buffer.shrink_to_fit();
    size_t limit =
        dialogue.InData() ? m_options.limits.maxMessageSize + 2 : m_options.limits.maxLineLength;
    if (buffer.size() > limit) {
      replies += dialogue.OnOverlongLine();
      buffer.clear();
    }
    // Pipelined commands get their replies together, once no complete line is left.
    if (!replies.empty() && !SendAll(socket, replies, sessionEnd)) return;
    replies.clear();
    if (dialogue.IsClosed()) return;
    // Checked before every receive, not only when a wait is due: a client that never lets the
    // socket run dry meets the limits and the stop as well.
    uint64_t left =
        std::min(MillisecondsUntil(lastLine + std::chrono::milliseconds(m_options.idleTimeoutMs)),
                 MillisecondsUntil(sessionEnd));
    if (Stressed()) {
      const uint64_t earned =
          m_options.minDataRate == 0 ? 0 : dataSinceStep * 1000 / m_options.minDataRate;
      left = std::min(
          left, MillisecondsUntil(lastStep +
                                  std::chrono::milliseconds(m_options.stressIdleTimeoutMs +
                                                            std::min<uint64_t>(earned, 1u << 30))));
    }
    bool over = left == 0 || m_stop.IsRequested();
    size_t received = 0;
    int error = 0;
    if (!over) {
      error = socket.Receive(chunk.data(), chunk.size(), received);
      if (error == sockets::WSAEWOULDBLOCK) {
        // Looked at again now and then: a stress that begins meanwhile shortens the wait.
        if (socket.WaitReadable(static_cast<uint32_t>(std::min<uint64_t>(left, kStressCheckMs))) ||
            left > kStressCheckMs)
          continue;
        over = true;
      }
    }
    if (over) {
      (void)SendAll(
          socket,
          "421 " + name +
              (m_stop.IsRequested() ? " Service shutting down" : " Timeout, closing connection") +
              "\r\n",
          sessionEnd);
      return;
    }
    if (error != 0 || received == 0) return;
    buffer.append(chunk.data(), received);
  }
}

}  // namespace emailgw::smtplistener
