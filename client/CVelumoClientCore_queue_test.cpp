// The client core in queue mode on the three database peers: jobs stored with their source,
// their status, received messages and notifications taken from the tables, and two processes
// collecting from one incoming table.
#include "client/CVelumoClientCore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/CClientIncomingQueue.h"
#include "client/CClientNotificationQueue.h"
#include "client/test/QueuePeerFixture.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/OldestFloor.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "platform/com/ComError.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testtransport/TestServer.h"

namespace {

using platform::db::testing::kPeers;
using platform::db::testing::Peer;
using tools::testtransport::TestServer;

// Connections opened while it lives report a database of unknown kind; the dispensor's own
// connection is opened anew on both ends.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class UnknownDialects {
 public:
  explicit UnknownDialects(CDBConnectionDispensor& dispensor) : m_dispensor(dispensor) {
    platform::db::TreatDialectsAsUnknownForTests(true);
    m_dispensor.CloseConnection();
  }
  ~UnknownDialects() {
    platform::db::TreatDialectsAsUnknownForTests(false);
    m_dispensor.CloseConnection();
  }

 private:
  CDBConnectionDispensor& m_dispensor;
};

class QueueMode : public client_testing::QueuePeerTest {};

TEST_P(QueueMode, SendsAreStoredWithTheirSourceAndStatus) {
  CVelumoClientCore core(m_timings);
  EXPECT_TRUE(core.IsReadyToSend());  // no server anywhere
  core.SetActiveHandset(3);
  const std::string number(50, '7');  // the column's width, stored whole
  const int32_t id = core.SendTextMessage(number, "it's ok", 0, "app@example.org", "App");
  const int32_t data = core.SendDataMessage("+4478", 245, "0102", "0500", 0);
  RecordsetPtr row = Select("SELECT * FROM SMSOutgoing WHERE Id=" + std::to_string(id));
  EXPECT_EQ(GetFieldString(row, "PhoneNumber"), number);
  EXPECT_EQ(GetFieldString(row, "Data"), "it's ok");
  EXPECT_EQ(GetFieldLong(row, "Type"), mtTextMessage);
  EXPECT_EQ(GetFieldLong(row, "Handset"), 3);
  EXPECT_EQ(GetFieldLong(row, "Status"), jsPending);
  EXPECT_EQ(GetFieldLong(row, "SourceType"), 1);
  EXPECT_EQ(GetFieldString(row, "SourceId"), "app@example.org");
  EXPECT_EQ(GetFieldString(row, "SourceName"), "App");
  row = Select("SELECT * FROM SMSOutgoing WHERE Id=" + std::to_string(data));
  EXPECT_EQ(GetFieldString(row, "PhoneNumber"), "+4478");
  EXPECT_EQ(GetFieldString(row, "Data"), "DCS=F5;UDH=0500;UD=0102");
  EXPECT_EQ(GetFieldString(row, "SourceId"), " ");

  EXPECT_EQ(core.GetSendStatus(id), jsPending);
  engine::queue::testing::Execute(m_peer, "UPDATE SMSOutgoing SET Status=? WHERE Id=?",
                                  {static_cast<int32_t>(jsErrNumberInvalid), id});
  EXPECT_EQ(core.GetSendStatus(id), jsErrNumberInvalid);
  engine::queue::testing::Execute(m_peer, "DELETE FROM SMSOutgoing WHERE Id=?", {id});
  EXPECT_EQ(core.GetSendStatus(id), jsSent);  // gone means sent
  EXPECT_EQ(core.GetSendStatus(9999), jsSent);
}

// A sender's name over the column's 250 characters was refused on PostgreSQL and MariaDB (the
// e-mail gateway told its sender the text was too long, and sent nothing) and stored whole on
// SQLite: it is stored cut to the width the database reports, at a character, on the three.
TEST_P(QueueMode, ASourceNameLongerThanItsColumnIsStoredCutToIt) {
  CVelumoClientCore core(m_timings);
  std::string name = "J";
  for (int i = 0; i < 300; ++i) name += "\xC3\xA9";  // é: the width counts characters
  std::string stored = "J";
  for (int i = 0; i < 249; ++i) stored += "\xC3\xA9";
  for (const std::string& given : {name, stored}) {
    const int32_t id = core.SendTextMessage("447700900001", "hi", 0, "jo@example.org", given);
    RecordsetPtr row = Select("SELECT * FROM SMSOutgoing WHERE Id=" + std::to_string(id));
    EXPECT_EQ(GetFieldString(row, "SourceName"), stored);
    EXPECT_EQ(GetFieldString(row, "SourceId"), "jo@example.org");
  }
}

// The queue road checked nothing: a number was cut to the column's 50 characters (another
// number) and an empty one was stored. Types are the worker's to judge: stored as given.
TEST_P(QueueMode, RefusesNumbersNoJobCanHave) {
  CVelumoClientCore core(m_timings);
  struct Refused {
    std::string number;
    int32_t type;
    std::string error;
  };
  const Refused cases[] = {
      {std::string(60, '7'), mtTextMessage, "Invalid phone number: 60 characters, at most 50"},
      {std::string(100000, '7'), mtTextMessage,
       "Invalid phone number: 100000 characters, at most 50"},
      {"", mtTextMessage, "Invalid phone number: it is empty"},
      {"+447700900123;AT", mtTextMessage,
       "Invalid character ';' in phone number: only digits, blanks, a leading + and the "
       "separators - . ( ) / are allowed"},
  };
  for (const Refused& c : cases) {
    try {
      core.SubmitMessage(c.number, c.type, "x", 0, "", "");
      ADD_FAILURE() << "accepted " << c.error;
    } catch (const platform::com::ComError& e) {
      EXPECT_EQ(e.Error(), E_INVALIDARG) << c.error;
      EXPECT_EQ(e.Description(), c.error);
    }
  }
  EXPECT_EQ(Count("SMSOutgoing"), 0);
  // Stored for the worker, which ends them with jsInvalidJobType. (Refused with E_INVALIDARG.)
  for (int32_t type : {0, 4})
    EXPECT_GT(core.SubmitMessage("+447700900123", type, "x", 0, "", ""), 0);
  EXPECT_EQ(Count("SMSOutgoing"), 2);
}

TEST_P(QueueMode, WaitsPollTheStatusAndRefuseNegativeTimeOuts) {
  CVelumoClientCore core(m_timings);
  const auto start = std::chrono::steady_clock::now();
  core.SendTextMessage("1", "wait", 200, "", "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  for (int32_t wait : {-2, -15000}) {
    try {
      core.SendTextMessage("1", "never", wait, "", "");
      ADD_FAILURE() << "accepted " << wait;
    } catch (const platform::com::ComError& e) {
      EXPECT_EQ(e.Error(), E_INVALIDARG);
    }
    ReceivedMessageRecord record;
    EXPECT_THROW(core.WaitForMessage(wait, record), platform::com::ComError);
  }
  EXPECT_EQ(Count("SMSOutgoing"), 1);  // nothing stored for a refused wait
}

TEST_P(QueueMode, MessagesAreTakenOldestFirstByHandset) {
  AddIncoming("first on 1", 1);
  AddIncoming("DCS=F5;UDH=050003A70201;UD=0102", 2, "+4478");
  AddIncoming("second on 1", 1);
  // An engine-mode wait lasts a minute at least: a queue-mode one that took it would show.
  CVelumoClientCore core(ClientTimings{m_timings.pollMs, 60000});
  ReceivedMessageRecord record;
  core.SetActiveHandset(2);
  ASSERT_TRUE(core.WaitForMessage(0, record));
  EXPECT_EQ(record.PhoneNumber, "+4478");
  EXPECT_EQ(record.Handset, 2);
  EXPECT_EQ(record.DataCodingScheme, 245);
  EXPECT_EQ(record.UserDataHeader, "050003A70201");
  EXPECT_EQ(record.UserData, "0102");
  EXPECT_EQ(record.TimeStamp, "26/01/02 10:11:12");
  EXPECT_EQ(record.Destination, CMessageEndpoint(2, "a@example.org", "Ann"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(core.WaitForMessage(0, record));  // queue mode: one try
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  core.SetActiveHandset(0);
  ASSERT_TRUE(core.WaitForMessage(0, record));
  EXPECT_EQ(record.UserData, "first on 1");
  EXPECT_EQ(record.Handset, 1);
  EXPECT_EQ(record.DataCodingScheme, 0);
  EXPECT_EQ(record.UserDataHeader, "");
  EXPECT_EQ(Count("SMSIncoming"), 1);
}

TEST_P(QueueMode, ARecordThatCannotBeBuiltLeavesItsRow) {
  AddIncoming("kept", 0);
  CClientIncomingQueue queue(&m_dispensor);
  EXPECT_THROW(queue.GetNextMessage(0, [](const auto&) { throw std::runtime_error("full"); }),
               std::runtime_error);
  EXPECT_EQ(Count("SMSIncoming"), 1);
  std::string taken;
  EXPECT_TRUE(queue.GetNextMessage(0, [&](const auto& row) { taken = row.data; }));
  EXPECT_EQ(taken, "kept");
  EXPECT_EQ(Count("SMSIncoming"), 0);
}

TEST_P(QueueMode, HandledItemsLeaveTheQueueOnlyWhenTheHandlerReturns) {
  AddIncoming("kept until handled", 0);
  CNotificationQueue notifications(&m_dispensor);
  notifications.Add(41, 2, "+4479", mtTextMessage, "sent", 1, 0, "t", jsSent, 2, "g", "G");
  CVelumoClientCore core(m_timings);
  core.SetSourceType(2);
  const auto fail = [](const auto&) { throw std::runtime_error("mail server down"); };
  EXPECT_THROW(core.HandleNextMessage(fail), std::runtime_error);
  EXPECT_THROW(core.HandleNextNotification(fail), std::runtime_error);
  EXPECT_EQ(Count("SMSIncoming"), 1);
  EXPECT_EQ(Count("SMSNotifications"), 1);
  std::string text, source;
  EXPECT_TRUE(core.HandleNextMessage([&](const ReceivedMessageRecord& r) { text = r.UserData; }));
  EXPECT_TRUE(
      core.HandleNextNotification([&](const NotificationRecord& n) { source = n.Source.GetId(); }));
  EXPECT_EQ(text, "kept until handled");
  EXPECT_EQ(source, "g");
  EXPECT_EQ(Count("SMSIncoming"), 0);
  EXPECT_EQ(Count("SMSNotifications"), 0);
  EXPECT_FALSE(core.HandleNextMessage(fail));  // nothing waiting: the handler is not called
}

TEST_P(QueueMode, NotificationsOfOtherSourceTypesStay) {
  CNotificationQueue notifications(&m_dispensor);
  notifications.Add(41, 2, "+4479", mtTextMessage, "for the gateway", 1, 0, "t", jsSent, 2, "g",
                    "G");
  notifications.Add(42, 4, "+4470", mtTextMessage, "DCS=04;UDH=;UD=AB", 1, 28, "ts",
                    jsErrNumberInvalid, 1, "me@example.org", "Me");
  CVelumoClientCore core(m_timings);
  NotificationRecord n;
  ASSERT_TRUE(core.WaitForNotification(0, n));
  EXPECT_EQ(n.Type, 4);
  EXPECT_EQ(n.MessageId, 42);
  EXPECT_EQ(n.ErrorCode, 28);
  EXPECT_EQ(n.Status, jsErrNumberInvalid);
  EXPECT_EQ(n.Source, CMessageEndpoint(1, "me@example.org", "Me"));
  EXPECT_EQ(n.Message.PhoneNumber, "+4470");
  EXPECT_EQ(n.Message.UserData, "AB");
  EXPECT_EQ(n.Message.DataCodingScheme, 4);
  EXPECT_EQ(n.Message.TimeStamp, "ts");
  EXPECT_FALSE(core.WaitForNotification(100, n));
  EXPECT_EQ(Count("SMSNotifications"), 1);  // the source type 2 row
}

TEST_P(QueueMode, WithTheIncomingQueueOffNotificationsAnswerAtOnce) {
  Configure("1", "0");
  CNotificationQueue(&m_dispensor).Add(1, 2, "+44", 1, "x", 0, 0, "t", jsSent, 1, "", "");
  CVelumoClientCore core(m_timings);
  NotificationRecord n;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(core.WaitForNotification(-1, n));  // a wait without limit: one that never ends
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(Count("SMSNotifications"), 1);
}

// On a database of a kind the library does not know, a take owns no row: it reads the row, hands
// it over and then deletes it, and it is the reader's only when that DELETE removed it. The
// DELETE removes the row it read or nothing: when another reader took that row meanwhile and a
// writer that does not reserve its Ids stored a new row under the same Id, the new row stays
// and is not this reader's. (The DELETE by Id removed the new row and took it as the reader's:
// one notification taken twice, another never.)
TEST_P(QueueMode, OnADatabaseOfUnknownKindATakeRemovesOnlyTheRowItRead) {
  struct Case {
    const char* name;
    const char* table;
    std::function<bool(std::function<void()>)> take;  // runs `meanwhile` inside the take
    const char* refill;                               // another row under Id 1
  };
  const Case cases[] = {
      {"notification", "SMSNotifications",
       [&](std::function<void()> meanwhile) {
         return CClientNotificationQueue(&m_dispensor).GetNextNotification(0, 1, [&](const auto&) {
           meanwhile();
         });
       },
       "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, Handset, "
       "ErrorCode, TmStamp, JobStatus, SourceType, SourceId, SourceName) VALUES (1, 536, 2, "
       "'+44', 1, 'x', 1, 0, 't', 2, 1, ' ', ' ')"},
      {"received message", "SMSIncoming",
       [&](std::function<void()> meanwhile) {
         return CClientIncomingQueue(&m_dispensor).GetNextMessage(0, [&](const auto&) {
           meanwhile();
         });
       },
       "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data, Handset, TmStamp, DestType, DestId, "
       "DestName) VALUES (1, 1, '+4478', 'another', 1, 't', 0, ' ', ' ')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::queue::testing::RecreateQueueTables(m_peer);
    // Connections opened from here on know no kind (the tables are made for the peer's).
    UnknownDialects unknown(m_dispensor);
    CNotificationQueue(&m_dispensor).Add(539, 1, "+44", 1, "x", 1, 0, "t", jsSent, 1, "", "");
    AddIncoming("first", 1);
    const std::string table = c.table;
    // Taken and deleted by another reader, and Id 1 stored again.
    EXPECT_FALSE(c.take([&] {
      engine::queue::testing::Execute(m_peer, "DELETE FROM " + table);
      engine::queue::testing::Execute(m_peer, c.refill);
    }));
    EXPECT_EQ(Count(table), 1);
    // Taken by another reader: nothing left to remove.
    EXPECT_FALSE(c.take([&] { engine::queue::testing::Execute(m_peer, "DELETE FROM " + table); }));
    EXPECT_EQ(Count(table), 0);
    // Left as read: taken.
    engine::queue::testing::Execute(m_peer, c.refill);
    EXPECT_TRUE(c.take([] {}));
    EXPECT_EQ(Count(table), 0);
  }
}

// Readers on threads of their own (each on its own connection, as processes are) take rows
// whose handler lasts 20 ms: each row is handled by one reader, once, and none is lost; the
// handlers of different readers run at the same time: a row another reader holds is passed over
// for the next, neither waited for nor taken as "nothing waiting". (Each ran its handler and
// then its DELETE, which only one of them won: two readers handled 59-60 of 60 rows both.)
TEST_P(QueueMode, ReadersWithASlowHandlerHandleEachRowOnce) {
  constexpr int kRows = 30;
  using Handle = std::function<void(const std::string& data)>;
  struct Kind {
    const char* name;
    const char* table;
    std::function<void(CDBConnectionDispensor&, int)> add;
    // One take on a queue object of the reader's.
    std::function<std::function<bool(const Handle&)>(CDBConnectionDispensor&)> reader;
  };
  const Kind kinds[] = {
      {"received message", "SMSIncoming",
       [](CDBConnectionDispensor& d, int i) {
         CIncomingQueue(&d).Add("+4477", mtTextMessage, "r" + std::to_string(i), i % 2 + 1, "t", 0,
                                "", "");
       },
       [](CDBConnectionDispensor& d) {
         auto queue = std::make_shared<CClientIncomingQueue>(&d);
         return [queue](const Handle& handle) {
           return queue->GetNextMessage(0, [&](const auto& row) { handle(row.data); });
         };
       }},
      {"notification", "SMSNotifications",
       [](CDBConnectionDispensor& d, int i) {
         CNotificationQueue(&d).Add(i, ntMessageSent, "+4477", mtTextMessage,
                                    "r" + std::to_string(i), 1, 0, "t", jsSent, 1, "", "");
       },
       [](CDBConnectionDispensor& d) {
         auto queue = std::make_shared<CClientNotificationQueue>(&d);
         return [queue](const Handle& handle) {
           return queue->GetNextNotification(0, 1, [&](const auto& row) { handle(row.data); });
         };
       }},
  };
  for (const Kind& kind : kinds) {
    for (int readers : {2, 3}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(readers) + " readers");
      engine::queue::testing::RecreateQueueTables(m_peer);
      std::map<std::string, int> expected;
      for (int i = 0; i < kRows; ++i) {
        kind.add(m_dispensor, i);
        expected["r" + std::to_string(i)] = 1;
      }
      std::mutex lock;
      std::map<std::string, int> handled;  // under lock
      std::string errors;                  // under lock
      std::atomic<int> inside{0}, most{0};
      std::atomic<bool> waited{false};
      std::atomic<std::chrono::steady_clock::rep> progress{
          std::chrono::steady_clock::now().time_since_epoch().count()};
      const auto read = [&] {
        CDBConnectionDispensor dispensor;
        dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
        const auto take = kind.reader(dispensor);
        const auto handle = [&](const std::string& data) {
          const int now = ++inside;
          for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          // The first handler holds its row until another reader is in its handler too.
          if (!waited.exchange(true)) {
            tools::testtransport::WaitUntil([&] { return most >= 2; }, std::chrono::seconds(60));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the handler's work
          --inside;
          std::lock_guard guard(lock);
          ++handled[data];
          progress = std::chrono::steady_clock::now().time_since_epoch().count();
        };
        try {
          for (;;) {
            if (take(handle)) continue;
            RecordsetPtr rows;
            int32_t affected = 0;
            CDatabaseQueryExecuter(&dispensor)
                .ExecuteSQL(rows, std::string("SELECT COUNT(*) AS N FROM ") + kind.table, {},
                            affected, 1, -1, 1);
            if (GetFieldLong(rows, "N") == 0) return;  // nothing left for anyone
            const std::chrono::steady_clock::duration still(
                std::chrono::steady_clock::now().time_since_epoch().count() - progress);
            if (still > std::chrono::seconds(60)) {
              std::lock_guard guard(lock);
              errors += "no row handled for 60 s; ";
              return;
            }
            std::this_thread::yield();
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
      EXPECT_EQ(handled, expected);
      EXPECT_EQ(Count(kind.table), 0);
      EXPECT_GE(most, 2) << "no reader took a row while another held one";
    }
  }
}

// A process killed inside its handler hands its row on: its lock ends with it, and the next
// reader takes the row (and handles it again). While it is held, other readers take
// the rows behind it.
TEST_P(QueueMode, AProcessKilledInItsHandlerHandsItsRowOn) {
  AddIncoming("held", 0);
  AddIncoming("next", 0);
  const std::string file = m_home.Home() + "/held";
  tools::testbus::ChildProcess holder({VELUMO_CLIENT_PROBE, "hold", file});
  ASSERT_TRUE(tools::testtransport::WaitUntil([&] { return std::ifstream(file).good(); },
                                              std::chrono::seconds(60)))
      << "the holder never reached its handler";
  EXPECT_EQ(ReadFile(file), "held");
  CClientIncomingQueue queue(&m_dispensor);
  std::vector<std::string> taken;
  const auto take = [&] {
    return queue.GetNextMessage(0, [&](const auto& row) { taken.push_back(row.data); });
  };
  EXPECT_TRUE(take());
  holder.Signal(SIGKILL);
  int code = 0;
  ASSERT_TRUE(holder.WaitForExit(30000, code));
  // The database notices the end of the session as it comes.
  EXPECT_TRUE(tools::testtransport::WaitUntil(
      [&] {
        take();
        return Count("SMSIncoming") == 0;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(taken, (std::vector<std::string>{"next", "held"}));
}

// A handler may send on its client object (the e-mail gateway's SMS back to a sender): the job is
// stored as it is posted, and stays when the handler fails afterwards and leaves its row. (On
// PostgreSQL and MariaDB it ran in the take's transaction, and was dropped with it.) A handler
// that takes again on it is refused: an inner take of the same table would let go of the outer
// one's row.
TEST_P(QueueMode, AHandlerSendsOnItsClientButTakesNothingMore) {
  struct Case {
    const char* name;
    std::function<void(CVelumoClientCore&)> handle;
    const char* error;  // what the take throws; empty when it returns
    int32_t jobs;       // stored
    int32_t rows;       // left in SMSIncoming
  };
  const Case cases[] = {
      {"posts a job",
       [](CVelumoClientCore& core) { core.SendTextMessage("+4471", "b", 0, "", ""); }, "", 1, 0},
      {"posts a job and fails",
       [](CVelumoClientCore& core) {
         core.SendTextMessage("+4471", "b", 0, "", "");
         throw platform::com::ComError(E_FAIL, "mail server down");
       },
       "mail server down", 1, 1},
      {"takes again",
       [](CVelumoClientCore& core) { core.HandleNextNotification([](const auto&) {}); },
       "A row of a queue table cannot be taken inside the handler of another take on the same "
       "connection",
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::queue::testing::RecreateQueueTables(m_peer);
    AddIncoming("x", 0);
    CVelumoClientCore core(m_timings);
    std::string error;
    try {
      EXPECT_TRUE(core.HandleNextMessage([&](const auto&) { c.handle(core); }));
    } catch (const platform::com::ComError& e) {
      error = e.Description();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Count("SMSOutgoing"), c.jobs);
    EXPECT_EQ(Count("SMSIncoming"), c.rows);
  }
}

// The two takes, each of the oldest row under one handset or source type (`kind`), and a row of
// that kind stored under a given Id.
struct TakeCase {
  const char* name;
  const char* table;
  std::function<int32_t(CDBConnectionDispensor*, int32_t kind)> take;  // the Id taken, or 0
  const char* relation;                                                // as the server names it
  // Stores a row of that kind under the Id `id` names (a number, or a column of a FROM added).
  std::function<std::string(const std::string& id, int32_t kind)> insert;
};

// Each case's queue object lives as long as the test: the floor is its own.
std::vector<TakeCase> TakeCases() {
  auto notifications = std::make_shared<std::unique_ptr<CClientNotificationQueue>>();
  auto incoming = std::make_shared<std::unique_ptr<CClientIncomingQueue>>();
  return {
      {"notification", "SMSNotifications",
       [notifications](CDBConnectionDispensor* dispensor, int32_t kind) {
         if (!*notifications)
           *notifications = std::make_unique<CClientNotificationQueue>(dispensor);
         int32_t id = 0;
         (*notifications)->GetNextNotification(0, kind, [&](const auto& row) { id = row.id; });
         return id;
       },
       "smsnotifications",
       [](const std::string& id, int32_t kind) {
         return "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, "
                "Handset, ErrorCode, TmStamp, JobStatus, SourceType, SourceId, SourceName) "
                "SELECT " +
                id + ", 1, 2, '+44', 1, 'x', 1, 0, 't', 2, " + std::to_string(kind) + ", ' ', ' '";
       }},
      {"received message", "SMSIncoming",
       [incoming](CDBConnectionDispensor* dispensor, int32_t kind) {
         if (!*incoming) *incoming = std::make_unique<CClientIncomingQueue>(dispensor);
         int32_t id = 0;
         (*incoming)->GetNextMessage(kind, [&](const auto& row) { id = row.id; });
         return id;
       },
       "smsincoming",
       [](const std::string& id, int32_t kind) {
         return "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data, Handset, TmStamp, DestType, "
                "DestId, DestName) SELECT " +
                id + ", 1, '+4478', 'x', " + std::to_string(kind) + ", 't', 0, ' ', ' '";
       }},
  };
}

// A take looks from the oldest row its last take found (the entries of the rows taken before
// it are not stepped over again); a row stored below that floor is taken once the floor is read
// from the start again: after its life, or at once when nothing is found above it.
TEST_P(QueueMode, TakesLookFromTheOldestTheLastFoundAndStillFindRowsStoredBelowIt) {
  for (const TakeCase& c : TakeCases()) {
    SCOPED_TRACE(c.name);
    engine::queue::testing::RecreateQueueTables(m_peer);
    const auto insert = [&](int32_t id, int32_t kind = 1) {
      engine::queue::testing::Execute(m_peer, c.insert(std::to_string(id), kind));
    };
    const auto take = [&](int32_t kind = 1) { return c.take(&m_dispensor, kind); };
    for (int32_t id : {10, 11, 12}) insert(id);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(take(), 10);
    insert(5);  // its Id reserved before 11 and 12, stored after
    std::vector<int32_t> taken{take()};
    // From the floor, unless the machine was so slow that its life had passed.
    const bool withinLife = std::chrono::steady_clock::now() - began < OldestFloor::kLife;
    if (withinLife) {
      EXPECT_EQ(taken.front(), 11);
    }
    std::this_thread::sleep_for(OldestFloor::kLife);
    taken.push_back(take());  // from the start
    taken.push_back(take());
    if (withinLife) {
      EXPECT_EQ(taken, (std::vector<int32_t>{11, 5, 12}));
    }
    EXPECT_EQ(std::set<int32_t>(taken.begin(), taken.end()), (std::set<int32_t>{5, 11, 12}));
    insert(3);
    EXPECT_EQ(take(), 3);  // nothing above the floor: from the start at once
    insert(-1);            // an application's own Id
    EXPECT_EQ(take(), -1);
    EXPECT_EQ(take(), 0);
    // Another handset or source type is looked for from the start.
    insert(20, 1);
    insert(15, 2);
    insert(25, 2);
    EXPECT_EQ(take(1), 20);
    EXPECT_EQ(take(2), 15);
    EXPECT_EQ(Count(c.table), 1);
  }
}

TEST_P(QueueMode, TwoProcessesNeverCollectTheSameMessage) {
  constexpr int kMessages = 120;
  for (int i = 0; i < kMessages; ++i) AddIncoming("m" + std::to_string(i), i % 3);
  tools::testbus::SpawnOptions options;
  options.captureOutput = true;
  tools::testbus::ChildProcess a({VELUMO_CLIENT_PROBE, "collect"}, options);
  tools::testbus::ChildProcess b({VELUMO_CLIENT_PROBE, "collect"}, options);
  std::multiset<std::string> all;
  std::vector<size_t> counts;
  for (auto* p : {&a, &b}) {
    std::istringstream lines(p->ReadOutput());
    size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) all.insert(line);
    counts.push_back(n);
    int code = -1;
    EXPECT_TRUE(p->WaitForExit(60000, code));
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "a duplicate";
  EXPECT_EQ(Count("SMSIncoming"), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, QueueMode, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

// On PostgreSQL the entries of the rows taken since the last vacuum stay in the primary key's
// index, all before the oldest row left: the takes step over them once per floor's life.
TEST(ClientTakes, StepOverTheEntriesOfTakenRowsOncePerFloor) {
  const platform::db::testing::Credentials peer = platform::db::testing::PeerCredentials(kPeers[1]);
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(peer.dsn, peer.user, peer.password);
  for (const TakeCase& c : TakeCases()) {
    SCOPED_TRACE(c.name);
    const std::string table = c.table;
    engine::queue::testing::RecreateQueueTables(peer);
    engine::queue::testing::Execute(peer,
                                    "ALTER TABLE " + table + " SET (autovacuum_enabled = false)");
    engine::queue::testing::Execute(peer, c.insert("g", 1) + " FROM generate_series(1, 20000) g");
    engine::queue::testing::Execute(peer, "ANALYZE " + table);  // as autovacuum would have
    engine::queue::testing::Execute(peer, "DELETE FROM " + table + " WHERE Id<=19000");
    // Blocks of the table and its index read so far, the takes' session's own included.
    const auto blocksRead = [&] {
      RecordsetPtr read;
      int32_t affected = 0;
      CDatabaseQueryExecuter session(&dispensor);
      session.ExecuteSQLOnce(read, "SELECT pg_stat_force_next_flush()", {}, affected,
                             CDatabaseQueryExecuter::kQuery, -1, {});
      session.ExecuteSQLOnce(read,
                             "SELECT CAST(heap_blks_hit + heap_blks_read + idx_blks_hit + "
                             "idx_blks_read AS INTEGER) AS N FROM pg_statio_user_tables WHERE "
                             "relname='" +
                                 std::string(c.relation) + "'",
                             {}, affected, CDatabaseQueryExecuter::kQuery, -1, {});
      return GetFieldLong(read, "N");
    };
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(c.take(&dispensor, 1), 19001);  // read from the start: the floor
    const int64_t before = blocksRead();
    for (int32_t id = 19002; id < 19012; ++id) ASSERT_EQ(c.take(&dispensor, 1), id);
    // About a dozen blocks a take from the floor (its look, read and delete by the key); from the
    // start, the 19,000 entries or the rows' pages besides, as the take that reads the floor anew
    // does once per floor's life after the first (on a slow machine, more than once here).
    const auto floorsRead = (std::chrono::steady_clock::now() - began) / OldestFloor::kLife;
    EXPECT_LT(blocksRead() - before, 10 * 15 + 400 * floorsRead);
  }
}

}  // namespace
