// The test plug-in module: a temporary-connection transport that does what its slot's settings
// say and records every call (see TestPluginInfo.h).

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "foundation/errors/CGeneralException.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"
#include "plugins/common/TransportPluginObject.h"
#include "plugins/testplugin/TestPluginInfo.h"

namespace plugins::testplugin {
namespace {

constexpr Guid kClassId = GuidLiteral("{5B0C61A4-0E55-4F0B-9C1D-3A7E2B9F44D1}");
constexpr Guid kSilentClassId = GuidLiteral("{0D6B2E8F-7A41-4C93-8E25-61F0B7C3A9E2}");
constexpr Guid kDefaultIid = GuidLiteral("{A1C5E3F7-2B4D-4E6F-8091-B2C3D4E5F607}");
constexpr Guid kLibId = GuidLiteral("{C7E9A2B4-5D6F-4081-92A3-B4C5D6E7F809}");

HRESULT CreateTestPlugin(const Guid& iid, void** object);
HRESULT CreateSilentPlugin(const Guid& iid, void** object);

// The order of the rows matters: each factory below passes its own row to the object by index, 0
// for the plain class and 1 for the silent one.
const PluginClassEntry kClasses[] = {
    {kClassId, kProgId, "VelumoTestTransportPlugin Class", kTransportName, &CreateTestPlugin},
    {kSilentClassId, kSilentProgId, "VelumoTestTransportPluginSilent Class", kSilentTransportName,
     &CreateSilentPlugin}};
// The count is written by hand and has to match the rows of kClasses.
const PluginModuleInfo kModule{kClasses, 2, kLibId, "VelumoTestPlugin"};

class CTestTransportPlugin : public TransportPluginObject {
 public:
  explicit CTestTransportPlugin(const PluginClassEntry& entry)
      : TransportPluginObject(entry, "CTestTransportPlugin", kDefaultIid) {}

  HRESULT get_SupportsOutgoing(VARIANT_BOOL* value) override { return Answer(value, VARIANT_TRUE); }
  HRESULT get_SupportsIncoming(VARIANT_BOOL* value) override {
    return Answer(value, VARIANT_FALSE);
  }
  HRESULT get_PermanentConnection(VARIANT_BOOL* value) override {
    return Answer(value, VARIANT_FALSE);
  }
  HRESULT get_IsConnected(VARIANT_BOOL* value) override {
    return Answer(value, m_connected ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT get_DisconnectRequired(VARIANT_BOOL* value) override {
    return Answer(value, VARIANT_FALSE);
  }

  // Writes an event only when a connection is up, so a second Disconnect in a row adds no line.
  // The flag falls after the record, so it stays set if Record throws.
  HRESULT Disconnect() override {
    return Method("Disconnect", [&] {
      if (m_connected) Record("disconnect");
      m_connected = false;
    });
  }

  HRESULT SendMessage(int32_t jobId, int32_t messageType, const std::string& phoneNumber,
                      const std::string& userData, int32_t dataCodingScheme,
                      const std::string& userDataHeader, std::string* messageReference,
                      int32_t* messageRejected) override {
    // Both pointers are checked before anything is recorded, and the rejected flag is zeroed ahead
    // of the work so that a failure before the reject branch reports 0.
    if (!messageReference || !messageRejected) return E_INVALIDARG;
    *messageRejected = 0;
    return Method("SendMessage", [&] {
      RequireDeviceNumber();
      const std::string outcome = Setting("TestPluginSend", "accept");
      // Recorded before the outcome is acted on, so rejected and failed sends leave a line too.
      // Job 7 with outcome reject starts with "send", a tab and "7", and ends with "reject".
      Record("send\t" + std::to_string(jobId) + "\t" + std::to_string(messageType) + "\t" +
             phoneNumber + "\t" + userData + "\t" + std::to_string(dataCodingScheme) + "\t" +
             userDataHeader + "\t" + outcome);
      // Both failures throw with E_FAIL, so only the flag value -1 and the texts tell a rejection
      // from a plain failure.
      if (outcome == "reject") {
        *messageRejected = -1;
        SetErrorTexts("Message rejected", "The far end refused the message");
        throw CGeneralException("Message rejected by the far end", E_FAIL);
      }
      if (outcome == "fail") {
        SetErrorTexts("Send failed", "The message did not reach the far end");
        throw CGeneralException("Message not sent", E_FAIL);
      }
      *messageReference = "ref-" + std::to_string(jobId);
      // Clears texts left by an earlier failed call. A setting other than reject or fail also gets
      // here and counts as sent, though ValidateConfiguration answers false for it.
      SetErrorTexts("", "");
    });
  }

  HRESULT GetResourceUsage(std::string* type, std::string* name) override {
    if (!type || !name) return E_INVALIDARG;
    return Method("GetResourceUsage", [&] {
      RequireDeviceNumber();
      *type = Setting("TestPluginResourceType", "");
      *name = Setting("TestPluginResourceName", "");
    });
  }

  HRESULT ValidateConfiguration(VARIANT_BOOL* valid) override {
    if (!valid) return E_INVALIDARG;
    return Method("ValidateConfiguration", [&] {
      RequireDeviceNumber();
      const std::string send = Setting("TestPluginSend", "accept");
      *valid =
          send == "accept" || send == "reject" || send == "fail" ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

 protected:
  // The refusal comes before the record, so a refused connect leaves no line and m_connected keeps
  // its value.
  void ConnectTransport() override {
    if (Setting("TestPluginConnect", "accept") == "fail") {
      SetErrorTexts("Cannot connect", "");
      throw CGeneralException("Connection refused", E_FAIL);
    }
    Record("connect");
    m_connected = true;
  }

 private:
  static HRESULT Answer(VARIANT_BOOL* out, VARIANT_BOOL value) {
    if (!out) return E_INVALIDARG;
    *out = value;
    return S_OK;
  }

  // Opens the slot's key anew at each call, so a changed setting counts from the next call on. A
  // missing key or value gives the fallback.
  std::string Setting(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    HKEY key = nullptr;
    const std::string path =
        "SOFTWARE\\Korrinth\\Velumo\\Handsets\\" + std::to_string(DeviceNumber());
    if (platform::registry::OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) == ERROR_SUCCESS) {
      if (platform::registry::QueryValue(key, name, &value) != ERROR_SUCCESS) value = fallback;
      platform::registry::CloseKey(key);
    }
    return value;
  }

  // Appends one line to the file that ReadEvents reads, creating the file when missing. A failure
  // throws, which ends the calling operation at that point.
  void Record(const std::string& line) const {
    const std::string file = EventsFile(DeviceNumber());
    (void)platform::paths::EnsureDir(file.substr(0, file.rfind('/')));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw CGeneralException("Cannot record to " + file, E_FAIL);
    const std::string text = line + "\n";
    // A short write counts as a failure. The result is kept in a variable so that the descriptor
    // is closed before the throw.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) throw CGeneralException("Cannot record to " + file, E_FAIL);
  }

  bool m_connected = false;
};

// The same class without ISupportErrorInfo.
class CSilentTestTransportPlugin : public CTestTransportPlugin {
 public:
  using CTestTransportPlugin::CTestTransportPlugin;
  // Answers this one interface itself, with the out pointer set to null as COM asks of a failed
  // query, and leaves the rest to the base class.
  HRESULT QueryInterface(const Guid& iid, void** object) override {
    if (iid == IID_ISupportErrorInfo) {
      if (object) *object = nullptr;
      return E_NOINTERFACE;
    }
    return CTestTransportPlugin::QueryInterface(iid, object);
  }
};

HRESULT CreateTestPlugin(const Guid& iid, void** object) {
  return TransportPluginObject::Create<CTestTransportPlugin>(iid, object, kClasses[0]);
}
HRESULT CreateSilentPlugin(const Guid& iid, void** object) {
  return TransportPluginObject::Create<CSilentTestTransportPlugin>(iid, object, kClasses[1]);
}

}  // namespace
}  // namespace plugins::testplugin

// kModule has internal linkage, so this line has to stay in the same file; outside the namespaces
// it needs the full name.
VELUMO_PLUGIN_MODULE(plugins::testplugin::kModule)
