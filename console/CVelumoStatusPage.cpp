/*
 * Fills the page from the answers of the SMS engine's server and carries out the user's commands
 * to it. UpdateStatus runs AskStatus on a worker, which touches no widget and packs what it learns
 * into a StatusPass; ShowPass takes that pass, sets the buttons and the text members, and
 * ShowTexts copies the texts to the labels. Start, stop and purge go through the sheet's own
 * server connection instead and wait for the call. What passes hand on to each other is the pause
 * of the count queries, the error-shown flag and the request for another pass. The sheet must be
 * set before a pass is shown.
 */
#include "console/CVelumoStatusPage.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "client/CVelumoServerConnection.h"
#include "console/CSystemMonitorDlg.h"
#include "console/CVelumoPropSheet.h"
#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::FindControl;

namespace {

// What one engine state means for the page. The start and stop flags say only what the state
// permits; ShowPass also requires a sheet that is not read-only. IsEngineActive answers the active
// flag of the last state shown.
struct StateRow {
  int icon;
  const char* text;
  bool start, stop, active;
};

// Both changing states offer no button, but Starting counts as active and Stopping does not.
// Failure counts as active and offers Stop alone, so it is left through Stop and not by a second
// Start.
StateRow RowOf(EnumEngineStatus state) {
  using P = CVelumoStatusPage;
  switch (state) {
    case esUninitialised:
      return {P::kIconIdle, "Not Initialised", true, false, false};
    case esStarting:
      return {P::kIconIdle, "Starting", false, false, true};
    case esRunning:
      return {P::kIconRunning, "Running", false, true, true};
    case esStopping:
      return {P::kIconIdle, "Stopping", false, false, false};
    case esStopped:
      return {P::kIconStopped, "Stopped", true, false, false};
    case esFailure:
      return {P::kIconStopped, "Failure", false, true, true};
  }
  // A value that none of the cases names ends here, with Start on offer. A new state needs a case
  // of its own above.
  return {P::kIconStopped, "Could not obtain status", true, false, false};
}

}  // namespace

// What one pass learnt, asked on the pass's worker.
struct StatusPass {
  bool reached = false;  // the state query answered
  // The engine refused this user (outside the groups velumo and velumoadm): its text, and
  // whether the service runs, which everyone may read.
  std::string refusal;
  bool serviceRunning = false;
  // Holds the engine's answer only when reached is true; until then it is just the initial value.
  EnumEngineStatus state = esStopped;
  // False with reached true and no failure means that the state came but there was no engine
  // object to ask for more.
  bool engine = false;
  std::string message;
  // True only when both counts were read in this pass; one count alone is not shown.
  bool countsRead = false;
  int32_t outgoing = 0;
  int32_t incoming = 0;
  std::exception_ptr failure;  // the state query's, or after it the message's or connection's
};

namespace {

// The refusal's text when the failure is the engine's E_ACCESSDENIED; empty otherwise.
std::string RefusalText(const std::exception_ptr& failure) {
  try {
    // The failure must not be null: rethrowing a null exception_ptr is undefined. AskStatus passes
    // the one it has just caught.
    std::rethrow_exception(failure);
  } catch (const platform::com::ComError& e) {
    // An empty result means "no refusal" to the callers, so an access-denied error without a
    // description gets a text of its own.
    if (e.Error() == E_ACCESSDENIED) return e.Description().empty() ? "Access denied" : e.Description();
  } catch (...) {
  }
  return std::string();
}

// Runs on the worker and turns exceptions of the server calls into fields of the pass. The state
// is asked first: without it nothing else is asked, except whether the service runs when the user
// was refused.
StatusPass AskStatus(CVelumoServerConnection& server, bool askCounts) {
  StatusPass pass;
  try {
    pass.state = server.GetStatus();
    pass.reached = true;
  } catch (...) {
    pass.failure = std::current_exception();
    pass.refusal = RefusalText(pass.failure);
    if (!pass.refusal.empty()) {
      // This second question may fail too. Then serviceRunning stays false and the page shows
      // "Stopped" beside the refusal.
      try {
        pass.serviceRunning = server.IsServiceRunning();
      } catch (...) {
      }
    }
    return pass;
  }
  try {
    std::shared_ptr<engine::SMSEngineProxy> engine = server.GetServer();
    if (!engine) return pass;
    pass.engine = true;
    // A bad status is thrown here and caught below, where reached is already true, so the page
    // still shows the state next to the error.
    CheckCall(engine->GetErrorMessage(pass.message));
    if (askCounts) {
      // A failing count is no error to show: the page stops asking for a while.
      pass.countsRead = engine->NumberOfQueuedOutgoingMsgs(pass.outgoing).Ok() &&
                        engine->NumberOfQueuedIncomingMsgs(pass.incoming).Ok();
    }
  } catch (...) {
    // The counts are not asked once the message has failed, as the exception skips them.
    pass.failure = std::current_exception();
  }
  return pass;
}

// The wait cursor for the length of a blocking call.
struct WaitCursor {
  // Qt stacks override cursors, so each one set needs one restore. The destructor gives it back on
  // an exception as well.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

CVelumoStatusPage::CVelumoStatusPage() : PropertyPage(QStringLiteral("Status")) {}

void CVelumoStatusPage::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto label = [this](int id) {
    // The numeric id becomes the object name, which is how the other methods find the control
    // again through FindControl. A control without it could not be updated later.
    auto* l = new QLabel(this);
    l->setObjectName(QString::number(id));
    return l;
  };
  auto button = [this](int id, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::number(id));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // Start or a purge by accident.
    b->setAutoDefault(false);
    return b;
  };

  auto* engine = new QGroupBox(QStringLiteral("SMS Engine Status"), this);
  auto* grid = new QGridLayout(engine);
  grid->addWidget(label(kIdStateIcon), 0, 0);
  QLabel* state = label(kIdStateText);
  state->setMinimumWidth(200);
  grid->addWidget(state, 0, 1);
  grid->addWidget(button(kIdStart, "Start"), 0, 2);
  grid->addWidget(button(kIdStop, "Stop"), 0, 3);
  QLabel* warning = label(kIdWarningIcon);
  warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
  warning->hide();
  grid->addWidget(warning, 1, 0, Qt::AlignTop);
  QLabel* message = label(kIdMessageText);
  message->setWordWrap(true);
  message->setMinimumHeight(40);
  message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(message, 1, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  layout->addWidget(engine);

  auto* queues = new QGroupBox(QStringLiteral("Queue Status"), this);
  auto* qgrid = new QGridLayout(queues);
  qgrid->addWidget(new QLabel(QStringLiteral("Queued Outgoing Message(s):"), this), 0, 0);
  qgrid->addWidget(label(kIdOutgoingCount), 0, 1);
  qgrid->addWidget(button(kIdPurgeOutgoing, "Purge Queue"), 0, 2);
  qgrid->addWidget(new QLabel(QStringLiteral("Queued Incoming Message(s):"), this), 1, 0);
  qgrid->addWidget(label(kIdIncomingCount), 1, 1);
  qgrid->addWidget(button(kIdPurgeIncoming, "Purge Queue"), 1, 2);
  qgrid->setColumnStretch(1, 1);
  layout->addWidget(queues);

  auto* bottom = new QHBoxLayout();
  QPushButton* monitoring = button(kIdSystemMonitoring, "System Monitoring...");
  // The flag may have been set before the controls existed; ShowSystemMonitoringButton only stores
  // it in that case.
  monitoring->setVisible(m_showMonitoring);
  bottom->addWidget(monitoring);
  bottom->addStretch();
  layout->addLayout(bottom);
  layout->addStretch();

  // Nothing may be purged until a pass has read a count other than zero.
  FindControl<QPushButton>(this, kIdPurgeOutgoing)->setEnabled(false);
  FindControl<QPushButton>(this, kIdPurgeIncoming)->setEnabled(false);
  connect(FindControl<QPushButton>(this, kIdStart), &QPushButton::clicked, this,
          [this] { OnStart(); });
  connect(FindControl<QPushButton>(this, kIdStop), &QPushButton::clicked, this,
          [this] { OnStop(); });
  connect(FindControl<QPushButton>(this, kIdPurgeOutgoing), &QPushButton::clicked, this,
          [this] { OnPurgeOutgoing(); });
  connect(FindControl<QPushButton>(this, kIdPurgeIncoming), &QPushButton::clicked, this,
          [this] { OnPurgeIncoming(); });
  connect(monitoring, &QPushButton::clicked, this, [this] { OnSystemMonitoring(); });
}

void CVelumoStatusPage::BuildPage() {
  // The first pass is asked for at once, as the timer would bring it only after a full period.
  UpdateStatus();
  m_timer = new QTimer(this);
  m_timer->setInterval(kTimerPeriodMs);
  connect(m_timer, &QTimer::timeout, this, [this] { UpdateStatus(); });
  m_timer->start();
}

void CVelumoStatusPage::SetStateIcon(int icon) {
  auto* label = FindControl<QLabel>(this, kIdStateIcon);
  // The id is kept as a property because the standard pixmaps do not tell which state they were
  // set for.
  label->setProperty("icon", icon);
  const QStyle::StandardPixmap pixmap = icon == kIconRunning   ? QStyle::SP_DialogApplyButton
                                        : icon == kIconStopped ? QStyle::SP_DialogCancelButton
                                                               : QStyle::SP_BrowserReload;
  label->setPixmap(style()->standardIcon(pixmap).pixmap(24, 24));
}

void CVelumoStatusPage::UpdateStatus() {
  if (!IsBuilt()) return;
  // Made on the first pass and kept for later ones. The timeout bounds how long a silent server
  // can hold a pass and so delay the next.
  if (!m_pollServer) {
    m_pollServer = std::make_shared<CVelumoServerConnection>();
    m_pollServer->SetCallTimeout(CVelumoPropSheet::kCallTimeoutMs);
  }
  // The worker's lambda holds its own reference, so the connection outlives a page that is closed
  // during the pass. The skip counter is likewise read here, on the window's thread, and handed
  // over by value.
  std::shared_ptr<CVelumoServerConnection> server = m_pollServer;
  const bool askCounts = m_countSkip == 0;
  const bool started =
      m_poll.Start<StatusPass>([server, askCounts] { return AskStatus(*server, askCounts); },
                               [this](const StatusPass& pass) { ShowPass(pass); });
  // Start refuses while a pass is in flight. However often that happens, the flag brings just one
  // further pass, begun at the end of ShowPass.
  if (!started) m_passAgain = true;
}

void CVelumoStatusPage::ShowPass(const StatusPass& pass) {
  const bool mayControl = !m_sheet->IsReadOnly();
  auto* start = FindControl<QPushButton>(this, kIdStart);
  auto* stop = FindControl<QPushButton>(this, kIdStop);
  auto* purgeOut = FindControl<QPushButton>(this, kIdPurgeOutgoing);
  auto* purgeIn = FindControl<QPushButton>(this, kIdPurgeIncoming);

  // The message belongs to one pass; left in place, an old warning would stay beside a newer
  // state.
  m_messageText.clear();
  if (!pass.reached && !pass.refusal.empty()) {
    // A caller outside the groups sees what everyone may read, the service's state, and the
    // refusal, which names the group to join, in the page: no box at every pass.
    SetStateIcon(pass.serviceRunning ? kIconRunning : kIconStopped);
    m_stateText = pass.serviceRunning ? QStringLiteral("Service running") : QStringLiteral("Stopped");
    m_messageText = QString::fromStdString(pass.refusal);
    m_outgoingText = m_incomingText = QStringLiteral("-");
    start->setEnabled(false);
    stop->setEnabled(false);
    purgeOut->setEnabled(false);
    purgeIn->setEnabled(false);
    m_engineActive = false;
  } else if (!pass.reached) {
    m_stateText = QStringLiteral("Cannot connect to SMSEngine");
    start->setEnabled(false);
    stop->setEnabled(false);
  } else {
    const StateRow row = RowOf(pass.state);
    SetStateIcon(row.icon);
    m_stateText = QString::fromUtf8(row.text);
    start->setEnabled(row.start && mayControl);
    stop->setEnabled(row.stop && mayControl);
    m_engineActive = row.active;
    // Dashes stand for counts that were not read in this pass, so a stale number is not taken for
    // the present one.
    m_outgoingText = m_incomingText = QStringLiteral("-");
    if (pass.failure) {
      if (!m_errorShown) {
        // Set before the box opens, so that a pass shown while the box is up opens no second one.
        m_errorShown = true;
        ShowErrorMessageBox(ErrorBoxMessage(pass.failure), "");
      }
    } else {
      m_messageText = QString::fromStdString(pass.message);
      if (!pass.engine) {
        purgeOut->setEnabled(false);
        purgeIn->setEnabled(false);
      } else if (m_countSkip > 0) {
        // Counts down only in passes that succeed and have an engine. After a failed count it goes
        // from 30 to 0 over thirty such passes, about half a minute at one a second, and the next
        // pass asks again.
        --m_countSkip;
        purgeOut->setEnabled(false);
        purgeIn->setEnabled(false);
      } else if (pass.countsRead) {
        m_outgoingText = QString::number(pass.outgoing);
        m_incomingText = QString::number(pass.incoming);
        purgeOut->setEnabled(pass.outgoing != 0 && mayControl);
        purgeIn->setEnabled(pass.incoming != 0 && mayControl);
      } else {
        m_countSkip = kCountSkipPasses;
        purgeOut->setEnabled(false);
        purgeIn->setEnabled(false);
      }
      // A failing count does not keep the flag set: the pass still counts as a success, and the
      // next real failure gets its box.
      m_errorShown = false;
    }
  }
  ShowTexts();
  if (m_passAgain) {
    // Cleared before the call, because UpdateStatus may set it again.
    m_passAgain = false;
    UpdateStatus();
  }
}

void CVelumoStatusPage::ShowTexts() {
  FindControl<QLabel>(this, kIdWarningIcon)->setVisible(!m_messageText.isEmpty());
  FindControl<QLabel>(this, kIdStateText)->setText(m_stateText);
  FindControl<QLabel>(this, kIdMessageText)->setText(m_messageText);
  FindControl<QLabel>(this, kIdOutgoingCount)->setText(m_outgoingText);
  FindControl<QLabel>(this, kIdIncomingCount)->setText(m_incomingText);
}

void CVelumoStatusPage::ShowSystemMonitoringButton(bool show) {
  m_showMonitoring = show;
  if (auto* button = FindControl<QPushButton>(this, kIdSystemMonitoring)) button->setVisible(show);
}

void CVelumoStatusPage::OnStart() {
  // Settings still pending in the sheet are applied before the start. This comes before the wait
  // cursor, so a box opened by it shows the normal cursor.
  m_sheet->PressApply();
  WaitCursor cursor;
  try {
    m_sheet->GetServerConnection().StartServer();
    // Asks for the new state now instead of at the next tick.
    UpdateStatus();
  } catch (...) {
    ShowCurrentError("");
  }
}

void CVelumoStatusPage::OnStop() {
  WaitCursor cursor;
  try {
    m_sheet->GetServerConnection().StopServer();
    UpdateStatus();
  } catch (...) {
    ShowCurrentError("");
  }
}

void CVelumoStatusPage::Purge(bool outgoing) {
  const std::string question = std::string("Are you sure you want to purge ") +
                               (outgoing ? "Outgoing" : "Incoming") + " message queue?";
  // The only way on is a yes; a purge takes the whole queue of that direction.
  if (!platform::ui::AskYesNo(this, question, kConsoleTitle)) return;
  try {
    std::shared_ptr<engine::SMSEngineProxy> engine = m_sheet->GetServerConnection().GetServer();
    if (!engine) return;
    // A refused purge comes back as a status and is thrown, so it reaches the same error box as a
    // failed connection. The new count shows with a later pass.
    CheckCall(outgoing ? engine->PurgeOutgoungMsgQueue() : engine->PurgeIncomingMsgQueue());
  } catch (...) {
    ShowCurrentError("");
  }
}

void CVelumoStatusPage::OnPurgeOutgoing() { Purge(true); }
void CVelumoStatusPage::OnPurgeIncoming() { Purge(false); }

void CVelumoStatusPage::OnSystemMonitoring() {
  CSystemMonitorDlg dialog(this, m_sheet->GetEmailGateway());
  if (dialog.exec() == QDialog::Accepted) {
    // Only OK has changed something to reread, and it may concern either service, so both are
    // told.
    m_sheet->RefreshSMSEngineConfiguration();
    m_sheet->RefreshEmailGatewayConfiguration();
  }
}
