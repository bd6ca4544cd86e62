// The loader, the module kit and the contract's common object, on the test plug-in module
// installed into a plug-in folder below a temporary VELUMO_HOME.

#include "plugins/common/PluginLoader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/paths/Paths.h"
#include "platform/registry/TestStore.h"
#include "plugins/common/PluginModuleAbi.h"
#include "plugins/testplugin/TestPluginInfo.h"

namespace plugins {
namespace {

namespace reg = platform::registry;
namespace tp = plugins::testplugin;

// A missing key and a missing value both give "<missing>", so a failed comparison shows what was
// absent instead of an empty text.
std::string Value(HKEY root, const std::string& path, const std::string& name) {
  HKEY key = nullptr;
  std::string data = "<missing>";
  if (reg::OpenKey(root, path, KEY_READ, &key) == ERROR_SUCCESS) {
    if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<missing>";
    reg::CloseKey(key);
  }
  return data;
}

// Any failure to open counts as absent, including one that has another cause than a missing key.
bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (reg::OpenKey(root, path, KEY_READ, &key) != ERROR_SUCCESS) return false;
  reg::CloseKey(key);
  return true;
}

// The placeholder lets tests stream or search the result without first checking whether any
// information was left.
std::string ErrorText() {
  auto info = platform::com::TakeErrorInfo();
  return info ? info->description : "<no error information>";
}

constexpr const char* kTransports = "SOFTWARE\\Korrinth\\Velumo\\Transports";

// Gives each test a temporary store with the test module installed but not yet registered. Tests
// that need it registered use RegisteredPlugin.
class PluginLoader : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    // The skip returns from this SetUp only, so a derived fixture has to ask IsSkipped before it
    // goes on with its own setup.
    if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
    m_module = tp::InstallModule();
  }

  // A class registered by hand whose module is `path`.
  void RegisterClassAt(const std::string& progId, const std::string& path) {
    // The CLSID is the same for each call, so tests use this for one stray class at a time and
    // point it at another path by registering it again.
    platform::com::InprocServerClass c;
    c.clsid = "{11111111-2222-3333-4444-555555555555}";
    c.progId = progId + ".1";
    c.versionIndependentProgId = progId;
    c.description = "Stray";
    c.module = path;
    ASSERT_EQ(platform::com::RegisterInprocServerClass(c), ERROR_SUCCESS);
  }

  std::string m_module;
};

// Follows one module through its whole registration: the keys written, creation under each
// accepted name, and removal.
TEST_F(PluginLoader, RegistersFindsByProgIdAndClsidAndUnregisters) {
  ASSERT_EQ(RegisterPluginModule(m_module), S_OK) << ErrorText();
  ASSERT_EQ(RegisterPluginModule(m_module), S_OK) << "registering twice";
  const std::string clsidKey = std::string("CLSID\\") + tp::kClsid;
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, std::string(kTransports) + "\\Test Plugin", "ProgID"),
            tp::kProgId);
  // The registry holds the canonical path of the module, so the expected value is resolved too;
  // the plain m_module could differ if a folder on the way is a symbolic link.
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", ""),
            std::filesystem::canonical(m_module).string());
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, std::string(tp::kProgId) + "\\CurVer", ""),
            std::string(tp::kProgId) + ".1");

  std::string lowerClsid = tp::kClsid;
  // The cast to unsigned char matters because std::tolower is undefined for negative values, which
  // a plain char can hold.
  for (char& c : lowerClsid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The names cover the version-independent ProgID, the versioned one, the CLSID as written and
  // the CLSID in lower case, which must find the same class.
  for (const std::string& name : {std::string(tp::kProgId), std::string(tp::kProgId) + ".1",
                                  std::string(tp::kClsid), lowerClsid}) {
    ComPtr<ITransportPlugin> plugin;
    ASSERT_EQ(CreateTransportPlugin(name, plugin), S_OK) << name << ": " << ErrorText();
    // Identified by the loader: Connect passes once numbered.
    ASSERT_EQ(plugin->put_DeviceNumber(3), S_OK);
    EXPECT_EQ(plugin->Connect(), S_OK) << name << ": " << ErrorText();
    EXPECT_EQ(plugin->Disconnect(), S_OK);
  }

  ASSERT_EQ(UnregisterPluginModule(m_module), S_OK) << ErrorText();
  // The module registers two transports, and both entries must go, while the parent key they share
  // stays for other plug-ins.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kTransports) + "\\Test Plugin"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kTransports) + "\\Test Plugin Silent"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kTransports));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
  ComPtr<ITransportPlugin> plugin;
  // The module is still loaded in this process, but creation starts with the registry lookup, so
  // it fails there and never reaches the loaded code.
  EXPECT_EQ(CreateTransportPlugin(tp::kProgId, plugin), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(plugin);
}

// Builds one file for each ground of refusal, then expects the same HRESULT from creating an
// object and from registering the module.
TEST_F(PluginLoader, RefusesWhatItMayNotLoadNamingPathAndReason) {
  const std::string plugins = platform::paths::PluginDir();
  const std::string outside = Dir() + "/elsewhere";
  ASSERT_TRUE(platform::paths::EnsureDir(outside));
  std::filesystem::copy_file(m_module, outside + "/stray.so");
  // The link itself lies in the plug-in folder but its target does not, which shows that the
  // resolved location decides.
  std::filesystem::create_symlink(outside + "/stray.so", plugins + "/link.so");
  // Here only the file's owner is wrong; the folder around it is the same one that m_module loads
  // from.
  const std::string foreign = tp::InstallModule("foreign.so");
  ASSERT_EQ(::chown(foreign.c_str(), reg::testsupport::kNobody, reg::testsupport::kNobody), 0);
  // Mode 0664 adds group write permission to a file that root still owns, so the rights are tested
  // apart from the owner.
  const std::string groupWritable = tp::InstallModule("groupwritable.so");
  ::chmod(groupWritable.c_str(), 0664);
  // In this and the next folder the fault lies with the directory, not the file, and the expected
  // text has to name the directory.
  ASSERT_TRUE(platform::paths::EnsureDir(plugins + "/open"));
  ::chmod((plugins + "/open").c_str(), 0777);
  std::filesystem::copy_file(m_module, plugins + "/open/in-open-folder.so");
  ASSERT_TRUE(platform::paths::EnsureDir(plugins + "/theirs"));
  ASSERT_EQ(::chown((plugins + "/theirs").c_str(), reg::testsupport::kNobody, 0), 0);
  std::filesystem::copy_file(m_module, plugins + "/theirs/in-their-folder.so");
  // A text file with acceptable owner and rights passes the trust checks and fails only in dlopen,
  // hence CO_E_ERRORINDLL and not E_ACCESSDENIED. The mode is set explicitly so that the process
  // umask has no influence.
  std::ofstream(plugins + "/text.so") << "not a library\n";
  ::chmod((plugins + "/text.so").c_str(), 0644);

  struct Case {
    std::string path;
    HRESULT hr;
    std::string reason;
  };
  const Case cases[] = {
      {plugins + "/absent.so", CO_E_DLLNOTFOUND, "no such file"},
      {"velumo_testplugin.so", E_ACCESSDENIED, "not an absolute path"},
      {outside + "/stray.so", E_ACCESSDENIED, "outside the plug-in folder"},
      {plugins + "/link.so", E_ACCESSDENIED, "outside the plug-in folder"},
      {foreign, E_ACCESSDENIED, "is owned by uid 65534, not by root"},
      {groupWritable, E_ACCESSDENIED, "is writable by its group or by others"},
      {plugins + "/open/in-open-folder.so", E_ACCESSDENIED,
       "folder " + plugins + "/open is writable"},
      {plugins + "/theirs/in-their-folder.so", E_ACCESSDENIED,
       "folder " + plugins + "/theirs is owned by uid 65534"},
      {plugins + "/text.so", CO_E_ERRORINDLL, "cannot be loaded"},
  };
  for (const Case& c : cases) {
    RegisterClassAt("Korrinth.Stray", c.path);
    // Starts as a non-null dummy so that the check below proves the loader cleared it. It is never
    // dereferenced.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreatePluginObject("Korrinth.Stray", IID_ITransportPlugin, &object), c.hr) << c.path;
    EXPECT_EQ(object, nullptr);
    const std::string text = ErrorText();
    // Most refusals quote the path as registered, but a dlopen failure quotes the one resolved by
    // the trust check. For text.so the two therefore have to be equal.
    EXPECT_NE(text.find(c.path), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // Registration skips the registry lookup and hands the path straight to the loading stage, so
    // the HRESULT has to match.
    EXPECT_EQ(RegisterPluginModule(c.path), c.hr) << c.path;
  }
}

// Whoever may write a folder above the plug-in folder could move the folder aside and put one
// of their own in its place between the checks and the load.
TEST_F(PluginLoader, RefusesAPluginFolderThatOthersCanMoveAside) {
  const std::string home = Dir();
  // Mode and owner vary independently: 01777 is accepted for root and refused for another owner,
  // and 0755 likewise.
  const struct {
    mode_t mode;
    uid_t owner;
    HRESULT hr;
    std::string reason;
  } cases[] = {
      {0777, 0, E_ACCESSDENIED, "folder " + home + " is writable by its group or by others"},
      {0775, 0, E_ACCESSDENIED, "folder " + home + " is writable by its group or by others"},
      {0755, reg::testsupport::kNobody, E_ACCESSDENIED,
       "folder " + home + " is owned by uid 65534"},
      {01777, reg::testsupport::kNobody, E_ACCESSDENIED,
       "folder " + home + " is owned by uid 65534"},
      {01777, 0, S_OK, ""},  // sticky and root's, as /tmp: only root may move the folder
      {0755, 0, S_OK, ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chown(home.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(home.c_str(), c.mode), 0);
    // Repeated calls stay meaningful after a successful load, because the folder checks come
    // before the map of loaded modules.
    const HRESULT hr = RegisterPluginModule(m_module);
    const std::string text = FAILED(hr) ? ErrorText() : "";
    // Owner and mode are restored before the expectations, so a failed one leaves the next case
    // and the cleanup with a normal folder. The error text was read beforehand.
    ASSERT_EQ(::chown(home.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    EXPECT_EQ(hr, c.hr) << std::oct << c.mode << " uid " << std::dec << c.owner << ": " << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

// Separates well-formed names that nobody registered from a text in braces that does not parse,
// which is rejected before the registry is asked.
TEST_F(PluginLoader, RefusesUnknownNamesAndMalformedClassIdentifiers) {
  void* object = nullptr;
  EXPECT_EQ(CreatePluginObject("Korrinth.NoSuchTransport", IID_ITransportPlugin, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_NE(ErrorText().find("Korrinth.NoSuchTransport"), std::string::npos);
  EXPECT_EQ(
      CreatePluginObject("{5B0C61A4-0E55-4F0B-9C1D-3A7E2B9F44D1}", IID_ITransportPlugin, &object),
      REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreatePluginObject("{5B0C61A4-nonsense}", IID_ITransportPlugin, &object),
            CO_E_CLASSSTRING);
  EXPECT_EQ(object, nullptr);
}

// Adds the registration of the test module, so its tests can create objects by ProgID straight
// away.
class RegisteredPlugin : public PluginLoader {
 protected:
  void SetUp() override {
    PluginLoader::SetUp();
    // Without this check a skipped run would go on to register an m_module that was never
    // installed.
    if (IsSkipped()) return;
    ASSERT_EQ(RegisterPluginModule(m_module), S_OK) << ErrorText();
  }

  // An object that no host identified.
  ComPtr<ITransportPlugin> Unidentified() {
    // Goes through CreatePluginObject because CreateTransportPlugin would send the caller
    // identifier itself.
    ComPtr<ITransportPlugin> plugin;
    EXPECT_EQ(CreatePluginObject(tp::kProgId, IID_ITransportPlugin, plugin.ReceiveVoid()), S_OK);
    return plugin;
  }
};

// Uses one object throughout, so it also shows that a failed Connect does not stop a later one
// from succeeding.
TEST_F(RegisteredPlugin, ConnectWaitsForTheCallerIdentifierThenTheDeviceNumber) {
  ComPtr<ITransportPlugin> plugin = Unidentified();
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(plugin.As(IID_ISupportErrorInfo, support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITransportPlugin), S_OK);
  // A wrong identifier, one bit off.
  Guid wrong = kTransportPluginCallerId;
  // Flips the lowest bit of the last byte, so 0xF0 would become 0xF1; a comparison that skipped
  // the end of the identifier would accept it.
  wrong.bytes[15] ^= 1;
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(wrong), S_FALSE);
  ASSERT_EQ(plugin->put_DeviceNumber(2), S_OK);
  // The device number is already set, so this failure can only come from the missing
  // identification, which Connect checks first.
  ASSERT_EQ(plugin->Connect(), E_FAIL);
  auto info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description,
            "General Exception raised\nFunction: CTestTransportPlugin::Connect\nDescription: "
            "Initialisation Error");
  EXPECT_EQ(info->source, "Korrinth.TestTransportPlugin.1");
  EXPECT_EQ(info->interfaceName, "ITransportPlugin");
  std::string shortText;
  ASSERT_EQ(plugin->get_ShortErrorMessage(&shortText), S_OK);
  // The short message is the bare description, without the exception heading and function name
  // found in the error information.
  EXPECT_EQ(shortText, "Initialisation Error");

  // The right identifier answers S_FALSE and still initialises; the number is checked after.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(kTransportPluginCallerId), S_FALSE);
  // Minus one is the value that means no number is assigned, so setting it takes the object back
  // to the unnumbered state.
  ASSERT_EQ(plugin->put_DeviceNumber(-1), S_OK);
  EXPECT_EQ(plugin->Connect(), E_FAIL);
  EXPECT_NE(ErrorText().find("Device number not assinged"), std::string::npos);
  ASSERT_EQ(plugin->put_DeviceNumber(2), S_OK);
  EXPECT_EQ(plugin->Connect(), S_OK) << ErrorText();
}

// The second class of the module does not answer ISupportErrorInfo, so the loader cannot identify
// it, yet creating it succeeds.
TEST_F(RegisteredPlugin, AClassWithoutErrorInfoSupportIsCreatedButNeverIdentified) {
  ComPtr<ITransportPlugin> plugin;
  ASSERT_EQ(CreateTransportPlugin(tp::kSilentProgId, plugin), S_OK) << ErrorText();
  ASSERT_EQ(plugin->put_DeviceNumber(1), S_OK);
  VARIANT_BOOL valid = VARIANT_FALSE;
  // Validation needs only the device number; identification is demanded by Connect alone, as the
  // failure below shows.
  EXPECT_EQ(plugin->ValidateConfiguration(&valid), S_OK);
  EXPECT_EQ(valid, VARIANT_TRUE);
  EXPECT_EQ(plugin->Connect(), E_FAIL);
  EXPECT_NE(ErrorText().find("Initialisation Error"), std::string::npos);
}

TEST_F(RegisteredPlugin, CommonMethodRules) {
  ComPtr<ITransportPlugin> plugin;
  ASSERT_EQ(CreateTransportPlugin(tp::kProgId, plugin), S_OK);
  // Null out pointers: E_INVALIDARG without error information.
  platform::com::ClearErrorInfo();
  std::string text;
  int32_t number = 0;
  EXPECT_EQ(plugin->get_PermanentConnection(nullptr), E_INVALIDARG);
  EXPECT_EQ(plugin->get_ShortErrorMessage(nullptr), E_INVALIDARG);
  // Each of the two out pointers is null in turn, so a check that covered only one of them would
  // be noticed.
  EXPECT_EQ(plugin->SendMessage(1, 1, "1", "x", 0, "", &text, nullptr), E_INVALIDARG);
  EXPECT_EQ(plugin->SendMessage(1, 1, "1", "x", 0, "", nullptr, &number), E_INVALIDARG);
  EXPECT_EQ(plugin->GetMessage(&text, nullptr), E_INVALIDARG);
  // The null checks return before any exception is raised, so nothing may have been left since the
  // clearing above.
  EXPECT_FALSE(platform::com::TakeErrorInfo());

  ASSERT_EQ(plugin->get_DeviceNumber(&number), S_OK);
  EXPECT_EQ(number, -1);
  VARIANT_BOOL valid = VARIANT_FALSE;
  std::string type;
  // With the number still at -1, this and the next three calls fail for that reason. The later
  // ShowSettingsDialog call with number 1 gets past it to E_NOTIMPL.
  EXPECT_EQ(plugin->ValidateConfiguration(&valid), E_FAIL);
  EXPECT_EQ(ErrorText(),
            "General Exception raised\nFunction: CTestTransportPlugin::ValidateConfiguration\n"
            "Description: Device number not assinged");
  EXPECT_EQ(plugin->GetResourceUsage(&type, &text), E_FAIL);
  EXPECT_EQ(plugin->ShowSettingsDialog(0), E_FAIL);
  EXPECT_EQ(plugin->RunTest(0), E_FAIL);

  ASSERT_EQ(plugin->put_DeviceNumber(1), S_OK);
  EXPECT_EQ(plugin->GetMessage(&text, &type), E_FAIL);
  EXPECT_NE(ErrorText().find("Incoming not supported by this transport"), std::string::npos);
  EXPECT_EQ(plugin->ShowSettingsDialog(0), E_NOTIMPL);
  // The value 7 shows that the method writes zero to the out parameter even though it fails.
  int32_t child = 7;
  EXPECT_EQ(plugin->CreateSettingsControl(0, &child), E_NOTIMPL);
  EXPECT_EQ(child, 0);

  // The abort interface is answered only by classes that can abort.
  ComPtr<ITransportPluginAbort> abort;
  EXPECT_EQ(plugin.As(IID_ITransportPluginAbort, abort), E_NOINTERFACE);
  EXPECT_FALSE(abort);
}

// Checks the module's own count of live objects through an entry point that the loader does not
// look up.
TEST_F(RegisteredPlugin, ModuleCanUnloadOnlyWithoutLiveObjects) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so a non-null
  // result proves that the loader still holds it.
  void* handle = dlopen(std::filesystem::canonical(m_module).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the loader keeps the module loaded";
  auto canUnload = reinterpret_cast<ModuleEntry>(dlsym(handle, kEntryCanUnloadNow));
  ASSERT_NE(canUnload, nullptr);
  {
    // The inner scope releases the plug-in at its closing brace, before the second question is
    // asked.
    ComPtr<ITransportPlugin> plugin;
    ASSERT_EQ(CreateTransportPlugin(tp::kProgId, plugin), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
  }
  EXPECT_EQ(canUnload(), S_OK);
  // Gives back only the reference taken by this test; the loader's own handle keeps the module in
  // place.
  dlclose(handle);
}

}  // namespace
}  // namespace plugins
