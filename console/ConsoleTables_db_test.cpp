// The tables the console makes, on the three database peers, used by the engine: the Queuing
// page's "2. Create Tables" and the log dialog's "2. Create Table", each pressed twice.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "console/CSMSLoggingDlg.h"
#include "console/CVelumoConfigPage.h"
#include "console/test/ConsoleFixture.h"
#include "engine/EngineTypes.h"
#include "engine/logging/CSMSMessageLogger.h"
#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/COutgoingQueue.h"
#include "foundation/config/CConfigVelumoLogging.h"
#include "foundation/db/DBFields.h"
#include "foundation/mailbox/CMessageEndpoint.h"
#include "platform/db/testing/DbPeers.h"
#include "platform/ui/DialogLayout.h"
#include "tools/testing/ProgressWait.h"

namespace console::testing {
namespace {

using platform::db::testing::Credentials;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;
using platform::ui::FindControl;
using Q = CVelumoConfigPage;

// Runs each test once per database peer. The dispenser carries the peer's credentials and is lent
// by pointer to the queues and executers, so it has to outlive them; as a fixture member it does.
class ConsoleTables : public ConsoleTest, public ::testing::WithParamInterface<Peer> {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    m_peer = platform::db::testing::PeerCredentials(GetParam());
    m_dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
  }
  static void Type(QWidget* parent, int id, const std::string& text) {
    FindControl<QLineEdit>(parent, id)->setText(QString::fromStdString(text));
  }
  // One row of a query, read through the engine's executer.
  RecordsetPtr Query(const std::string& sql) {
    // This executer is gone when the function returns, while the callers go on reading the
    // recordset.
    CDatabaseQueryExecuter executer(&m_dispensor);
    RecordsetPtr rs;
    int32_t affected = 0;
    executer.ExecuteSQL(rs, sql, {}, affected, CDatabaseQueryExecuter::kQuery, -1, 10);
    return rs;
  }
  // The texts come in the order the boxes appeared, so a comparison checks the sequence of
  // question and answer too.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : m_boxes.boxes) texts.push_back(box.text);
    return texts;
  }

  Credentials m_peer;
  CDBConnectionDispensor m_dispensor;
};

TEST_P(ConsoleTables, QueueTablesMadeTwiceServeTheEngineQueues) {
  SetRoot("ShowAdvancedOptions", "1");
  auto sheet = MakeSheet();
  sheet->show();
  ASSERT_TRUE(sheet->SetActivePage(&sheet->GetQueuingPage()));
  Q& page = sheet->GetQueuingPage();
  FindControl<QRadioButton>(&page, Q::kIdDatabase)->click();
  Type(&page, Q::kIdDsn, m_peer.dsn);
  Type(&page, Q::kIdUsername, m_peer.user);
  Type(&page, Q::kIdPassword, m_peer.password);

  // The three go to the driver apart: a connection string in the DSN box names no source.
  auto* test = FindControl<QPushButton>(&page, Q::kIdTest);
  Type(&page, Q::kIdDsn, "DSN=" + m_peer.dsn + ";UID=" + m_peer.user + ";PWD=" + m_peer.password);
  test->click();
  Type(&page, Q::kIdDsn, m_peer.dsn);
  test->click();
  // One box per press: the first, for the joined string, must not report success, and the second,
  // for the plain DSN, must.
  ASSERT_EQ(m_boxes.boxes.size(), 2u);
  EXPECT_NE(m_boxes.boxes[0].text, "Connected OK");
  EXPECT_EQ(m_boxes.boxes[1].text, "Connected OK");
  // Emptied so that the later comparison sees only the boxes of the two create presses.
  m_boxes.boxes.clear();

  auto* create = FindControl<QPushButton>(&page, Q::kIdCreate);
  create->click();
  COutgoingQueue outgoing(&m_dispensor);
  // This row is there to be lost: it shows whether the second press really replaces the table.
  ASSERT_EQ(outgoing.AddJob("07700900001", 1, "left over", 0), 1);
  create->click();  // drops the tables with their rows and makes them again
  const std::string ask =
      "Are you sure you want to create tables?\n\nWARNING: Existing tables will be deleted";
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{ask, "Tables Created", ask, "Tables Created"}));
  // The left-over job is gone. The next AddJob returns 1 again, as the first one did, because the
  // numbering restarts with the new table.
  EXPECT_EQ(outgoing.GetPendingCount(), 0);

  // The engine's queues on the made tables: add, claim, settle; digit-only texts stay text.
  EXPECT_EQ(outgoing.AddJob("07700900002", 1, "007", 2), 1);
  int32_t id = 0, type = 0, retry = 0;
  std::string phone, data;
  COutgoingQueue::Source source;
  std::string claim = "c0ffee000000.00000001/2/1";
  ASSERT_TRUE(outgoing.GetNextJob(id, phone, type, data, retry, 2, source, claim));
  // The claimed job is the one just added, and its text comes back as "007"; a numeric column
  // would have returned 7.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(data, "007");
  outgoing.SetJobResult(id, jsSentNotConfirmed, 2, 77);
  // The lookup repeats the 2 and 77 stored by SetJobResult and gives only the beginning of the
  // claim text, up to and including the dot. It finds the job with id 1.
  EXPECT_EQ(outgoing.FindJobByMessageRef(2, 77, "c0ffee000000."), 1);

  CIncomingQueue incoming(&m_dispensor);
  EXPECT_EQ(incoming.Add("447700900123", 0, "0042", 3, "14/12/26 10:00:00", 0, "", ""), 1);
  // Read back by a direct query, so the check covers what the column holds: "0042" must keep its
  // zeros and the timestamp its exact text.
  auto rs = Query("SELECT Data, TmStamp FROM SMSIncoming WHERE Id=1");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(GetFieldString(rs, "Data"), "0042");
  EXPECT_EQ(GetFieldString(rs, "TmStamp"), "14/12/26 10:00:00");

  CNotificationQueue notifications(&m_dispensor);
  EXPECT_EQ(notifications.Add(1, 1, "07700900002", 1, "007", 2, 0, "t", jsSent, 0, "", ""), 1);
  // Both notifications carry OriginalId 1 and differ in their second argument. They are stored as
  // separate rows, numbered 1 and 2, so the count below is 2.
  EXPECT_EQ(notifications.Add(1, 2, "07700900002", 1, "007", 2, 0, "t", jsSent, 0, "", ""), 2);
  rs = Query("SELECT COUNT(*) AS N FROM SMSNotifications WHERE OriginalId=1");
  EXPECT_EQ(GetFieldLong(rs, "N"), 2);

  // Saved apart, the password protected.
  ASSERT_TRUE(sheet->PressApply());
  EXPECT_EQ(Root("OutgoingQueueEnabled"), "1");
  EXPECT_EQ(Root("DSN"), m_peer.dsn);
  EXPECT_EQ(Root("Username"), m_peer.user);
  // Shows only that the stored value differs from the typed password; the DSN and user name are
  // stored as typed.
  EXPECT_NE(Root("Password"), m_peer.password);
}

TEST_P(ConsoleTables, LogTableMadeByTheDialogTakesTheEngineRows) {
  SetRoot("SMSLogOutgoingEnabled", "1");
  std::string error;
  CConfigVelumoLogging settings(error);
  settings.Load(0);
  // A name of its own for this run, so the dialog's drop does not hit a table that something else
  // uses.
  const std::string table = platform::db::testing::UniqueTableName("consolelog");
  {
    CSMSLoggingDlg dialog(nullptr, 0, settings);
    QWidget* d = &dialog;
    FindControl<QRadioButton>(d, CSMSLoggingDlg::kIdDatabase)->click();
    // With every field ticked, the created table and the engine's insert both have to cover the
    // full set of columns.
    for (int id : CSMSLoggingDlg::kFieldIds) FindControl<QCheckBox>(d, id)->setChecked(true);
    Type(d, CSMSLoggingDlg::kIdDsn, m_peer.dsn);
    Type(d, CSMSLoggingDlg::kIdUsername, m_peer.user);
    Type(d, CSMSLoggingDlg::kIdPassword, m_peer.password);
    Type(d, CSMSLoggingDlg::kIdTable, table);
    FindControl<QPushButton>(d, CSMSLoggingDlg::kIdCreate)->click();
    // The second press meets the table made by the first, so it exercises the drop as well as the
    // create.
    FindControl<QPushButton>(d, CSMSLoggingDlg::kIdCreate)->click();
    FindControl<QPushButton>(d, platform::ui::kIdOk)->click();
    // OK is pressed after the creates, and the dialog must close as accepted before its stored
    // settings are read below.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  const std::string ask =
      "Are you sure you want to create the log table?\n\nWARNING: Any existing table and data will "
      "be deleted";
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{ask, "Log Table Created", ask, "Log Table Created"}));

  // The engine's logger, configured from what the dialog stored.
  CConfigVelumoLogging stored(error);
  stored.Load(0);
  CSMSMessageLogger logger;
  logger.Configure(stored);
  ASSERT_TRUE(logger.HasWriter());
  // The values are chosen to be awkward: "0123" would lose its zero in a numeric column, and the
  // apostrophe in O'Hara would end a quoted SQL literal early if it were pasted in unescaped.
  logger.LogMessage(41, "447700900123", "0123", "14/12/26 10:00:00", 3, jsSent, "14/12/26 10:00:01",
                    1, CMessageEndpoint(stEmailGateway, "a@example.org", "O'Hara"));
  // The logger writes on a thread of its own.
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return logger.WaitUntilWritten(0); }));
  auto rs = Query("SELECT * FROM " + table);
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(GetFieldLong(rs, "Id"), 41);
  EXPECT_EQ(GetFieldString(rs, "Data"), "0123");
  EXPECT_EQ(GetFieldLong(rs, "Transport"), 3);
  EXPECT_EQ(GetFieldLong(rs, "Status"), jsSent);
  EXPECT_EQ(GetFieldString(rs, "SentTimestamp"), "14/12/26 10:00:01");
  EXPECT_EQ(GetFieldString(rs, "SourceName"), "O'Hara");
  // Moving past the first row must reach the end, which proves that the message was written
  // exactly once.
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());

  // The table has a unique name that no later run would drop, so the test removes it itself, over
  // a connection of its own.
  platform::db::Connection cleanup;
  ASSERT_EQ(cleanup.Open(m_peer.dsn, m_peer.user, m_peer.password), S_OK);
  platform::db::testing::MustExecute(cleanup, "DROP TABLE " + table);
}

// The peer's name becomes the suffix of the test name, so a failure tells which database it came
// from.
INSTANTIATE_TEST_SUITE_P(Peers, ConsoleTables, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace console::testing
