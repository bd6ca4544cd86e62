// Takes of received messages on the three database peers while the handler runs long, its
// connection fails, and the database ends sessions as administrators set it to: nothing waits
// for a handler, and a row whose handler returned is handled once by its reader.
#include "client/TakenRow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/CClientIncomingQueue.h"
#include "client/test/TakesFixture.h"
#include "platform/com/ComError.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testtransport/TestServer.h"

namespace {

using client_testing::Takes;
using engine::queue::testing::Execute;
using platform::db::Dialect;
using platform::eventlog::testing::EventLogCapture;
using platform::eventlog::testing::TextsHolding;

constexpr auto kBound = client_testing::kBound;

// A row whose handler returned is deleted by its reader, once, whatever the reader's connection
// did meanwhile, and the event log says so once, and once that another reader may have handled
// it where its session's lock was lost; the reader's next take is of the next row.
// (PostgreSQL and MariaDB: the DELETE, in the take's transaction, went with the session, and the
// row was handled again and again: an idle-in-transaction time-out mailed one SMS 14-21 times.
// A session ended inside the handler was said only as a failed deletion.)
TEST_P(Takes, AHandledRowIsDeletedWhateverItsConnectionDid) {
  constexpr const char* kLost = "was handled while its lock was lost with its database session";
  constexpr const char* kDeletedAgain = "was handled, but its deletion failed";
  struct Case {
    const char* name;
    bool session;  // needs a database session (PostgreSQL, MariaDB)
    // Runs inside the handler on the reader's dispensor.
    std::function<void(CDBConnectionDispensor&)> meanwhile;
    bool lost;          // the row's lock was lost: said once
    bool deletedAgain;  // the DELETE failed: said once
    bool fails;         // the take fails: the row is deleted before the next take
  };
  const Case cases[] = {
      {"the handler's statements opened a new connection", true,
       [](CDBConnectionDispensor& reader) { reader.CloseConnection(); }, true, false, false},
      {"an administrator ended the session", true,
       [this](CDBConnectionDispensor& reader) { EndSessionOf(reader); }, true, true, false},
      {"the table was away when the handler returned", false,
       [this](CDBConnectionDispensor&) {
         // Bounded as every statement of the other peers' (MariaDB's own bound is a year).
         Execute(m_peer, std::string(GetParam().dialect == Dialect::MySQL
                                         ? "SET STATEMENT lock_wait_timeout=30 FOR "
                                         : "") +
                             "ALTER TABLE SMSIncoming RENAME TO SMSIncomingAway");
       },
       false, true, true},
  };
  for (const Case& c : cases) {
    if (c.session && IsSQLite()) continue;
    SCOPED_TRACE(c.name);
    Execute(m_peer, "DROP TABLE IF EXISTS SMSIncomingAway");  // of a run that was cut short
    engine::queue::testing::RecreateQueueTables(m_peer);
    AddIncoming("handled", 0);
    AddIncoming("next", 0);
    EventLogCapture log;
    const auto reader = Reader();
    int handled = 0;
    std::string error;
    try {
      TakeOne(*reader, [&] {
        ++handled;
        c.meanwhile(*reader);
      });
    } catch (const platform::com::ComError& e) {
      error = e.Description();
    }
    EXPECT_EQ(error.empty(), !c.fails) << error;
    if (c.fails) {
      Execute(m_peer, "ALTER TABLE SMSIncomingAway RENAME TO SMSIncoming");
      EXPECT_EQ(Count("SMSIncoming"), 2);
    }
    // A reader made anew, as the e-mail gateway makes one per pass.
    const auto next = Reader();
    EXPECT_EQ(TakeOne(*next, [&] { EXPECT_EQ(Count("SMSIncoming"), 1); }), "next");
    EXPECT_EQ(TakeOne(*next), "");
    EXPECT_EQ(handled, 1);
    const auto said = log.Drain();
    EXPECT_EQ(TextsHolding(said, {"The row 1 of SMSIncoming", kLost}).size(), c.lost ? 1u : 0u);
    EXPECT_EQ(TextsHolding(said, {"The row 1 of SMSIncoming", kDeletedAgain}).size(),
              c.deletedAgain ? 1u : 0u);
  }
}

// While a handler that posted a job runs, the servers store received messages, another
// application posts jobs, and an administrator's CREATE INDEX and ALTER TABLE on SMSIncoming are
// done, each at once: nothing of the take's is held but its row. (PostgreSQL and MariaDB: the
// take's transaction held the job's Id reservation and SMSIncoming until the handler returned;
// another process's post waited 5 s behind a 5 s handler, and DDL behind a stalled relay.)
TEST_P(Takes, NothingWaitsForAHandler) {
  AddIncoming("first", 1);
  struct Other {
    const char* name;
    std::function<void()> act;
  };
  const Other others[] = {
      {"the servers' insert",
       [&] {
         const auto server = Reader();
         CIncomingQueue(server.get()).Add("+4478", mtTextMessage, "second", 2, "t", 0, "", "");
       }},
      {"another application's post",
       [&] {
         tools::testbus::SpawnOptions options;
         options.captureOutput = true;
         tools::testbus::ChildProcess probe({VELUMO_CLIENT_PROBE, "send", "1"}, options);
         const std::string output = probe.ReadOutput();
         int code = -1;
         if (!probe.WaitForExit(60000, code) || code != 0) throw std::runtime_error(output);
       }},
      {"CREATE INDEX",
       [&] { Execute(m_peer, "CREATE INDEX SMSIncomingHandset ON SMSIncoming (Handset)"); }},
      {"ALTER TABLE", [&] { Execute(m_peer, "ALTER TABLE SMSIncoming ADD Extra int NULL"); }},
  };
  std::atomic<size_t> done{0};
  std::vector<std::string> errors(std::size(others));
  std::thread acting;
  CVelumoClientCore core(m_timings);
  EXPECT_TRUE(core.HandleNextMessage([&](const auto&) {
    core.SendTextMessage("+4471", "answer", 0, "", "");
    acting = std::thread([&] {
      for (size_t i = 0; i < std::size(others); ++i, ++done) {
        try {
          others[i].act();
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      }
    });
    for (size_t i = 0; i < std::size(others); ++i) {
      EXPECT_TRUE(tools::testtransport::WaitUntil([&] { return done > i; }, kBound))
          << others[i].name << " waits for the handler";
    }
  }));
  acting.join();
  for (size_t i = 0; i < std::size(others); ++i) EXPECT_EQ(errors[i], "") << others[i].name;
  EXPECT_EQ(Count("SMSOutgoing"), 2);
  std::string taken;
  EXPECT_TRUE(core.HandleNextMessage([&](const ReceivedMessageRecord& r) { taken = r.UserData; }));
  EXPECT_EQ(taken, "second");
}

// A take locks the row it takes and no other, passing over rows other readers hold, and lets go
// of it at its next look, once its DELETE was committed (an empty look included), or as its
// reader ends.
TEST_P(Takes, ATakeHoldsTheLockOfOneRowUntilItsNextLook) {
  if (IsSQLite()) GTEST_SKIP() << "SQLite's rows are locked in a file (client_rowlocks_test)";
  for (const char* data : {"a", "b", "c", "d", "e", "f"}) AddIncoming(data, 0);
  const auto held = [&] { return HeldIds(6); };
  std::vector<std::unique_ptr<CDBConnectionDispensor>> connections;
  std::vector<std::unique_ptr<CClientIncomingQueue>> readers;
  for (int r = 0; r < 3; ++r) {
    connections.push_back(Reader());
    readers.push_back(std::make_unique<CClientIncomingQueue>(connections.back().get()));
  }
  // The data of the row reader `r` took; empty when none.
  const auto take = [&](size_t r, const std::function<void()>& meanwhile) {
    std::string data;
    readers[r]->GetNextMessage(0, [&](const auto& row) {
      data = row.data;
      meanwhile();
    });
    return data;
  };
  std::vector<std::string> taken;
  taken.push_back(take(0, [&] {
    taken.push_back(take(1, [&] {
      taken.push_back(take(2, [&] { EXPECT_EQ(held(), (std::set<int32_t>{1, 2, 3})); }));
    }));
  }));
  EXPECT_EQ(taken, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(held(), (std::set<int32_t>{1, 2, 3}));  // deleted, let go of at the next look
  for (size_t r = 0; r < readers.size(); ++r) take(r, [] {});
  EXPECT_EQ(held(), (std::set<int32_t>{4, 5, 6}));
  EXPECT_EQ(take(0, [] {}), "");  // an empty look
  EXPECT_EQ(held(), (std::set<int32_t>{5, 6}));
  readers.clear();  // the readers end, their connections still open
  EXPECT_EQ(held(), std::set<int32_t>{});
}

// Two and three readers whose handler lasts longer than the time-outs an administrator sets on
// their sessions (set as each session begins, as a login's defaults are): each row is handled
// once, none left. (Each time-out ended the take's transaction: the row stayed and was handled
// again and again. Then the idle-session time-outs ended the reader's session while its handler
// ran, and the other readers handled its row again: two gateways mailed 28 of 30 SMS twice.)
TEST_P(Takes, ReadersUnderTheDatabasesTimeOutsHandleEachRowOnce) {
  if (IsSQLite()) GTEST_SKIP() << "SQLite ends no session";
  struct Case {
    const char* setting;  // set on each reader's session as it begins
    std::chrono::milliseconds handler;
  };
  const std::vector<Case> cases =
      IsPostgreSQL()
          ? std::vector<Case>{{"SET idle_in_transaction_session_timeout = '200ms'",
                               std::chrono::milliseconds(600)},
                              {"SET idle_session_timeout = '200ms'",
                               std::chrono::milliseconds(600)}}
          : std::vector<Case>{
                {"SET SESSION idle_transaction_timeout = 1", std::chrono::milliseconds(1500)},
                {"SET SESSION wait_timeout = 1", std::chrono::milliseconds(1500)}};
  constexpr int kRows = 6;
  for (const Case& c : cases) {
    for (const int readers : {2, 3}) {
      SCOPED_TRACE(std::string(c.setting) + ", readers: " + std::to_string(readers));
      engine::queue::testing::RecreateQueueTables(m_peer);
      for (int i = 0; i < kRows; ++i) AddIncoming("r" + std::to_string(i), 0);
      std::mutex lock;
      std::map<std::string, int> handled;  // under lock
      std::string errors;                  // under lock
      const auto read = [&] {
        const auto reader = Reader();
        CClientIncomingQueue queue(reader.get());
        try {
          RecordsetPtr ignored;
          int32_t affected = 0;
          CDatabaseQueryExecuter(reader.get())
              .ExecuteSQL(ignored, c.setting, {}, affected, CDatabaseQueryExecuter::kNoRecords, -1,
                          3, CDatabaseQueryExecuter::RepeatRule::Repeatable());
          while (queue.GetNextMessage(0, [&](const auto& row) {
            std::this_thread::sleep_for(c.handler);
            std::lock_guard guard(lock);
            ++handled[row.data];
          })) {
          }
        } catch (const platform::com::ComError& e) {
          std::lock_guard guard(lock);
          errors += e.Description() + "; ";
        }
      };
      std::vector<std::thread> threads;
      for (int r = 0; r < readers; ++r) threads.emplace_back(read);
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(errors, "");
      EXPECT_EQ(handled.size(), static_cast<size_t>(kRows));
      for (const auto& [data, times] : handled) EXPECT_EQ(times, 1) << data;
      EXPECT_EQ(Count("SMSIncoming"), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, Takes, ::testing::ValuesIn(platform::db::testing::kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
