#pragma once
// The Queuing page: messages kept in the engine's memory or in the shared database tables, the
// data source, user and password of that database, "1. Test Connection" and "2. Create Tables"
// (the five queue tables of the engine, dropped first). With database storage chosen the page
// cannot be left while the data source cannot be reached. OK and Apply write the two queue
// flags (always the same text), DSN, Password (protected) and Username, then ask the engine to
// reload.
//
// Threads: the user-interface thread only; the database calls block it for their time-outs.

#include <string>

#include "foundation/config/CConfigReg.h"
#include "platform/ui/PropertyPage.h"

class CVelumoPropSheet;

class CVelumoConfigPage : public platform::ui::PropertyPage {
 public:
  static constexpr int kIdMemory = 1103, kIdDatabase = 1104, kIdCaption = 1105, kIdDsn = 1004,
                       kIdUsername = 1005, kIdPassword = 1008, kIdTest = 1006, kIdCreate = 1007;

  CVelumoConfigPage();
  void SetPropSheet(CVelumoPropSheet* sheet) { m_sheet = sheet; }
  void BuildControls() override;
  void BuildPage() override;
  bool OnKillActive() override;
  bool OnApply() override;

  void OnStorageChange();
  void OnTestConnection();
  void OnCreateTables();
  // For tests: a prefix put before every created table's name.
  void SetTablePrefix(const std::string& prefix) { m_tablePrefix = prefix; }

 private:
  void TakeControls();

  CVelumoPropSheet* m_sheet = nullptr;
  std::string m_rootError;
  CConfigReg m_root{m_rootError};
  bool m_database = false;
  std::string m_dsn, m_username, m_password;
  std::string m_tablePrefix;
};
