// The public objects in queue mode on the SQLite peer: sends and their status, the Unicode and
// data forms in the table, received messages and notifications, the listener's events, and the
// errors that can be caused without a server.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "clientapi/TestHooks.h"
#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDatabaseQueryExecuter.h"
#include "foundation/db/DBFields.h"
#include "platform/com/ClassRegistry.h"
#include "tools/testtransport/TestServer.h"
#include "velumo/Registration.h"
#include "velumo/Velumo.h"
#include "velumo/VelumoListener.h"

namespace {

using platform::com::ComError;
using tools::testtransport::TestServer;
using namespace velumo;

// "<hr> <description>" of the error a call raised; "" when none.
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const ComError& e) {
    // Eight hex digits and the terminating zero need nine bytes, so twelve are enough. The cast to
    // unsigned prints a negative HRESULT in its usual form, for example 80070057 for E_INVALIDARG.
    char hr[12];
    snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(e.Error()));
    return std::string(hr) + " " + e.Description();
  }
  // An empty result means no error, so a test that expects a text also fails when the call goes
  // through.
  return "";
}

// The description as the application gets it; the tests put the eight-digit code and a space in
// front of it to match Raised.
std::string ComText(const char* function, const char* description) {
  return std::string("COM Exception raised\nFunction: ") + function +
         "\nDescription: " + description;
}

// Prepares fresh queue tables and a configuration that points the client at them. The helpers
// reach the same tables through a dispenser of the fixture's own, so tests can play the engine's
// part without running one.
class PublicQueueMode : public testing::Test {
 protected:
  void SetUp() override {
    // The address leads to no bus, so these tests cannot reach a running server on the machine and
    // must work through the queue tables alone.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velumo-test-bus", 1);
    m_peer = platform::db::testing::PeerCredentials(platform::db::testing::kPeers[0]);
    // Recreating the tables gives each test an empty start, which the check that nothing was
    // stored depends on.
    engine::queue::testing::RecreateQueueTables(m_peer);
    m_dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    // Both flags are set before a client is made, so that sending and receiving go through the
    // tables.
    for (const char* flag : {"OutgoingQueueEnabled", "IncomingQueueEnabled"})
      TestServer::SetRootValue(flag, "1");
    TestServer::SetRootValue("DSN", m_peer.dsn);
    TestServer::SetRootValue("Username", m_peer.user);
    TestServer::SetRootValue("Password", m_peer.password);
    // The shorter waits apply to objects made afterwards, so they are set here and not in the
    // tests.
    detail::SetClientTimingsForTests({20, 300});
    detail::SetListenerPeriodForTests(50);
  }
  void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  // Reads a stored send by the id that the client returned, to compare the raw columns and not
  // what the client reports.
  RecordsetPtr Row(int32_t id) {
    RecordsetPtr rows;
    int32_t affected = 0;
    CDatabaseQueryExecuter(&m_dispensor)
        .ExecuteSQL(rows, "SELECT * FROM SMSOutgoing WHERE Id=" + std::to_string(id), {}, affected,
                    1, -1, 1);
    return rows;
  }
  // Stores a message as if the engine had received it. The data must already be in the form that
  // belongs to its type, because it goes into the table as given.
  void AddIncoming(int32_t type, const std::string& data, int32_t handset = 1) {
    CIncomingQueue(&m_dispensor)
        .Add("+447700900123", type, data, handset, "26/01/02 10:11:12", 2, "a@example.org", "Ann");
  }
  // The default source type is the one a new client asks for, so a notification added without it
  // is delivered. Its message text "00410042" is the Unicode form of "AB".
  void AddNotification(int32_t originalId, int32_t sourceType = 1) {
    CNotificationQueue(&m_dispensor)
        .Add(originalId, ntDeliveryReport, "+447700900124", mtUnicodeMessage, "00410042", 1, 0,
             "26/01/02 10:11:13", jsSent, sourceType, "app@example.org", "App");
  }

  TestServer m_home;
  platform::db::testing::Credentials m_peer;
  CDBConnectionDispensor m_dispensor;
};

TEST_F(PublicQueueMode, SendsStoreTheirFormsAndReportTheirStatus) {
  Velumo client;
  // Ready although no server can be reached: in queue mode a send only needs the table.
  EXPECT_EQ(client.get_ReadyToSend(), -1);
  // Must come before the sends, since the selection is stored with each of them; the loop below
  // expects handset 8 in every row.
  client.put_ActiveHandset(hsHandset8);
  const int32_t text = client.SendMessage("+447700900123", "hello", wtNoWait);
  const int32_t unicode =
      client.SendUnicodeMessage("+447700900123", "Привет \U0001F600", 0, "id", "name");
  // Already in the Unicode form, so it must be stored digit for digit, not encoded a second time.
  const int32_t hex = client.SendUnicodeMessageHex("+447700900123", "00410042", 0);
  const int32_t data = client.SendDataMessage("+447700900123", 4, "0102", "050003A70201", 0);
  struct Expected {
    int32_t id;
    int32_t type;
    const char* data;
  };
  // The blank in the Unicode row only makes the groups easier to read and is erased before
  // comparing. The data message is stored as one string, with its coding scheme 4 written as "04".
  for (const auto& e :
       {Expected{text, mtTextMessage, "hello"},
        Expected{unicode, mtUnicodeMessage, "041F04400438043204350442 0020D83DDE00"},
        Expected{hex, mtUnicodeMessage, "00410042"},
        Expected{data, mtDataMessage, "DCS=04;UDH=050003A70201;UD=0102"}}) {
    std::string expected = e.data;
    std::erase(expected, ' ');
    const RecordsetPtr row = Row(e.id);
    EXPECT_EQ(GetFieldLong(row, "Type"), e.type) << e.id;
    EXPECT_EQ(GetFieldString(row, "Data"), expected) << e.id;
    EXPECT_EQ(GetFieldLong(row, "Handset"), 8);
  }
  EXPECT_EQ(GetFieldString(Row(unicode), "SourceName"), "name");
  // No engine takes the row, so it stays pending until the test changes it directly.
  EXPECT_EQ(client.GetSendStatus(text), jsPending);
  // Writes a result the way an engine would; the same client must see the new status on its next
  // question, not a remembered one.
  engine::queue::testing::Execute(
      m_peer, "UPDATE SMSOutgoing SET Status=3 WHERE Id=" + std::to_string(text));
  EXPECT_EQ(client.GetSendStatus(text), jsErrNumberInvalid);

  // A wait ends when the status is final.
  engine::queue::testing::Execute(m_peer, "UPDATE SMSOutgoing SET Status=2 WHERE Status=0");
  // This row is added after the update, so nothing completes it. The wait of 200 runs out, and the
  // send still returns an id whose status is pending.
  const int32_t waited = client.SendMessage("+447700900123", "waited", 200);
  EXPECT_EQ(client.GetSendStatus(waited), jsPending);
}

TEST_F(PublicQueueMode, ArgumentErrorsCarryTheMethodAndText) {
  Velumo client;
  // The source type has no range check, so an arbitrary number is kept and read back.
  client.put_SourceType(7);
  EXPECT_EQ(client.get_SourceType(), 7);
  client.put_ActiveHandset(hsAll);
  // 9 is one past the last handset. 80004003 is E_POINTER, which this setter uses for a bad value;
  // the listener's setter answers E_INVALIDARG.
  EXPECT_EQ(Raised([&] { client.put_ActiveHandset(9); }),
            "80004003 " + ComText("CVelumo::get_ActiveHandset", "ActiveHandset out-of-range"));
  EXPECT_EQ(Raised([&] { client.put_ActiveHandset(-1); }),
            "80004003 " + ComText("CVelumo::get_ActiveHandset", "ActiveHandset out-of-range"));
  // The two refused values have not replaced the earlier selection.
  EXPECT_EQ(client.get_ActiveHandset(), hsAll);
  const std::string notHex =
      ComText("CVelumo::SendUnicodeMessage", "Unicode text is not in groups of four hex digits");
  // Each text breaks the form differently: "0041004" has seven characters, "004G" has the right
  // length but a letter that is no hex digit, and "hello!!!" has eight characters and fails at its
  // first.
  for (const char* bad : {"0041004", "004G", "hello!!!"}) {
    EXPECT_EQ(Raised([&] { client.SendUnicodeMessageHex("1", bad, 0); }), "80070057 " + notHex)
        << bad;
  }
  // Any local user could queue a number of 100,000 digits or an empty one.
  EXPECT_EQ(Raised([&] { client.SendMessage(std::string(100000, '7'), "x", 0); }),
            "80070057 " + ComText("CVelumo::SendMessage",
                                  "Invalid phone number: 100000 characters, at most 50"));
  EXPECT_EQ(Raised([&] { client.SendDataMessage("", 4, "01", "", 0); }),
            "80070057 " + ComText("CVelumo::SendDataMessage", "Invalid phone number: it is empty"));
  // The arguments are checked before a row is written, so the refused sends leave the table empty.
  EXPECT_EQ(engine::queue::testing::ReadOutgoing(m_peer).size(), 0u);  // nothing stored
  // Only the start is compared: the code, the method and the label are fixed, while the wording of
  // the description is left open.
  const std::string badWait = Raised([&] { client.SendMessage("1", "x", -2); });
  EXPECT_EQ(badWait.rfind(
                "80070057 COM Exception raised\nFunction: CVelumo::SendMessage\nDescription: ", 0),
            0u)
      << badWait;
  EXPECT_NE(Raised([&] {
              client.SendDataMessage("1", 4, "01", "", -5);
            }).find("Function: CVelumo::SendDataMessage"),
            std::string::npos);
  EXPECT_NE(Raised([&] { client.GetMessage(-3); }).find("Function: CVelumo::GetMessage"),
            std::string::npos);
}

TEST_F(PublicQueueMode, ReceivedMessagesAndNotificationsBecomeObjects) {
  // The three rows are fetched in the order they are added, so each GetMessage below belongs to
  // the row in the same place here.
  AddIncoming(mtUnicodeMessage, "041F04400438D83DDE00", 2);
  AddIncoming(mtDataMessage, "DCS=F5;UDH=0500;UD=0102", 2);
  AddIncoming(mtUnicodeMessage, "004", 2);  // not the Unicode form
  Velumo client;
  const auto unicode = client.GetMessage(0);
  ASSERT_TRUE(unicode);
  // The groups 041F, 0440 and 0438 are the three letters, and the pair D83D DE00 joins into the
  // single character U+1F600.
  EXPECT_EQ(unicode->get_Message(), "При\U0001F600");
  EXPECT_EQ(unicode->get_UserData(), "041F04400438D83DDE00");
  EXPECT_EQ(unicode->get_Handset(), 2);
  EXPECT_EQ(unicode->get_TimeStamp(), "26/01/02 10:11:12");
  EXPECT_EQ(unicode->get_DestinationId(), "a@example.org");
  EXPECT_EQ(unicode->get_DestinationName(), "Ann");
  EXPECT_EQ(unicode->get_DestinationType(), 2);
  const auto data = client.GetMessage(0);
  ASSERT_TRUE(data);
  // The stored "F5" is hexadecimal, 15 * 16 + 5 = 245.
  EXPECT_EQ(data->get_DataCodingScheme(), 245);
  EXPECT_EQ(data->get_UserDataHeader(), "0500");
  // For a data message the text is the UD part alone, still in hex.
  EXPECT_EQ(data->get_Message(), "0102");
  const auto broken = client.GetMessage(0);
  ASSERT_TRUE(broken);
  // A malformed text does not stop the message from being delivered. The error comes when the text
  // is read and decoded, and the raw data stays available through get_UserData.
  EXPECT_EQ(Raised([&] { broken->get_Message(); }),
            "80070057 " + ComText("CSMSMessage::get_Message",
                                  "Unicode text is not in groups of four hex digits"));
  EXPECT_EQ(broken->get_UserData(), "004");
  // A fetched message is not handed out again, so the fourth call finds nothing.
  EXPECT_FALSE(client.GetMessage(0));

  AddNotification(41, stEmailGateway);  // another source type's: stays
  AddNotification(42);
  const auto notification = client.GetNotification(0);
  ASSERT_TRUE(notification);
  // 41 was added first but belongs to another source type, so it is passed over and 42 is the one
  // returned.
  EXPECT_EQ(notification->get_MessageId(), 42);
  EXPECT_EQ(notification->get_Type(), ntDeliveryReport);
  EXPECT_EQ(notification->get_Status(), jsSent);
  EXPECT_EQ(notification->get_SourceId(), "app@example.org");
  EXPECT_EQ(notification->get_SourceName(), "App");
  ASSERT_TRUE(notification->get_Message());
  EXPECT_EQ(notification->get_Message()->get_PhoneNumber(), "+447700900124");
  // The message inside a notification is decoded in the same way as a received one.
  EXPECT_EQ(notification->get_Message()->get_Message(), "AB");
  EXPECT_EQ(notification->get_Message()->get_TimeStamp(), "26/01/02 10:11:13");
  // 41 is still stored at this point; it becomes visible once the client's source type is changed
  // below.
  EXPECT_FALSE(client.GetNotification(0));
  client.put_SourceType(stEmailGateway);
  EXPECT_EQ(client.GetNotification(0)->get_MessageId(), 41);
}

// Records the events and stops the loop after `expected` of them.
struct RecordingSink : IVelumoListenerEvents {
  // Events are kept as strings, not as the objects received, so the sink does not prolong the life
  // of a message or notification.
  std::vector<std::string> events;
  size_t expected = 0;
  GMainLoop* loop = nullptr;
  void OnMessageReceived(std::shared_ptr<SMSMessage> m) override {
    Add("message " + m->get_Message());
  }
  void OnNotificationReceived(std::shared_ptr<SMSNotification> n) override {
    Add("notification " + std::to_string(n->get_MessageId()));
  }
  void Add(std::string event) {
    events.push_back(std::move(event));
    // Reaching the count ends the run early; a count that is never reached leaves RunFor's timer
    // to end it.
    if (events.size() >= expected) g_main_loop_quit(loop);
  }
};

// Runs the default context until the sink quits it or the time is over.
void RunFor(GMainLoop* loop, int milliseconds) {
  const guint timeout = g_timeout_add(
      milliseconds,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  // If the sink ended the loop first, the timer is still pending and would cut a later run short,
  // so it is destroyed. If the timer fired, it has removed itself and the lookup finds nothing.
  if (GSource* s = g_main_context_find_source_by_id(nullptr, timeout)) g_source_destroy(s);
}

TEST_F(PublicQueueMode, ListenerDrainsMessagesThenNotificationsOnlyWhileASinkListens) {
  for (const char* text : {"one", "two", "three"}) AddIncoming(mtTextMessage, text);
  AddNotification(7);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  RecordingSink sink;
  sink.loop = loop;
  // Three messages and one notification are waiting, so the fourth event ends the run.
  sink.expected = 4;
  {
    // The block ends the listener's life before the unload check and before the loop is released.
    VelumoListener listener;
    EXPECT_FALSE(listener.get_Enabled());  // though it polls already
    EXPECT_EQ(Raised([&] { listener.put_ActiveHandset(9); }),
              "80070057 " + ComText("CVelumo::put_ActiveHandset", "Invalid handset number"));
    listener.put_ActiveHandset(hsHandset8);
    listener.put_ActiveHandset(hsAll);
    // Null attaches to the default context, which is also the one the loop was made for.
    listener.AttachTo(nullptr);
    // With a period of 50 ms this run covers several ticks, so an empty list shows that they
    // fetched nothing and not that none happened.
    RunFor(loop, 300);  // ticks without a sink fetch nothing
    EXPECT_TRUE(sink.events.empty());

    listener.Advise(&sink);
    // The 5000 ms are only an upper limit. The expected order shows that the messages are
    // delivered before the notification, and in the order they were stored.
    RunFor(loop, 5000);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"message one", "message two", "message three",
                                                     "notification 7"}));
    listener.put_Enabled(false);
    AddIncoming(mtTextMessage, "later");
    sink.expected = 5;
    // The target is now 5, so the run lasts the full 300 ms; the count staying at 4 shows that a
    // disabled listener leaves the new message in the table.
    RunFor(loop, 300);
    EXPECT_EQ(sink.events.size(), 4u);
    listener.put_Enabled(true);
    EXPECT_TRUE(listener.get_Enabled());
    RunFor(loop, 5000);
    EXPECT_EQ(sink.events.back(), "message later");
  }
  // S_OK needs every counted object to be gone: the listener with its block, and the objects it
  // passed to the sink.
  EXPECT_EQ(CanUnloadNow(), S_OK);
  g_main_loop_unref(loop);
}

TEST_F(PublicQueueMode, TheVelumoClassIsCreatedByItsProgIdOnceRegistered) {
  const std::string notRegistered = "80040154 Class not registered: Korrinth.Velumo";
  // 80040154 is COM's REGDB_E_CLASSNOTREG, the answer before registration and again after it has
  // been undone.
  EXPECT_EQ(Raised([] { CreateVelumoObject("Korrinth.Velumo"); }), notRegistered);
  RegisterServer();
  // The name without a version, the name with one and the class id must all lead to the same kind
  // of object.
  for (const char* name : {"Korrinth.Velumo", "Korrinth.Velumo.1", kVelumoClsid}) {
    EXPECT_TRUE(CreateVelumoObject(name)) << name;
  }
  platform::com::InprocServerClass entry;
  ASSERT_EQ(platform::com::LookupInprocServerClass("Korrinth.VelumoListener", entry),
            ERROR_SUCCESS);
  EXPECT_EQ(entry.threadingModel, "Apartment");
  // Compares only the file name after the last slash, so the test does not depend on the directory
  // the library was loaded from.
  EXPECT_EQ(entry.module.substr(entry.module.rfind('/') + 1), "libvelumo-client.so.1.0.0");
  // Registration is in force here, so the failure shows that a message object cannot be created by
  // name; it comes from the client or is made directly.
  EXPECT_EQ(Raised([] { CreateVelumoObject("Korrinth.SMSMessage"); }),
            "80040154 Class not registered: Korrinth.SMSMessage");
  UnregisterServer();
  EXPECT_EQ(Raised([] { CreateVelumoObject("Korrinth.Velumo"); }), notRegistered);
}

// Uses no fixture, because the objects work without a queue, a server or a configuration.
TEST(PublicObjects, MessagePropertiesAndNotificationMessage) {
  auto message = std::make_shared<SMSMessage>();
  // A single live message object is enough to keep the library from being unloaded.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  message->put_UserData("0041");
  EXPECT_EQ(message->get_Message(), "0041");  // a text message is not decoded
  message->put_MessageType(mtUnicodeMessage);
  // The same stored "0041" now reads as "A": the type set last decides how the text is read, and
  // the data itself is not changed.
  EXPECT_EQ(message->get_Message(), "A");
  message->put_Message("zebra");  // no hex digits at all: refused, not read as a code unit 0
  // put_Message and get_UserData work on the same stored value, so the text comes back undecoded.
  EXPECT_EQ(message->get_UserData(), "zebra");
  EXPECT_EQ(Raised([&] { message->get_Message(); }).substr(0, 9), "80070057 ");

  SMSNotification notification;
  EXPECT_FALSE(notification.get_Message());
  notification.put_Message(message);
  // Putting the same message again replaces the reference held, so the count stays at two: the
  // local pointer and the notification's.
  notification.put_Message(message);
  EXPECT_EQ(message.use_count(), 2);  // the notification holds one reference
  EXPECT_EQ(notification.get_Message(), message);
  message.reset();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // the notification still holds its message
}

}  // namespace
