/*
 * Edits kSlots transports, one table row each, and shows their live state. BuildControls makes the
 * rows; BuildPage lists the types, selects the stored values and starts the polling. Each poll
 * runs AskHandsets on a worker, which fills a HandsetPass without touching widgets, and
 * ShowHandsets then puts that result into the rows. Capability, validity and resource checks ask a
 * plug-in freshly created for the name in the combo box, so they judge the selection on screen and
 * not the saved one. Rows are indexed from 0, while the slot numbers passed between methods count
 * from 1.
 */
#include "console/CVelumoHandsetPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "client/CVelumoServerConnection.h"
#include "console/CDiallingRuleDlg.h"
#include "console/CVelumoPropSheet.h"
#include "console/CVelumoStatusPage.h"
#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "engine/client/SMSEngineProxy.h"
#include "engine/transports/CSMSTransports.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/WindowHandles.h"

namespace {

// The order is the combo box's index order, which LoadSlots sets and OnApply reads back as
// kOutOnly, kInOnly and kInAndOut; a change here must keep them in step.
const char* const kDirections[] = {"OUT Only", "IN Only", "IN & OUT"};

// Turns a failed COM result into an exception. The error info is taken at once, before another COM
// call can replace it; without any, the description is empty.
void Check(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  auto info = platform::com::TakeErrorInfo();
  ThrowCOMError(hr, info ? info->description : std::string());
}

void Box(QWidget* owner, const std::string& text) {
  platform::ui::ShowMessage(owner, text, kConsoleTitle);
}

// Level 0 to 4: that many of four bars filled.
QPixmap SignalPixmap(int level) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  for (int bar = 0; bar < 4; ++bar) {
    // Bars are 4, 8, 12 and 16 pixels high and start at x 0, 4, 8 and 12, standing on the bottom
    // edge. Level 2 fills bars 0 and 1 and leaves the other two grey.
    const int height = 4 + bar * 4;
    const QRect rect(bar * 4, 16 - height, 3, height);
    painter.fillRect(rect, bar < level ? QColor(0, 128, 0) : QColor(192, 192, 192));
  }
  return pixmap;
}

}  // namespace

// What one pass learnt of the eight slots, asked on the pass's worker.
struct HandsetPass {
  struct Slot {
    std::string text;
    int level = -1;  // the signal icon's level, -1 hidden
    // Carries an exception from the worker to ShowHandsets, which rethrows it where it can be
    // logged or shown.
    std::exception_ptr signalFailure;
  };
  std::array<Slot, CVelumoHandsetPage::kSlots> rows;
};

namespace {

// Runs on the worker, so it must not touch the page's widgets. One slot's failure is kept in its
// row and does not stop the others.
HandsetPass AskHandsets(CVelumoServerConnection& server) {
  HandsetPass pass;
  std::shared_ptr<engine::SMSEngineProxy> engine;
  // The engine is asked for once a pass; when that fails, each slot's signal query, which asks
  // for it again, fails the same way and is counted with the others.
  std::exception_ptr unreached;
  try {
    engine = server.GetServer();
  } catch (...) {
    unreached = std::current_exception();
  }
  bool refused = false;  // the engine serves only the groups velumo and velumoadm
  for (int i = 0; i < CVelumoHandsetPage::kSlots; ++i) {
    HandsetPass::Slot& row = pass.rows[i];
    const int slot = i + 1;
    if (unreached) {
      row.text = "Cannot connect to SMSEngine";
      row.signalFailure = unreached;
      continue;
    }
    // Without an engine, and without an exception either, the slot is merely disconnected: no
    // signal is asked for, available stays 0 and no failure is recorded.
    if (!engine) {
      row.text = "Disconnected";
    } else if (refused) {
      row.text = kStatusRefusedText;
    } else if (const auto status = engine->GetHandsetStatusMessage(slot, row.text); !status.Ok()) {
      // A refusal holds for the rest of the pass: if slot 1 is denied, slots 2 and up get the
      // refusal text without another call. Other errors affect this slot alone, and its signal is
      // still asked for.
      refused = status.hr == E_ACCESSDENIED;
      row.text = refused ? kStatusRefusedText : "Cannot connect to SMSEngine";
    }
    if (refused) continue;  // no signal to show, and no failure to log at every pass
    try {
      int32_t available = 0;
      int32_t percent = 0;
      if (engine) CheckCall(engine->GetHandsetSignalStrengthInformation(slot, available, percent));
      row.level = available != 0 ? CVelumoHandsetPage::SignalLevel(percent) : -1;
    } catch (...) {
      row.signalFailure = std::current_exception();
    }
  }
  return pass;
}

}  // namespace

CVelumoHandsetPage::CVelumoHandsetPage() : PropertyPage(QStringLiteral("Transports")) {}

void CVelumoHandsetPage::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  layout->addLayout(grid);
  const char* headers[] = {"", "SMS Transport", "Settings", "Direction", "Status"};
  for (int c = 0; c < 5; ++c)
    grid->addWidget(new QLabel(QString::fromUtf8(headers[c]), this), 0, c);
  for (int i = 0; i < kSlots; ++i) {
    Row& row = m_rows[i];
    const int slot = i + 1;
    row.used = new QCheckBox(QString::number(slot), this);
    row.used->setObjectName(QString::number(kIdUsed[i]));
    row.transport = new QComboBox(this);
    row.transport->setObjectName(QString::number(kIdTransport[i]));
    // The types are read on the page's first display, after the sheet took its size: the box
    // is as wide as a type name may be, not as the names found.
    row.transport->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row.transport->setMinimumContentsLength(kTransportNameChars);
    row.configure = new QPushButton(QStringLiteral("Configure"), this);
    row.configure->setObjectName(QString::number(kIdConfigure[i]));
    row.direction = new QComboBox(this);
    row.direction->setObjectName(QString::number(kIdDirection[i]));
    for (const char* direction : kDirections) row.direction->addItem(QString::fromUtf8(direction));
    row.status = new QLineEdit(this);
    row.status->setObjectName(QString::number(kIdStatus[i]));
    row.status->setReadOnly(true);
    row.status->setMinimumWidth(180);
    row.signal = new QLabel(this);
    row.signal->setObjectName(QString::number(kIdSignal[i]));
    row.signal->setFixedSize(kSignalIconWidth - 5, 16);
    // The icon's room is kept while it is hidden: the sheet takes its size once, and an icon
    // shown later was drawn over the end of the status box.
    QSizePolicy keepRoom = row.signal->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    row.signal->setSizePolicy(keepRoom);
    row.signal->hide();
    // Rows start disabled and OnSelectionChange enables them. BuildPage skips that call on a
    // read-only sheet, so there these three controls stay locked.
    row.used->setEnabled(false);
    row.transport->setEnabled(false);
    row.direction->setEnabled(false);
    auto* status = new QHBoxLayout();
    status->addWidget(row.status);
    status->addWidget(row.signal);
    grid->addWidget(row.used, slot, 0);
    grid->addWidget(row.transport, slot, 1);
    grid->addWidget(row.configure, slot, 2);
    grid->addWidget(row.direction, slot, 3);
    grid->addLayout(status, slot, 4);
    grid->setColumnStretch(4, 1);
    // The clicked and activated signals come from user actions only, so LoadSlots and
    // OnSelectionChange can set the controls without calling these handlers.
    connect(row.used, &QCheckBox::clicked, this, [this] { OnSelectionChange(); });
    connect(row.direction, &QComboBox::activated, this, [this] { OnSelectionChange(); });
    connect(row.transport, &QComboBox::activated, this, [this] { OnTransportChange(); });
    connect(row.configure, &QPushButton::clicked, this, [this, slot] { OnConfigure(slot); });
  }
  auto* rules = new QPushButton(QStringLiteral("International Dialling Rules..."), this);
  rules->setObjectName(QString::number(kIdDiallingRules));
  connect(rules, &QPushButton::clicked, this, [this] { OnDiallingRules(); });
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(rules);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();
}

void CVelumoHandsetPage::BuildPage() {
  m_transportsChanged = false;
  try {
    // The lists must be filled before LoadSlots, which looks for the stored type among the items.
    for (Row& row : m_rows) FillTransportList(row.transport);
    LoadSlots();
    if (!m_sheet->IsReadOnly()) OnSelectionChange();
  } catch (...) {
    // After a failure here neither the first poll nor the timer is started.
    ShowCurrentError("");
    return;
  }
  // Polls once at once, so the status does not wait a whole period. The timer does not exist yet
  // at this point, so ShowHandsets tests m_timer before using it.
  UpdateStatusDisplay();
  m_timer = new QTimer(this);
  connect(m_timer, &QTimer::timeout, this, [this] { UpdateStatusDisplay(); });
  m_timer->start(kTimerPeriodMs);
}

void CVelumoHandsetPage::FillTransportList(QComboBox* combo) {
  combo->clear();
  std::vector<std::string> names;
  m_sheet->GetConfiguration().GetTransportNames(names);
  for (const std::string& name : names) combo->addItem(QString::fromStdString(name));
}

void CVelumoHandsetPage::LoadSlots() {
  for (int i = 0; i < kSlots; ++i) {
    Row& row = m_rows[i];
    std::string error;
    CConfigVelumoTransport slot(error);
    try {
      slot.Load(i + 1);
    } catch (const platform::com::ComError& e) {
      // Nothing stored for the slot yet, and a reader may not create its key: an unused slot.
      if (!m_sheet->IsReadOnly() || e.Error() != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) throw;
    }
    // A slot with no stored transport counts as "Handset".
    const QString stored = slot.GetTransport().empty()
                               ? QStringLiteral("Handset")
                               : QString::fromStdString(slot.GetTransport());
    int found = -1;
    for (int item = 0; item < row.transport->count() && found < 0; ++item) {
      // The stored name need only be the beginning of an item's text, in either case: "hand" would
      // select "Handset". The first match wins; with none, index -1 leaves the box blank.
      if (row.transport->itemText(item).startsWith(stored, Qt::CaseInsensitive)) found = item;
    }
    row.transport->setCurrentIndex(found);
    row.used->setChecked(slot.IsEnabled());
    // Sending only is also what a slot with neither direction stored shows.
    int direction = kOutOnly;
    if (slot.IsOutgoing() && slot.IsIncoming()) {
      direction = kInAndOut;
    } else if (slot.IsIncoming()) {
      direction = kInOnly;
    }
    row.direction->setCurrentIndex(direction);
  }
}

plugins::ComPtr<plugins::ITransportPlugin> CVelumoHandsetPage::CreatePlugin(
    const std::string& name) {
  CSMSTransports factory(m_sheet->GetConfiguration());
  std::string reason;
  plugins::ComPtr<plugins::ITransportPlugin> plugin = factory.CreateTransport(name, reason);
  // A missing plug-in becomes an exception carrying the factory's reason, so callers can use the
  // result without a null test.
  if (!plugin) ThrowCOMError(E_POINTER, reason);
  return plugin;
}

// Takes a slot from 1 to kSlots. The device number is set before the plug-in is handed out, so
// that validation, resource usage and the settings dialog concern this slot.
plugins::ComPtr<plugins::ITransportPlugin> CVelumoHandsetPage::CreateSlotPlugin(int slot) {
  plugins::ComPtr<plugins::ITransportPlugin> plugin =
      CreatePlugin(m_rows[slot - 1].transport->currentText().toStdString());
  Check(plugin->put_DeviceNumber(slot));
  return plugin;
}

// Answers true when there is no name or the plug-in fails, so that a doubt does not take the
// receiving choices away. The optional known flag tells a real answer from that fallback.
bool CVelumoHandsetPage::SupportsIncoming(const std::string& name, bool* known) {
  if (known) *known = false;
  if (name.empty()) return true;
  try {
    plugins::VARIANT_BOOL incoming = plugins::VARIANT_FALSE;
    Check(CreatePlugin(name)->get_SupportsIncoming(&incoming));
    if (known) *known = true;
    return incoming != plugins::VARIANT_FALSE;
  } catch (...) {
    return true;
  }
}

void CVelumoHandsetPage::OnSelectionChange() {
  if (!m_sheet->IsReadOnly()) {
    for (Row& row : m_rows) {
      row.used->setEnabled(true);
      const bool ticked = row.used->isChecked();
      row.configure->setEnabled(ticked);
      row.transport->setEnabled(ticked);
      // A transport that cannot receive is forced to sending only, ticked or not. Each row's
      // question creates a plug-in, so this runs once per row at every change.
      if (!SupportsIncoming(row.transport->currentText().toStdString())) {
        row.direction->setEnabled(false);
        row.direction->setCurrentIndex(kOutOnly);
      } else {
        row.direction->setEnabled(ticked);
      }
    }
  }
  SetModified();
}

void CVelumoHandsetPage::OnTransportChange() {
  // Remembered until OnApply, where it decides whether the user is told to restart the engine.
  m_transportsChanged = true;
  OnSelectionChange();
}

void CVelumoHandsetPage::OnConfigure(int slot) {
  const std::string name = m_rows[slot - 1].transport->currentText().toStdString();
  if (!name.empty()) {
    try {
      plugins::ComPtr<plugins::ITransportPlugin> plugin = CreateSlotPlugin(slot);
      Check(plugin->ShowSettingsDialog(platform::ui::HandleOf(window())));
    } catch (...) {
      Box(this, "Unable to show setting dialog");
    }
  }
  // Reached whether the dialog succeeded, failed or was skipped for want of a name.
  m_sheet->RefreshSMSEngineConfiguration();
}

void CVelumoHandsetPage::OnDiallingRules() {
  CSystemConfiguration& configuration = m_sheet->GetConfiguration();
  CDiallingRuleDlg dialog(window());
  dialog.SetExpression(configuration.GetNumberProcessingExpr());
  if (dialog.exec() != QDialog::Accepted) return;
  try {
    // An accepted expression is saved right away, independent of the page's Apply, and the engine
    // is refreshed only if the save succeeded.
    configuration.SetNumberProcessingExpr(dialog.GetExpression());
    configuration.SaveNumberProcessingExpr();
  } catch (...) {
    ShowCurrentError("");
    return;
  }
  m_sheet->RefreshSMSEngineConfiguration();
}

int CVelumoHandsetPage::SignalLevel(int32_t percent) {
  // Rounds to the nearest step of 20 percent: 9 gives 19 / 20 = 0, 10 gives 1, 55 gives 65 / 20 =
  // 3. At 95 the sum gives 5, which is cut to 4; negative input ends at 0.
  const int level = (percent + 10) / 20;
  return level < 0 ? 0 : (level > 4 ? 4 : level);
}

int CVelumoHandsetPage::ShownSignalLevel(int slot) const {
  const Row& row = m_rows[slot - 1];
  // The test is isHidden and not isVisible, because a shown icon on a page that is itself not on
  // display is not visible but still counts. Before BuildControls there is no icon, and the answer
  // is -1.
  return row.signal && !row.signal->isHidden() ? row.level : -1;
}

void CVelumoHandsetPage::SetSignal(Row& row, int level) {
  if (level < 0) {
    row.signal->hide();
  } else {
    // The picture is redrawn only when the level differs from the last one, so row.level must be
    // updated after this comparison.
    if (level != row.level) row.signal->setPixmap(SignalPixmap(level));
    row.signal->show();
  }
  row.level = level;
}

void CVelumoHandsetPage::UpdateStatusDisplay() {
  // Polling has its own connection, made at the first call and kept for later ones, with a time
  // limit on its calls. The worker's copy of the shared pointer keeps it alive during a pass.
  if (!m_pollServer) {
    m_pollServer = std::make_shared<CVelumoServerConnection>();
    m_pollServer->SetCallTimeout(CVelumoPropSheet::kCallTimeoutMs);
  }
  std::shared_ptr<CVelumoServerConnection> server = m_pollServer;
  m_poll.Start<HandsetPass>([server] { return AskHandsets(*server); },
                            [this](const HandsetPass& pass) { ShowHandsets(pass); });
}

void CVelumoHandsetPage::ShowHandsets(const HandsetPass& pass) {
  const std::string function = "CVelumoHandsetPage::UpdateStatusDisplay(UpdateSignalStrength)";
  bool failed = false;
  for (int i = 0; i < kSlots; ++i) {
    Row& row = m_rows[i];
    const HandsetPass::Slot& slot = pass.rows[i];
    row.status->setText(QString::fromStdString(slot.text));
    try {
      // A signal that could not be read is not shown as it was.
      SetSignal(row, slot.signalFailure ? -1 : slot.level);
      if (slot.signalFailure) std::rethrow_exception(slot.signalFailure);
    } catch (const platform::com::ComError& e) {
      failed = true;
      // If all slots fail in the first pass, slots 1 and 2 are logged, slot 3 writes the
      // suppression notice, and from slot 4 on the count goes to 4 and back to 3, so later
      // failures stay silent.
      if (++m_signalFailures <= 2) {
        WriteToEventLogCOMException(e, function);
      } else if (m_signalFailures == 3) {
        WriteToEventLogRepeatedErrorsSuppressed(function);
      } else {
        m_signalFailures = 3;
      }
    } catch (...) {
      // The box's own event loop must not run the timer into it again.
      if (m_timer) m_timer->stop();
      ShowCurrentError("");
      if (m_timer) m_timer->start(kTimerPeriodMs);
      // The remaining slots keep their old text and icon until the next pass.
      return;
    }
  }
  // The count goes on from pass to pass, so that a failure that lasts (a server or bus that is
  // gone) is said once; a pass in which every slot answered ends it.
  if (!failed) {
    if (m_signalFailures > 2) WriteToEventLogLoggingReenabled(function);
    m_signalFailures = 0;
  }
}

bool CVelumoHandsetPage::ValidateTransportSettings() {
  std::string list;
  for (int slot = 1; slot <= kSlots; ++slot) {
    if (!m_rows[slot - 1].used->isChecked()) continue;
    try {
      plugins::VARIANT_BOOL valid = plugins::VARIANT_FALSE;
      Check(CreateSlotPlugin(slot)->ValidateConfiguration(&valid));
      // Collects every invalid slot before complaining, so slots 2 and 5 are reported together as
      // "2, 5". A plug-in that throws gets its own message and is not added to the list.
      if (valid == plugins::VARIANT_FALSE)
        list += (list.empty() ? "" : ", ") + std::to_string(slot);
    } catch (...) {
      Box(this, "Error occured enumerating resources");
    }
  }
  if (list.empty()) return true;
  Box(this, "The settings of the following transports are invalid:\n\nTransports - " + list +
                "\n\nPlease correct settings by clicking the Configure button");
  return false;
}

bool CVelumoHandsetPage::CheckResourceConflicts() {
  // Slots that are unticked or could not be asked keep an empty type, which the comparison below
  // skips.
  std::array<std::string, kSlots> types{};
  std::array<std::string, kSlots> names{};
  for (int slot = 1; slot <= kSlots; ++slot) {
    if (!m_rows[slot - 1].used->isChecked()) continue;
    try {
      std::string type;
      std::string name;
      Check(CreateSlotPlugin(slot)->GetResourceUsage(&type, &name));
      types[slot - 1] = type;
      names[slot - 1] = name;
    } catch (...) {
      Box(this, "Error occured enumerating resources");
    }
  }
  for (int i = 0; i < kSlots; ++i) {
    for (int j = i + 1; j < kSlots; ++j) {
      // Both type and name must agree: two slots using the same type under different names do not
      // clash. Starting j after i compares each pair once, and the first clash ends the check.
      if (!types[i].empty() && types[i] == types[j] && names[i] == names[j]) {
        Box(this, "The same " + types[i] + " is assigned to more than one Transport");
        return false;
      }
    }
  }
  return true;
}

bool CVelumoHandsetPage::OnKillActive() {
  if (m_sheet->IsReadOnly()) return true;
  try {
    // Conflicts are looked for only once every ticked slot has passed validation.
    return ValidateTransportSettings() && CheckResourceConflicts();
  } catch (...) {
    ShowCurrentError("");
    return true;
  }
}

bool CVelumoHandsetPage::OnApply() {
  try {
    if (!m_sheet->IsReadOnly()) {
      for (int slot = 1; slot <= kSlots; ++slot) {
        const Row& row = m_rows[slot - 1];
        std::string error;
        CConfigVelumoTransport values(error);
        // Loaded before being changed and saved, so that stored settings of the slot that this
        // page does not show are kept.
        values.Load(slot);
        const std::string name = row.transport->currentText().toStdString();
        values.SetTransport(name);
        values.SetEnabled(row.used->isChecked());
        const int direction = row.direction->currentIndex();
        // With nothing selected the index is -1 and the stored directions stay. Otherwise kInOnly
        // clears sending, kOutOnly clears receiving, and kInAndOut sets both.
        if (direction >= 0) {
          values.SetOutgoing(direction != kInOnly);
          values.SetIncoming(direction != kOutOnly);
        }
        // Whatever the combo says, a transport that cannot receive is saved as sending only.
        if (!SupportsIncoming(name)) {
          values.SetOutgoing(true);
          values.SetIncoming(false);
        }
        values.Save(slot);
      }
      // Once for all slots, after the last one is saved, so the engine is not refreshed on a
      // half-written set.
      m_sheet->RefreshSMSEngineConfiguration();
    }
    // The flag is cleared only when the message has been shown, so a change applied while the
    // engine is inactive is still announced at a later Apply that finds it active.
    if (m_sheet->GetStatusPage().IsEngineActive() && m_transportsChanged) {
      Box(this,
          "Changes to selected Transports do not take effect until the Velumo Engine has "
          "been stopped and re-started");
      m_transportsChanged = false;
    }
  } catch (...) {
    ShowCurrentError("");
  }
  return true;
}
