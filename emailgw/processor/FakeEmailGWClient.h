#pragma once
// A client object for the processors' tests: the queues and what was sent live in a shared
// state that the test fills and reads; an item leaves its queue only when the handler
// returned.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "emailgw/processor/IEmailGWClient.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"

struct FakeSent {
  std::string number, text, sourceId, sourceName;
  bool unicode = false;
  int32_t handset = 0;
  bool operator==(const FakeSent&) const = default;
};

struct FakeClientState {
  std::mutex lock;
  std::deque<ReceivedMessageRecord> messages;
  std::deque<NotificationRecord> notifications;
  std::vector<FakeSent> sent;
  bool failCreate = false;
  bool failSend = false;
  // A send to one of these numbers fails with the HRESULT.
  std::map<std::string, HRESULT> refuse;
  // A send to one of these numbers fails as a database failure with the SQLSTATE.
  std::map<std::string, std::string> databaseRefuse;
  bool ready = true;
  // The road stores a text longer than a message sends (the queue table): else it is refused.
  bool storesLongTexts = false;
  std::vector<size_t> longTexts;  // the lengths checked
  // Of each text as it came, sent or refused: whether it was the sender's own string, with room
  // for more than it holds, rather than a copy (which is made to its size).
  std::vector<bool> textsTaken;

  size_t Queued() {
    std::lock_guard l(lock);
    return messages.size() + notifications.size();
  }
  std::vector<FakeSent> Sent() {
    std::lock_guard l(lock);
    return sent;
  }
};

class FakeEmailGWClient : public IEmailGWClient {
 public:
  explicit FakeEmailGWClient(std::shared_ptr<FakeClientState> state) : m_state(std::move(state)) {}

  static EmailGWClientFactory Factory(std::shared_ptr<FakeClientState> state) {
    return [state]() -> std::unique_ptr<IEmailGWClient> {
      {
        std::lock_guard l(state->lock);
        if (state->failCreate) throw std::runtime_error("no client");
      }
      return std::make_unique<FakeEmailGWClient>(state);
    };
  }

  void SetSourceType(int32_t) override {}
  void SetActiveHandset(int32_t handset) override {
    if (handset < 0 || handset > 8) ThrowCOMError(E_INVALIDARG, "ActiveHandset out-of-range");
    m_handset = handset;
  }
  bool HandleNextMessage(const std::function<void(const ReceivedMessageRecord&)>& handle) override {
    return Take(m_state->messages, handle);
  }
  bool HandleNextNotification(
      const std::function<void(const NotificationRecord&)>& handle) override {
    return Take(m_state->notifications, handle);
  }
  int32_t SendMessage(const std::string& number, std::string text, const std::string& id,
                      const std::string& name) override {
    return Send({number, std::move(text), id, name, false, m_handset});
  }
  int32_t SendUnicodeMessage(const std::string& number, std::string text, const std::string& id,
                             const std::string& name) override {
    return Send({number, std::move(text), id, name, true, m_handset});
  }
  void CheckTextLength(size_t bytes) override {
    std::lock_guard l(m_state->lock);
    m_state->longTexts.push_back(bytes);
    if (!m_state->storesLongTexts)
      ThrowCOMError(E_INVALIDARG, "text too long: " + std::to_string(bytes) + " bytes");
  }
  bool IsReadyToSend() override {
    std::lock_guard l(m_state->lock);
    return m_state->ready;
  }

 private:
  template <class Item, class Handle>
  bool Take(std::deque<Item>& queue, const Handle& handle) {
    Item item;
    {
      std::lock_guard l(m_state->lock);
      if (queue.empty()) return false;
      item = queue.front();
    }
    handle(item);
    std::lock_guard l(m_state->lock);
    queue.pop_front();
    return true;
  }
  int32_t Send(FakeSent sent) {
    std::lock_guard l(m_state->lock);
    m_state->textsTaken.push_back(sent.text.capacity() > sent.text.size());
    if (m_state->failSend) ThrowCOMError(E_FAIL, "send refused");
    if (const auto r = m_state->refuse.find(sent.number); r != m_state->refuse.end()) {
      ThrowCOMError(r->second, "send refused: " + sent.number);
    }
    if (const auto r = m_state->databaseRefuse.find(sent.number);
        r != m_state->databaseRefuse.end()) {
      throw CDatabase_com_error(platform::com::ComError(E_FAIL, "database refused " + sent.number),
                                false, r->second);
    }
    m_state->sent.push_back(std::move(sent));
    return static_cast<int32_t>(m_state->sent.size());
  }

  std::shared_ptr<FakeClientState> m_state;
  int32_t m_handset = 0;
};
