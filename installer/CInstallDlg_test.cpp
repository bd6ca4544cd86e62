/*
 * Runs the installer actions against a real SQLite ODBC driver, real files and small shell scripts
 * in place of the service programs. A global environment makes one private root folder and points
 * the ODBC and Velumo variables into it before any test; the fixture then gives a test its own
 * folder, an emptied odbc.ini and settings that collect progress and message boxes. Outcomes are
 * read back from the install log, the scripts' recorded calls, the database files and the odbcinst
 * tool. The ODBC configuration and the registry store are shared, so a test must set up or clear
 * what it relies on there.
 */
#include "installer/CInstallDlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/db/DatabaseSchema.h"
#include "installer/InstallActions.h"
#include "installer/OdbcInstaller.h"
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"
#include "platform/registry/Registry.h"
#include "tools/testbus/ChildProcess.h"
#include "version/ProductVersion.h"

namespace fs = std::filesystem;
using installer::InstallSettings;

namespace {

// A file that does not exist gives an empty list, which is how Calls() shows that no program ran.
std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The install log's texts without their "DD/MM/YY HH:MM:SS - " prefix; the start line's time
// is cut after " at ".
std::vector<std::string> LogTexts(const fs::path& file) {
  std::vector<std::string> texts;
  for (std::string line : Lines(file)) {
    EXPECT_GE(line.size(), 20u);
    EXPECT_EQ(line.substr(17, 3), " - ") << line;
    // Date, blank and time take 8 + 1 + 8 = 17 characters and " - " three more, so the text starts
    // at 20.
    line = line.substr(20);
    // The 4 keeps " at " itself, so the expected start lines end with that blank.
    if (line.rfind("Install DLL started", 0) == 0) line = line.substr(0, line.find(" at ") + 4);
    texts.push_back(line);
  }
  return texts;
}

// Names come back in SQLite's byte order, the same order std::sort gives the expected list.
std::vector<std::string> TableNames(const std::string& dsn) {
  platform::db::Connection connection;
  EXPECT_EQ(connection.Open(dsn, "", ""), S_OK);
  std::unique_ptr<platform::db::Recordset> rows;
  EXPECT_EQ(connection.Execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
                               {}, nullptr, &rows),
            S_OK);
  std::vector<std::string> names;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) names.push_back(*rows->Field("name")->ToText());
  return names;
}

// The driver's library as the system's odbcinst.ini names it, read by another process.
std::string SystemDriverLibrary(const std::string& name) {
  // The variable is set for this one command, so it reads the system's drivers whatever this
  // process has in its own environment.
  std::string command = "ODBCSYSINI=/etc odbcinst -q -d -n '" + name + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string library;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    // Cuts off "Driver=" (7 characters) and the line end. For "Driver=/a.so\n" the last kept index
    // is 11, and 11 - 6 = 5 is the length of "/a.so".
    if (text.rfind("Driver=", 0) == 0) library = text.substr(7, text.find_last_not_of("\r\n") - 6);
  }
  pclose(pipe);
  return library;
}

// Whether the private configuration has the system data source, as another process reads it
// (the installer functions cache what they read within a process).
bool DataSourceExists(const std::string& name) {
  // The pipe's exit status is grep's: 0 only when odbcinst printed a line starting with "Driver=".
  // Its complaint about an unknown name is thrown away.
  const std::string command = "odbcinst -q -s -n '" + name + "' 2>/dev/null | grep -q '^Driver='";
  return std::system(command.c_str()) == 0;
}

// A private ODBC configuration, registry store and folders for the whole test program.
class InstallerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The installer keeps the first configuration folder it sees: set it before any call.
    char pattern[] = "/tmp/velumo-installer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    const std::string sqliteDriver = SystemDriverLibrary("SQLite3");
    // A fatal failure in a global environment keeps GoogleTest from running the tests, which would
    // all need this driver.
    ASSERT_FALSE(sqliteDriver.empty()) << "the SQLite ODBC driver is not registered";
    fs::create_directories(root / "odbc");
    // The unnamed streams create empty files and close them at once.
    std::ofstream(root / "odbc" / "odbcinst.ini");
    std::ofstream(root / "odbc" / "user-odbc.ini");
    // Child processes inherit these variables, so odbcinst and velumo-install see the same private
    // configuration as the calls made in this process.
    setenv("ODBCSYSINI", (root / "odbc").c_str(), 1);
    setenv("ODBCINI", (root / "odbc" / "user-odbc.ini").c_str(), 1);
    setenv("VELUMO_HOME", (root / "home").c_str(), 1);
    // The private odbcinst.ini hides the system's drivers, so SQLite3 has to be registered again,
    // with the library found above.
    ASSERT_TRUE(installer::InstallOdbcDriver("SQLite3", sqliteDriver, {{"Threading", "0"}}));
  }
  void TearDown() override { fs::remove_all(root); }
  // Static, because GoogleTest owns the environment object and the tests need the path without it.
  static inline fs::path root;
};
// The constant exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest deletes the object.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new InstallerEnvironment);

class InstallActions : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path& root = InstallerEnvironment::root;
    m_dir = root / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_dir / "bin");
    // Truncating drops what an earlier test wrote and also brings the file back after a test that
    // removed it.
    std::ofstream(root / "odbc" / "odbc.ini", std::ios::trunc);  // no data sources yet
    m_settings.databaseFolder = (m_dir / "database").string();
    m_settings.logPath = (m_dir / "InstallLog.txt").string();
    m_settings.accessGroup = "root";
    m_settings.progress = &m_progress;
    // Caption and text are joined by "|", so a box without a caption is recorded as "|text".
    m_settings.messageBox = [this](const std::string& caption, const std::string& text) {
      m_boxes.push_back(caption + "|" + text);
    };
  }

  // A service program that takes its time to unregister and then records its call.
  void AddProgram(const std::string& name) {
    // The sleep makes waiting visible: a run that returned early would find the calls file without
    // this program's line. A call is recorded as the script's base name and its arguments, such as
    // "VelumoServer /UnregServer". The unnamed stream is closed before the rights are set, since
    // Linux refuses to execute a file still open for writing.
    const fs::path path = m_dir / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\nsleep 0.2\necho \"$(basename \"$0\") $*\" >> '"
                        << (m_dir / "calls").string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  void AddAllPrograms() {
    for (const char* name : {"VelumoServer", "VelumoEmail", "VelumoCoreServices"}) AddProgram(name);
  }
  // InstInstall and InstPrepare are given the folder; UninstInitialize has no such argument, so a
  // test that wants programs unregistered stores it here. The value outlives the test in the
  // shared registry store.
  void SetInstalledPath(const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(platform::registry::CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo",
                                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::registry::SetValue(key, "InstalledPath", value), ERROR_SUCCESS);
    platform::registry::CloseKey(key);
  }
  std::string Bin() const { return (m_dir / "bin").string(); }
  std::string Db(const char* file) const { return (m_dir / "database" / file).string(); }
  std::vector<std::string> Calls() const { return Lines(m_dir / "calls"); }

  fs::path m_dir;
  InstallSettings m_settings;
  std::ostringstream m_progress;
  std::vector<std::string> m_boxes;
};

// The twelve lines of one successful Install run. The UninstallService pair stands empty because
// Install unregisters nothing, and a step that logs a problem would add a line and break the
// comparison.
std::vector<std::string> InstallLines(const std::string& db) {
  return {std::string("Install DLL started Velumo V") + kVelumoVersion + " (Install) at ",
          "UninstallService: Entry",
          "UninstallService: Exit",
          "SetupDataSources: Entry",
          "SetupDataSource: Entry (Orvani," + db + "/Velumo.db)",
          "SetupDataSource: Exit (Orvani," + db + "/Velumo.db)",
          "SetupDataSource: Entry (OrvaniLog," + db + "/VelumoLog.db)",
          "SetupDataSource: Exit (OrvaniLog," + db + "/VelumoLog.db)",
          "SetupDataSources: Exit",
          "SetupDirectorySecurity: Entry",
          "SetupDirectorySecurity: Exit",
          "Install DLL ended (Install)"};
}

// Takes one folder through two installs and an uninstall, and then compares the whole log, which
// the three runs have appended to.
TEST_F(InstallActions, InstallTwiceThenUninstall) {
  AddAllPrograms();
  const std::string db = (m_dir / "database").string();
  ASSERT_EQ(installer::InstInstall(Bin(), m_settings), 1);
  EXPECT_TRUE(DataSourceExists("Orvani"));
  EXPECT_TRUE(DataSourceExists("OrvaniLog"));
  // The expected names come from the schema text itself, so a table added there needs no change
  // here.
  std::vector<std::string> tables(SchemaTableNames(SchemaText(platform::db::Dialect::SQLite)));
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(TableNames("Orvani"), tables);
  // The log data source is opened but gets no tables; its file must be there all the same.
  EXPECT_TRUE(fs::exists(Db("VelumoLog.db")));
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  // The mask drops the file type bits. 02770 gives owner and group full access and others none,
  // and the set-group-ID bit makes new files take the folder's group.
  EXPECT_EQ(st.st_mode & 07777, 02770u);

  // Installing again keeps the tables' rows and appends to the log.
  platform::db::Connection c;
  ASSERT_EQ(c.Open("Orvani", "", ""), S_OK);
  ASSERT_EQ(c.Execute("INSERT INTO SMSContacts (PhoneNumber, Id) VALUES ('1', 'a@b')", {}, nullptr,
                      nullptr),
            S_OK)
      << c.LastError().description;
  // Closed so that the second install finds no other connection on the database.
  c.Close();
  ASSERT_EQ(installer::InstInstall(Bin(), m_settings), 1);
  EXPECT_TRUE(Calls().empty()) << "Install starts no program";
  ASSERT_EQ(c.Open("Orvani", "", ""), S_OK);
  int64_t rows = 0;
  // The count of changed rows tells whether the inserted row is still there: 0 would mean that the
  // second install had emptied or replaced the table.
  ASSERT_EQ(c.Execute("UPDATE SMSContacts SET Name='x' WHERE Id='a@b'", {}, &rows, nullptr), S_OK);
  EXPECT_EQ(rows, 1) << "the second install kept the row";
  c.Close();

  SetInstalledPath(Bin());
  // All three scripts are in place, so the service step succeeds and the run goes on to remove the
  // data sources.
  ASSERT_EQ(installer::UninstInitialize(m_settings), 1);
  EXPECT_FALSE(DataSourceExists("Orvani"));
  EXPECT_FALSE(DataSourceExists("OrvaniLog"));
  // Waited for: every program has recorded its call when the run returns.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"VelumoServer /UnregServer", "VelumoEmail /UnregServer",
                                      "VelumoCoreServices /UnregServer"}));
  EXPECT_TRUE(fs::exists(Db("Velumo.db"))) << "the database files stay";

  // Twelve lines for either install and eighteen for the uninstall, 42 in all, in the order of the
  // runs.
  std::vector<std::string> expected = InstallLines(db);
  const std::vector<std::string> again = InstallLines(db);
  expected.insert(expected.end(), again.begin(), again.end());
  std::vector<std::string> uninstall{std::string("Install DLL started Velumo V") + kVelumoVersion + " (Uninstall) at ",
                                     "UninstallService: Entry"};
  // A program that starts, ends in time and exits with 0 leaves only its entry and exit lines, so
  // the three look alike.
  for (int i = 0; i < 3; ++i) {
    uninstall.push_back("InvokeUninstallService: Entry");
    uninstall.push_back("InvokeUninstallService: Exit");
  }
  for (const char* line : {"UninstallService: Exit", "SetupDataSources: Entry"})
    uninstall.push_back(line);
  for (const char* line : {"SetupDataSource: Entry (Orvani,", "SetupDataSource: Exit (Orvani,"})
    uninstall.push_back(line + db + "/Velumo.db)");
  for (const char* line :
       {"SetupDataSource: Entry (OrvaniLog,", "SetupDataSource: Exit (OrvaniLog,"})
    uninstall.push_back(line + db + "/VelumoLog.db)");
  for (const char* line : {"SetupDataSources: Exit", "SetupDirectorySecurity: Entry",
                           "SetupDirectorySecurity: Exit", "Install DLL ended (Uninstall)"})
    uninstall.push_back(line);
  expected.insert(expected.end(), uninstall.begin(), uninstall.end());
  EXPECT_EQ(LogTexts(m_settings.logPath), expected);
  // The three runs write to one stream. The installs show no service text, as only the other two
  // modes unregister.
  EXPECT_EQ(m_progress.str(),
            "Setting up ODBC Data Sources...\nSetting up ODBC Data Sources...\n"
            "Removing Velumo Service...\nRemoving ODBC Data Sources...\n");
  EXPECT_TRUE(m_boxes.empty());
}

// The bin folder is empty, as before a first install. PrepareInstall must take the missing
// programs as nothing to do, where Uninstall would fail on the first.
TEST_F(InstallActions, PrepareFirstInstallSucceeds) {
  EXPECT_EQ(installer::InstPrepare(Bin(), m_settings), 1);
  std::vector<std::string> expected{std::string("Install DLL started Velumo V") + kVelumoVersion + " (PrepareInstall) at ",
                                    "UninstallService: Entry"};
  for (const char* name : {"VelumoServer", "VelumoEmail", "VelumoCoreServices"}) {
    expected.push_back("InvokeUninstallService: Entry");
    expected.push_back("InvokeUninstallService: " + Bin() + "/" + name + " is not installed");
    expected.push_back("InvokeUninstallService: Exit");
  }
  // PrepareInstall has no work in the last two steps, so their entry and exit lines follow each
  // other directly.
  for (const char* line : {"UninstallService: Exit", "SetupDataSources: Entry",
                           "SetupDataSources: Exit", "SetupDirectorySecurity: Entry",
                           "SetupDirectorySecurity: Exit", "Install DLL ended (PrepareInstall)"})
    expected.push_back(line);
  EXPECT_EQ(LogTexts(m_settings.logPath), expected);
  EXPECT_EQ(m_progress.str(), "Checking for exiting Velumo Service...\n");
  EXPECT_FALSE(fs::exists(m_dir / "database")) << "preparing creates nothing";
}

// The missing program is the middle one of three: the one before it is called, the one after it is
// not, and the run stops before the data sources.
TEST_F(InstallActions, UninstallStopsAtMissingProgram) {
  AddProgram("VelumoServer");
  AddProgram("VelumoCoreServices");
  ASSERT_EQ(installer::InstInstall(Bin(), m_settings), 1);
  SetInstalledPath(Bin());
  EXPECT_EQ(installer::UninstInitialize(m_settings), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"VelumoServer /UnregServer"});
  // The box has no caption, hence the leading "|"; the reason after the colon is the system's text
  // for a missing file.
  EXPECT_EQ(m_boxes, std::vector<std::string>{"|Could not stop Velumo service (" + Bin() +
                                              "/VelumoEmail): No such file or directory"});
  EXPECT_TRUE(DataSourceExists("Orvani")) << "data sources stay";
  const std::vector<std::string> log = LogTexts(m_settings.logPath);
  // The end line comes straight after the service step's exit, which shows that SetupDataSources
  // was not entered. The install before it wrote twelve lines, so three can be counted back.
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"InvokeUninstallService: Exit", "UninstallService: Exit",
                                      "Install DLL ended (Uninstall)"}));
}

TEST_F(InstallActions, UninstallWithoutProductKeyRemovesDataSources) {
  ASSERT_EQ(installer::InstInstall(Bin(), m_settings), 1);
  HKEY key = nullptr;
  // An earlier test may have left InstalledPath in the shared store, so the whole subtree goes. If
  // SOFTWARE cannot be opened, nothing is deleted.
  if (platform::registry::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS, &key) ==
      ERROR_SUCCESS) {
    (void)platform::registry::DeleteTree(key, "Korrinth");
    platform::registry::CloseKey(key);
  }
  // No scripts were added, so starting one from the bin folder would make the run return 0; the 1
  // shows that an unknown folder skips the service step and still lets the data sources be
  // removed.
  EXPECT_EQ(installer::UninstInitialize(m_settings), 1);
  EXPECT_EQ(m_boxes, std::vector<std::string>{"Velumo Setup|Could not Velumo regkey"});
  EXPECT_FALSE(DataSourceExists("Orvani"));
  EXPECT_EQ(installer::UninstUnInitialize(), 0);
}

TEST_F(InstallActions, RefusedMainDataSourceFailsWithoutFolderStep) {
  // The installer writes into an existing odbc.ini only.
  fs::remove(InstallerEnvironment::root / "odbc" / "odbc.ini");
  // With odbc.ini gone the write is refused without an exception, which takes the branch of
  // SetupDataSource that logs two lines.
  EXPECT_EQ(installer::InstInstall(Bin(), m_settings), 0);
  const std::vector<std::string> log = LogTexts(m_settings.logPath);
  ASSERT_GE(log.size(), 7u);
  // Index 4, after the start line, the UninstallService pair and the entry of SetupDataSources.
  EXPECT_EQ(log[4], "SetupDataSource: Entry (Orvani," + Db("Velumo.db") + ")");
  // Code and message depend on the ODBC installer, so only the start is compared; rfind from
  // position 0 matches nowhere else.
  EXPECT_EQ(log[5].rfind("SQLInstallerError=0x", 0), 0u) << log[5];
  EXPECT_EQ(log[6].rfind("Unable to setup ODBC Data Source ( ", 0), 0u) << log[6];
  EXPECT_EQ(log[7], "SetupDataSource: Exit (Orvani," + Db("Velumo.db") + ")");
  EXPECT_EQ(log.back(), "Install DLL ended (Install)");
  // The failed data-source step must keep the folder step from running at all.
  EXPECT_EQ(std::count(log.begin(), log.end(), "SetupDirectorySecurity: Entry"), 0);
  // The reason reaches the caller, not only the log.
  EXPECT_EQ(m_boxes,
            std::vector<std::string>{
                "Velumo Setup|Unable to setup ODBC Data Source Orvani (the file of the "
                "system data sources " +
                (InstallerEnvironment::root / "odbc" / "odbc.ini").string() + " does not exist)"});
}

// A plain user's run exited 1 printing only its progress: the reasons went to an install log
// that user may not write.
TEST_F(InstallActions, APlainUsersRunSaysWhyOnStandardError) {
  // mkdtemp made the root for its owner alone; without read and search rights for others the child
  // could not reach odbc.ini, and the reason printed would be a different one.
  const fs::path& root = InstallerEnvironment::root;
  fs::permissions(root, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // Made here by the test's own user, so the folder exists but the child, running as nobody,
  // cannot create the log in it.
  fs::create_directories(root / "home" / "log");
  std::string output;
  // A separate process that gets none of the fixture's settings, so its log goes to the default
  // place under VELUMO_HOME and its message boxes go to standard error.
  const int code = tools::testbus::RunProgram(
      {VELUMO_INSTALL_PATH, "install", Bin()}, &output,
      {.asNobody = true, .captureOutput = true, .withStandardError = true});
  EXPECT_EQ(code, 1) << output;
  // The texts are searched for one by one, so neither their order nor other output matters.
  // odbc.ini exists, emptied by the fixture, hence "Permission denied" and not a missing file.
  for (const std::string& line :
       {"Velumo Setup: The install log " + (root / "home" / "log" / "InstallLog.txt").string() +
            " cannot be written\n",
        "Velumo Setup: Unable to setup ODBC Data Source Orvani (the file of the system data "
        "sources " +
            (root / "odbc" / "odbc.ini").string() + " cannot be written (Permission denied))\n",
        std::string("velumo-install: the installer actions change system files and folders: run "
                    "it as root, as the package's maintainer scripts do\n")}) {
    EXPECT_NE(output.find(line), std::string::npos) << output;
  }
}

TEST_F(InstallActions, DatabaseThatCannotOpenFailsOnlyForMain) {
  // A folder where a database file belongs: the data source is written but does not open.
  fs::create_directories(Db("VelumoLog.db"));
  EXPECT_EQ(installer::InstInstall(Bin(), m_settings), 1) << "the log data source never fails";
  // The first run made a working main database. It and the two files SQLite keeps beside it in WAL
  // mode must go before a folder can take its name.
  for (const char* file : {"Velumo.db", "Velumo.db-wal", "Velumo.db-shm"}) fs::remove_all(Db(file));
  fs::create_directories(Db("Velumo.db"));
  EXPECT_EQ(installer::InstInstall(Bin(), m_settings), 0);
  const std::vector<std::string> log = LogTexts(m_settings.logPath);
  // Searched from the end, because the log also holds the first run's exit line for the same data
  // source.
  const auto exitMain =
      std::find(log.rbegin(), log.rend(), "SetupDataSource: Exit (Orvani," + Db("Velumo.db") + ")");
  // Fatal, as the iterator is dereferenced next. It runs backwards, so exitMain + 1 is the line
  // logged just before the exit: the reason for the failure.
  ASSERT_NE(exitMain, log.rend());
  // The driver's text, without an HRESULT for E_FAIL.
  EXPECT_EQ((exitMain + 1)->rfind("[unixODBC][SQLite]", 0), 0u) << *(exitMain + 1);
  EXPECT_EQ(log.back(), "Install DLL ended (Install)");
}

}  // namespace
