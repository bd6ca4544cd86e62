/*
 * Lets the user try the new configuration, either by starting a separate test program or, when
 * that cannot be executed, by sending a test message from the page itself. A timer calls
 * UpdateStatus, which has AskTestPage query the server on a worker; ShowPass then puts the answer
 * on the page. SendTestMessage leaves the job's number in m_testJob, and the passes ask about that
 * job until FollowTestMessage sees a final result and sets it back to 0. The worker has its own
 * connections in PollPeers, apart from m_connection and m_client, which the window's thread uses.
 */
#include "wizard/CVelumoTestPropPage.h"

#include <unistd.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include "client/CVelumoClientCore.h"
#include "console/ConsoleErrors.h"
#include "engine/client/JobArguments.h"
#include "engine/client/SMSEngineProxy.h"
#include "platform/com/ComError.h"
#include "platform/ui/MessageBoxes.h"
#include "wizard/CServerStatus.h"
#include "wizard/WizardErrors.h"

// Shared between the page and the pass under way, so the connections stay alive if the page is
// destroyed before the worker is done.
struct CVelumoTestPropPage::PollPeers {
  CVelumoServerConnection server;
  std::unique_ptr<CVelumoClientCore> client;  // made by the first pass that follows a message
};

// What one pass learnt, on the pass's worker.
struct TestPagePass {
  int32_t job = 0;  // the test message asked about; 0: none
  EnumJobStatus jobStatus = jsPending;
  bool jobUnread = false;  // its status could not be read: jobError says why
  std::string jobError;
  CServerStatus status;
  // Set when the transport states or the queue counts could not be read. The status may then be
  // half filled, so ShowPass does not display it.
  std::exception_ptr failure;
};

namespace {

TestPagePass AskTestPage(CVelumoTestPropPage::PollPeers& peers, int32_t job, int outSlot,
                         int inSlot) {
  // The message and the server are asked in separate try blocks, so a failure of one still leaves
  // the other's answer usable. Failures travel back in the pass, because the page shows them on
  // the window's thread.
  TestPagePass pass;
  pass.job = job;
  if (job != 0) {
    try {
      if (!peers.client) {
        peers.client = std::make_unique<CVelumoClientCore>();
        peers.client->SetCallTimeout(kWizardCallTimeoutMs);
      }
      pass.jobStatus = peers.client->GetSendStatus(job);
    } catch (const platform::com::ComError& e) {
      pass.jobUnread = true;
      pass.jobError = e.Description();
    } catch (...) {  // any other failure: said here rather than losing the whole pass
      pass.jobUnread = true;
      pass.jobError = ErrorBoxMessage(std::current_exception());
    }
  }
  try {
    pass.status.Update(peers.server, outSlot, inSlot);
    pass.status.UpdateQueueCounts(peers.server, outSlot, inSlot);
  } catch (...) {
    pass.failure = std::current_exception();
  }
  return pass;
}

// Holds the [smsusage] tag and therefore has to go through ReplaceTags before it is shown. The two
// intros below have no tag and are set as they are.
const QString kProgramIntro = QStringLiteral(
    "Press the button below to launch Velumo Test. Using Velumo Test try to [smsusage] some SMS "
    "messages.");
const QString kSendIntro = QStringLiteral(
    "Enter a mobile phone number below and press Send Test Message to send it a test message "
    "through the Velumo Server.");
const QString kReceiveIntro = QStringLiteral(
    "Send an SMS message to the number of the receiving phone or modem, then run "
    "\"velumo-send --receive\" in a terminal to see it arrive.");
const QString kProgramFooter =
    QStringLiteral("Close Velumo Test when you have finished testing and press Next to continue.");
const QString kSendFooter =
    QStringLiteral("Press Next to continue when you have finished testing.");

// What became of the test message, in words.
QString Outcome(EnumJobStatus status) {
  switch (status) {
    case jsSent:
      return QStringLiteral("sent");
    case jsSentNotConfirmed:
      return QStringLiteral("sent, but the network did not confirm it");
    case jsErrNumberInvalid:
      return QStringLiteral("not sent: the number is invalid");
    case jsErrNetworkFailure:
      return QStringLiteral("not sent: network failure");
    case jsErrPhoneCommsError:
      return QStringLiteral("not sent: the phone or modem did not answer");
    case jsErrSystemFailure:
      return QStringLiteral("not sent: system failure");
    case jsErrTimeout:
      return QStringLiteral("not sent: it timed out");
    case jsInvalidJobType:
      return QStringLiteral("not sent: invalid message type");
    case jsDeliveryFailed:
      return QStringLiteral("sent, but it could not be delivered");
    // An empty text means "not finished yet" to FollowTestMessage, which then keeps asking. A
    // final status without a case above would leave the footer at "sending..." for good.
    default:
      return QString();
  }
}

}  // namespace

CVelumoTestPropPage::CVelumoTestPropPage(WizardSettings& model)
    : CVelumoWizardPropPage(model), m_pollPeers(std::make_shared<PollPeers>()) {
  m_connection.SetCallTimeout(kWizardCallTimeoutMs);
  // Set here, before any pass can start, because later the connection belongs to the worker.
  m_pollPeers->server.SetCallTimeout(kWizardCallTimeoutMs);
  m_timer.setInterval(1000);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { UpdateStatus(); });
}

CVelumoTestPropPage::~CVelumoTestPropPage() = default;

void CVelumoTestPropPage::BuildPage() {
  AddTitle(QStringLiteral("Test Velumo configuration"));
  AddText(1023,
          ReplaceTags(QStringLiteral(
              "You have now completed the initial configuration. At this stage you "
              "should test that you can [smsusage] messages using the Velumo Server")),
          20, 52, 240, 24);
  AddText(1024, ReplaceTags(kProgramIntro), 20, 80, 240, 18);
  auto* number = new QLineEdit(this);
  number->setPlaceholderText(QStringLiteral("Mobile phone number"));
  number->setMaxLength(static_cast<int>(engine::kMaxPhoneNumberChars));
  Place(number, kTestNumber, 20, 101, 110, 14);
  auto* launch = new QPushButton(QStringLiteral("Launch Velumo Test"), this);
  Place(launch, kLaunch, 90, 101, 95, 14);
  auto* transports = new QGroupBox(QStringLiteral("Transport Status"), this);
  Place(transports, 0, 20, 119, 150, 52);
  AddText(kTransportText, QString(), 26, 130, 140, 36);
  auto* queues = new QGroupBox(QStringLiteral("Queued Messages"), this);
  Place(queues, 0, 175, 119, 85, 52);
  AddText(kQueueText, QString(), 181, 129, 75, 17);
  auto* purge = new QPushButton(QStringLiteral("Purge\nQueues"), this);
  Place(purge, kPurge, 193, 146, 49, 22);
  // The texts and the purge button lie over the group boxes, so the boxes go to the bottom of the
  // stacking order.
  transports->lower();
  queues->lower();
  AddText(kFooter, kProgramFooter, 20, 175, 240, 18);
  connect(launch, &QPushButton::clicked, this, [this] { OnLaunchTest(); });
  connect(number, &QLineEdit::returnPressed, this, [this] { OnLaunchTest(); });
  connect(purge, &QPushButton::clicked, this, [this] { OnPurgeQueues(); });
  SetUsagePicture();
  // Has to come last: it looks up the intro, number field, button and footer made above and uses
  // them without a null check.
  ShowTestMode();
}

void CVelumoTestPropPage::ShowTestMode() {
  const std::string program = Model().GetInstalledPath() + "/" + kTestProgram;
  // A missing file and one without execute permission both make access() fail, and the page then
  // sends the message itself. This is decided again on each visit, so a program installed in the
  // meantime is noticed.
  m_sendsItself = access(program.c_str(), X_OK) != 0;
  auto* intro = findChild<QLabel*>(QString::number(1024));
  auto* number = findChild<QLineEdit*>(QString::number(kTestNumber));
  auto* launch = findChild<QPushButton*>(QString::number(kLaunch));
  if (!m_sendsItself) {
    intro->setText(ReplaceTags(kProgramIntro));
    number->hide();
    launch->setText(QStringLiteral("Launch Velumo Test"));
    // An earlier visit may have left the button disabled, when the page was to send the message
    // itself but sending was off.
    launch->setEnabled(true);
    Place(launch, kLaunch, 90, 101, 95, 14);
    ShowFooter(kProgramFooter);
    return;
  }
  intro->setText(Model().send ? kSendIntro : kReceiveIntro);
  number->setVisible(Model().send);
  number->setEnabled(Model().send);
  launch->setText(QStringLiteral("Send Test Message"));
  launch->setEnabled(Model().send);
  // The number field covers 20 to 130 across, so the button moves from 90 to 140 to clear it. In
  // the other mode the field is hidden and the button may take its place.
  Place(launch, kLaunch, 140, 101, 95, 14);
  // While a message is still being followed, its "sending..." text must survive leaving the page
  // and coming back.
  if (m_testJob == 0) ShowFooter(kSendFooter);
}

void CVelumoTestPropPage::ShowFooter(const QString& text) {
  if (auto* footer = findChild<QLabel*>(QString::number(kFooter))) footer->setText(text);
}

void CVelumoTestPropPage::OnSetActive() {
  ++m_visit;
  if (IsBuilt()) {
    ShowTestMode();
    // As when first built, until this visit's first answer: no earlier visit's state.
    findChild<QLabel*>(QString::number(kTransportText))->clear();
    findChild<QLabel*>(QString::number(kQueueText))->clear();
    findChild<QPushButton*>(QString::number(kPurge))->setEnabled(true);
  }
  // Nothing is asked before the first timeout, so the cleared texts stay empty for at least one
  // interval.
  m_timer.start();
}

bool CVelumoTestPropPage::OnKillActive() {
  // An answer still on its way now carries an old visit number and is dropped. m_testJob is kept,
  // so the next visit asks about the message again.
  ++m_visit;
  m_timer.stop();
  return true;
}

void CVelumoTestPropPage::UpdateStatus() {
  if (!IsBuilt()) return;
  // Whatever the worker needs is copied here on the window's thread. Its lambda does not capture
  // this, so it must not be made to read the page or the model.
  std::shared_ptr<PollPeers> peers = m_pollPeers;
  const int32_t job = m_testJob;
  const int out = Model().TransportSlotForDirection(WizardSettings::kSend);
  const int in = Model().TransportSlotForDirection(WizardSettings::kReceive);
  const int visit = m_visit;
  m_poll.Start<TestPagePass>([peers, job, out, in] { return AskTestPage(*peers, job, out, in); },
                             [this, visit](const TestPagePass& pass) {
                               if (visit == m_visit) ShowPass(pass);
                             });
}

void CVelumoTestPropPage::ShowPass(const TestPagePass& pass) {
  // Comes before the failure check: the job's status was read separately and counts even when the
  // server's state could not be read.
  FollowTestMessage(pass);
  if (pass.failure) {
    if (!m_errorShown) {
      // Set before the box opens, because the timer can go on delivering passes while the box is
      // open, and each failing one would add another box.
      m_errorShown = true;
      ShowFailure(pass.failure, "CVelumoTestPropPage::UpdateStatus");
    }
    return;
  }
  const CServerStatus& status = pass.status;
  QString transports;
  if (!status.outgoingTransportText.empty()) {
    transports += "Outgoing: " + QString::fromStdString(status.outgoingTransportText) + "\n";
  }
  if (!status.incomingTransportText.empty()) {
    transports += "Incoming: " + QString::fromStdString(status.incomingTransportText);
  }
  QString queues;
  if (!status.outgoingCountText.empty()) {
    queues += "Outgoing: " + QString::fromStdString(status.outgoingCountText) + "\n";
  }
  if (!status.incomingCountText.empty()) {
    queues += "Incoming: " + QString::fromStdString(status.incomingCountText);
  }
  findChild<QPushButton*>(QString::number(kPurge))
      ->setEnabled(status.outgoingCount > 0 || status.incomingCount != 0);
  findChild<QLabel*>(QString::number(kTransportText))->setText(transports);
  findChild<QLabel*>(QString::number(kQueueText))->setText(queues);
  // Only a completely read status gets this far, so the next failure is reported again.
  m_errorShown = false;
}

void CVelumoTestPropPage::OnLaunchTest() {
  // Reached from the button and from Enter in the number field. The mode is the one ShowTestMode
  // found last; it is not checked again here.
  if (m_sendsItself) {
    SendTestMessage();
    return;
  }
  // The test program is not ours; when it cannot be started nothing is shown.
  QProcess::startDetached(QString::fromStdString(Model().GetInstalledPath() + "/" + kTestProgram),
                          {});
}

void CVelumoTestPropPage::SendTestMessage() {
  if (!Model().send) return;
  const QString number = findChild<QLineEdit*>(QString::number(kTestNumber))->text().trimmed();
  if (number.isEmpty()) {
    platform::ui::ShowMessage(
        this, "Please enter the mobile phone number to send the test message to", kCaption);
    return;
  }
  try {
    if (!m_client) {
      m_client = std::make_unique<CVelumoClientCore>();
      m_client->SetCallTimeout(kWizardCallTimeoutMs);
    }
    // A second message takes the place of one still being followed, whose result is then no longer
    // shown.
    m_testJob = m_client->SendTextMessage(number.toStdString(), kTestText, 0, "", "");
    m_testNumber = number;
    ShowFooter("Test message to " + number + ": sending...");
  } catch (const platform::com::ComError& e) {
    // Ends the following of any earlier message too; otherwise its result would soon replace this
    // text in the footer.
    m_testJob = 0;
    ShowFooter("Test message to " + number +
               " not sent: " + QString::fromStdString(e.Description()));
  }
}

// A message sent since the pass began is left for the next pass.
void CVelumoTestPropPage::FollowTestMessage(const TestPagePass& pass) {
  // If a pass began with job 7 and the user sent job 8 meanwhile, 7 no longer matches and the
  // answer is ignored. The footer then goes on speaking of job 8.
  if (pass.job == 0 || pass.job != m_testJob) return;
  if (pass.jobUnread) {
    // One unreadable status ends the following. Later passes carry job 0, so this text is not
    // overwritten by them.
    m_testJob = 0;
    ShowFooter("Test message to " + m_testNumber +
               ": its status could not be read: " + QString::fromStdString(pass.jobError));
    return;
  }
  const QString outcome = Outcome(pass.jobStatus);
  if (outcome.isEmpty()) return;  // pending or being sent
  // The result stays in the footer until another message is sent or the page is entered again,
  // when ShowTestMode puts the plain footer back.
  m_testJob = 0;
  ShowFooter("Test message to " + m_testNumber + ": " + outcome + ". " + kSendFooter);
}

void CVelumoTestPropPage::OnPurgeQueues() {
  if (!platform::ui::AskYesNo(
          this, "Are you sure you want to purge Outgoing and Incoming message queues?", kCaption)) {
    return;
  }
  Guarded("CVelumoTestPropPage::OnPurgeQueues", [this] {
    // Uses the page's own connection, since a pass may be using the worker's at the same moment.
    // The counts and the button are not touched here; the next successful pass brings them up to
    // date.
    std::shared_ptr<engine::SMSEngineProxy> engine = m_connection.GetServer();
    if (!engine) return;
    // The outgoing queue goes first; if this check throws, the incoming queue is left as it was.
    CheckCall(engine->PurgeOutgoungMsgQueue());
    CheckCall(engine->PurgeIncomingMsgQueue());
  });
}
