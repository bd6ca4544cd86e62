/*
 * Runs the registry functions against the store that the TempStore fixture supplies, and checks
 * the results both through lookups and by reading raw values. Broker gives the sample entry, Value
 * reads one raw value, and the tests make their own registrations. The last test repeats the
 * writes from a child process with reduced rights to see that they are refused and the entry stays
 * intact.
 */
#include "platform/com/ClassRegistry.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"

namespace platform::com {
namespace {

namespace reg = platform::registry;
using reg::testsupport::ExitCode;
using reg::testsupport::Spawn;

// The members are all strings filled by position, so a reordering in LocalServerClass would still
// compile and quietly put values in the wrong fields.
LocalServerClass Broker() {
  return LocalServerClass{"{21D27C3E-405A-491E-98C9-8314EC04E918}",
                          "VelumoCoreServices.VelumoCore.1",
                          "VelumoCoreServices.VelumoCore",
                          "VelumoCore Class",
                          "{710E7470-0B38-4279-9C4A-EB7035FD2C07}",
                          "{DEE4EAA0-2752-49B2-AF90-1AB21E48668C}",
                          "/usr/bin/VelumoCoreServices",
                          "com.korrinth.Velumo.CoreServices",
                          "/com/korrinth/Velumo/VelumoCore",
                          "com.korrinth.Velumo.VelumoCore"};
}

// A field added to LocalServerClass has to be added here too, or the round-trip test would not
// notice its loss.
bool operator==(const LocalServerClass& a, const LocalServerClass& b) {
  return a.clsid == b.clsid && a.progId == b.progId &&
         a.versionIndependentProgId == b.versionIndependentProgId &&
         a.description == b.description && a.appId == b.appId && a.typeLib == b.typeLib &&
         a.program == b.program && a.busName == b.busName && a.objectPath == b.objectPath &&
         a.interfaceName == b.interfaceName;
}

// Returns "<missing>" for an absent key as well as an absent value, which keeps both apart from a
// stored empty string.
std::string Value(const std::string& path, const std::string& name) {
  HKEY key = nullptr;
  std::string data = "<missing>";
  if (reg::OpenKey(HKEY_CLASSES_ROOT, path, KEY_READ, &key) == ERROR_SUCCESS) {
    // Set again so the result does not depend on what a failed query leaves in data.
    if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<missing>";
    reg::CloseKey(key);
  }
  return data;
}

class ClassRegistry : public reg::testsupport::TempStore {};

TEST_F(ClassRegistry, FindsTheClassByClsidAndBothProgIds) {
  ASSERT_EQ(RegisterLocalServerClass(Broker()), ERROR_SUCCESS);
  // The lower-case CLSID exercises Canonical; the two ProgIDs each go through their own CLSID
  // subkey.
  for (const char* name :
       {"{21D27C3E-405A-491E-98C9-8314EC04E918}", "{21d27c3e-405a-491e-98c9-8314ec04e918}",
        "VelumoCoreServices.VelumoCore.1", "VelumoCoreServices.VelumoCore"}) {
    LocalServerClass found;
    ASSERT_EQ(LookupLocalServerClass(name, found), ERROR_SUCCESS) << name;
    EXPECT_TRUE(found == Broker()) << name;
  }
  EXPECT_EQ(Value("VelumoCoreServices.VelumoCore\\CurVer", ""), "VelumoCoreServices.VelumoCore.1");
  EXPECT_EQ(Value("CLSID\\{21D27C3E-405A-491E-98C9-8314EC04E918}\\LocalServer32", ""),
            "/usr/bin/VelumoCoreServices");
}

TEST_F(ClassRegistry, UnregisteredClassIsNotFound) {
  LocalServerClass found;
  EXPECT_EQ(LookupLocalServerClass("VelumoCoreServices.VelumoCore", found), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegisterLocalServerClass(Broker()), ERROR_SUCCESS);
  ASSERT_EQ(UnregisterLocalServerClass(Broker()), ERROR_SUCCESS);
  EXPECT_EQ(LookupLocalServerClass("VelumoCoreServices.VelumoCore", found), ERROR_FILE_NOT_FOUND);
  // A ProgID lookup fails at its CLSID subkey, while a CLSID passes ResolveClsid without a read
  // and fails at LocalServer32, so both paths are checked.
  EXPECT_EQ(LookupLocalServerClass(Broker().clsid, found), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(UnregisterLocalServerClass(Broker()), ERROR_SUCCESS);  // twice is harmless
}

TEST_F(ClassRegistry, RegisteringAgainReplacesTheOldEntry) {
  LocalServerClass old = Broker();
  old.program = "/old/VelumoCoreServices";
  ASSERT_EQ(RegisterLocalServerClass(old), ERROR_SUCCESS);
  ASSERT_EQ(RegisterLocalServerClass(Broker()), ERROR_SUCCESS);
  LocalServerClass found;
  ASSERT_EQ(LookupLocalServerClass(Broker().clsid, found), ERROR_SUCCESS);
  EXPECT_EQ(found.program, "/usr/bin/VelumoCoreServices");
}

TEST_F(ClassRegistry, RefusesEntriesWithoutNames) {
  LocalServerClass noProgId = Broker();
  noProgId.progId.clear();
  EXPECT_EQ(RegisterLocalServerClass(noProgId), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(UnregisterLocalServerClass(noProgId), ERROR_INVALID_PARAMETER);
  // The empty path is HKEY_CLASSES_ROOT itself, where a registration with an empty ProgID would
  // have written its description.
  EXPECT_EQ(Value("", ""), "<missing>");
}

TEST_F(ClassRegistry, AppIdAndTypeLibComeAndGo) {
  ASSERT_EQ(RegisterAppId(Broker().appId, "VelumoCoreServices", "VelumoCoreServices"),
            ERROR_SUCCESS);
  EXPECT_EQ(Value("AppID\\" + Broker().appId, ""), "VelumoCoreServices");
  EXPECT_EQ(Value("AppID\\VelumoCoreServices", "AppID"), Broker().appId);
  ASSERT_EQ(RegisterTypeLib(Broker().typeLib, "1.0", "VELUMOCORESERVICESLib"), ERROR_SUCCESS);
  EXPECT_EQ(Value("TypeLib\\" + Broker().typeLib + "\\1.0", ""), "VELUMOCORESERVICESLib");

  ASSERT_EQ(UnregisterAppId(Broker().appId, "VelumoCoreServices"), ERROR_SUCCESS);
  ASSERT_EQ(UnregisterTypeLib(Broker().typeLib), ERROR_SUCCESS);
  EXPECT_EQ(Value("AppID\\" + Broker().appId, ""), "<missing>");
  EXPECT_EQ(Value("AppID\\VelumoCoreServices", "AppID"), "<missing>");
  // The version key goes with its parent, though UnregisterTypeLib names only the library.
  EXPECT_EQ(Value("TypeLib\\" + Broker().typeLib + "\\1.0", ""), "<missing>");
}

TEST_F(ClassRegistry, UserWhoMayNotWriteTheStoreChangesNothing) {
  ASSERT_EQ(RegisterLocalServerClass(Broker()), ERROR_SUCCESS);
  reg::SetStorePath("");  // the child must open the store with its own rights
  MakeReadOnlyForOthers();
  // The child reports by exit code, since a failed EXPECT there would not reach the parent's test
  // result: 1 or 2 means a write did not return ERROR_ACCESS_DENIED, 3 a failed lookup and 4 a
  // changed program path.
  const pid_t child = Spawn([this] {
    reg::testsupport::DropPrivileges();
    reg::SetStorePath(StoreFile());
    LocalServerClass changed = Broker();
    changed.program = "/tmp/evil";
    if (RegisterLocalServerClass(changed) != ERROR_ACCESS_DENIED) return 1;
    if (UnregisterLocalServerClass(Broker()) != ERROR_ACCESS_DENIED) return 2;
    LocalServerClass found;
    if (LookupLocalServerClass(Broker().clsid, found) != ERROR_SUCCESS) return 3;
    return found.program == "/usr/bin/VelumoCoreServices" ? 0 : 4;
  });
  EXPECT_EQ(ExitCode(child), 0);
}

}  // namespace
}  // namespace platform::com
