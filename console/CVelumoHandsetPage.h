#pragma once
// The Transports page: the eight handset slots, each with its used box, transport type,
// direction, the plug-in's settings dialog ("Configure") and the live status and signal level;
// and the "International Dialling Rules..." button.
//
// Plug-ins are created through the transport factory for one operation each. Leaving the page
// asks every ticked slot's plug-in whether its settings are valid and which device it claims
// (two slots on the same device keep the page); OK and Apply write the slots and ask the engine
// to reload. A transport whose plug-in cannot receive is never saved as receiving.
//
// Threads: the user-interface thread only. The status pass asks the engine from a worker
// (BackgroundPoll) on a server connection of the page's own and shows the answer when it comes.

#include <array>
#include <string>

#include <memory>

#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/PropertyPage.h"
#include "plugins/common/ComPtr.h"
#include "plugins/common/ITransportPlugin.h"

class CVelumoPropSheet;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class CVelumoServerConnection;
struct HandsetPass;

class CVelumoHandsetPage : public platform::ui::PropertyPage {
 public:
  static constexpr int kSlots = 8;
  static constexpr int kIdUsed[kSlots] = {1011, 1014, 1020, 1023, 1026, 1029, 1032, 1035};
  static constexpr int kIdTransport[kSlots] = {1065, 1066, 1067, 1068, 1069, 1070, 1071, 1072};
  static constexpr int kIdConfigure[kSlots] = {1073, 1074, 1075, 1076, 1077, 1078, 1079, 1080};
  static constexpr int kIdDirection[kSlots] = {1010, 1013, 1019, 1022, 1025, 1028, 1031, 1034};
  static constexpr int kIdStatus[kSlots] = {1016, 1017, 1036, 1037, 1038, 1039, 1040, 1041};
  static constexpr int kIdSignal[kSlots] = {1139, 1140, 1141, 1142, 1143, 1144, 1145, 1146};
  static constexpr int kIdDiallingRules = 1129;
  enum Direction { kOutOnly = 0, kInOnly = 1, kInAndOut = 2 };
  static constexpr int kTimerPeriodMs = 1000;
  static constexpr int kSignalIconWidth = 21;
  // The transport type boxes' width in characters: a type name that long shows whole.
  static constexpr int kTransportNameChars = 12;

  CVelumoHandsetPage();
  void SetPropSheet(CVelumoPropSheet* sheet) { m_sheet = sheet; }
  void BuildControls() override;
  void BuildPage() override;
  bool OnKillActive() override;
  bool OnApply() override;

  void OnSelectionChange();
  void OnTransportChange();
  void OnConfigure(int slot);
  void OnDiallingRules();
  // Starts a status pass unless one is in flight; returns at once.
  void UpdateStatusDisplay();
  bool IsPolling() const { return m_poll.InFlight(); }
  bool ValidateTransportSettings();
  bool CheckResourceConflicts();

  // The signal-level icon (0-4) of a percentage.
  static int SignalLevel(int32_t percent);
  // The level shown by slot n's icon, -1 while it is hidden.
  int ShownSignalLevel(int slot) const;

 private:
  struct Row {
    QCheckBox* used = nullptr;
    QComboBox* transport = nullptr;
    QPushButton* configure = nullptr;
    QComboBox* direction = nullptr;
    QLineEdit* status = nullptr;
    QLabel* signal = nullptr;
    int level = -1;
  };
  void FillTransportList(QComboBox* combo);
  void LoadSlots();
  // The plug-in of a transport name, identified as a caller; throws a COM error when it
  // cannot be made (E_POINTER).
  plugins::ComPtr<plugins::ITransportPlugin> CreatePlugin(const std::string& name);
  // The plug-in of slot n's transport with the slot's device number set.
  plugins::ComPtr<plugins::ITransportPlugin> CreateSlotPlugin(int slot);
  // Whether the named transport can receive; true when nothing can be learnt.
  bool SupportsIncoming(const std::string& name, bool* known = nullptr);
  void SetSignal(Row& row, int level);
  void ShowHandsets(const HandsetPass& pass);

  CVelumoPropSheet* m_sheet = nullptr;
  std::array<Row, kSlots> m_rows{};
  bool m_transportsChanged = false;
  QTimer* m_timer = nullptr;
  // Failed signal queries in a row, over passes: 2 are reported, the third suppresses the rest
  // until a pass in which every slot answered.
  int m_signalFailures = 0;
  // Used by one pass at a time, on the pass's worker.
  std::shared_ptr<CVelumoServerConnection> m_pollServer;
  platform::ui::BackgroundPoll m_poll;
};
