// The TAP plug-in module: "Korrinth.TapTransport", transport "TAP". Outgoing only; it holds a
// modem call only while the server has messages for it.

#include <memory>
#include <string>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/sync/CMutex.h"
#include "plugins/common/PluginUiLibrary.h"
#include "plugins/common/TransportPluginObject.h"
#include "plugins/tap/CConfigVelumoTapTransport.h"
#include "plugins/tap/CTAPI.h"
#include "plugins/tap/CTAPIWrapper.h"
#include "plugins/tap/CTAPTransport.h"
#include "plugins/tap/CTapTest.h"
#include "plugins/tap/TapText.h"
#include "plugins/tap/ui/TapSettingsUi.h"

namespace plugins::tap {
namespace {

constexpr Guid kClassId = GuidLiteral("{E9CA9613-7687-4740-86BE-D4A17E254481}");
constexpr Guid kDefaultIid = GuidLiteral("{9439213D-1E04-42E8-A44F-5EF5B944CEF5}");
constexpr Guid kLibId = GuidLiteral("{5ED819D3-FE1E-4156-B579-7FE449C598F1}");

// Declared ahead because kClasses needs its address while its definition reads kClasses[0].
HRESULT CreateTapTransport(const Guid& iid, void** object);

const PluginClassEntry kClasses[] = {
    {kClassId, "Korrinth.TapTransport", "VelumoTapTransport Class", "TAP", &CreateTapTransport}};
// The literal 1 is the number of entries in kClasses and has to change with it.
const PluginModuleInfo kModule{kClasses, 1, kLibId, "VelumoTAP"};

const TapSettingsUi& Windows() {
  return *static_cast<const TapSettingsUi*>(LoadPluginUiLibrary(kUiModuleFileName));
}

// A window operation's failure, reported through the method's catch ladder.
void Check(HRESULT hr, const std::string& error) {
  // The text is taken by reference, so callers can pass the same string as the operation's output
  // and as this argument: it is read only after the operation has filled it.
  if (FAILED(hr)) throw CGeneralException(error, hr);
}

// Shared by every object of the module: telephony is started once per process.
CMutex g_moduleLock;
// Living transport objects, counted under g_moduleLock; the one that brings this to 0 stops
// telephony.
int g_objects = 0;
bool g_tapiStarted = false;

// One slot's transport object. Methods that need the slot load its settings by device number, and
// Connect refreshes m_settings before it dials through m_transport, which was built on that same
// object. Method bodies throw on failure and leave the result code to the Method wrapper.
class CVelumoTapTransport : public TransportPluginObject {
 public:
  explicit CVelumoTapTransport(const PluginClassEntry& entry)
      : TransportPluginObject(entry, "CVelumoTapTransport", kDefaultIid),
        m_settings(m_configError),
        m_transport(std::make_unique<CTAPTransport>(m_settings)) {
    CMutexLock lock(g_moduleLock);
    ++g_objects;
  }

  HRESULT get_SupportsOutgoing(VARIANT_BOOL* value) override { return Answer(value, VARIANT_TRUE); }
  HRESULT get_SupportsIncoming(VARIANT_BOOL* value) override {
    return Answer(value, VARIANT_FALSE);
  }
  HRESULT get_PermanentConnection(VARIANT_BOOL* value) override {
    return Answer(value, VARIANT_FALSE);
  }
  HRESULT get_IsConnected(VARIANT_BOOL* value) override {
    return Answer(value, m_transport->IsConnected() ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT get_DisconnectRequired(VARIANT_BOOL* value) override {
    return Answer(value, m_transport->IsDisconnectRequired() ? VARIANT_TRUE : VARIANT_FALSE);
  }

  HRESULT get_ShortErrorMessage(std::string* text) override {
    if (!text) return E_INVALIDARG;
    (void)TransportPluginObject::get_ShortErrorMessage(text);
    // The object's own error text wins; the transport's status fills in only when there is none.
    if (text->empty()) *text = m_transport->GetStatusText();
    return S_OK;
  }

  HRESULT Connect() override {
    return Method("Connect", [&] {
      // Starts telephony if no object of the module has done so yet; IsInitialised below is a
      // separate condition.
      if (!CheckInitialised()) throw CGeneralException("Initialisation Failed", E_FAIL);
      if (!IsInitialised()) {
        SetErrorTexts("Initialisation Error", "");
        throw CGeneralException("Initialisation Error", E_FAIL);
      }
      RequireDeviceNumber();
      // Both sources of get_ShortErrorMessage are emptied, so a failure from an earlier call
      // cannot be shown for this one.
      m_transport->ClearStatusText();
      SetErrorTexts("", "");
      try {
        m_settings.Load(DeviceNumber(), true);
      } catch (...) {
        SetErrorTexts("Configuration Error", "");
        throw;
      }
      m_transport->Connect();
    });
  }

  HRESULT Disconnect() override {
    return Method("Disconnect", [&] {
      // Only asks whether telephony is up. Unlike Connect, it does not start it, since without
      // telephony there is no call to drop.
      if (!CTAPIWrapper::IsInitialised()) throw CGeneralException("Initialisation Failed", E_FAIL);
      m_transport->Disconnect();
    });
  }

  HRESULT SendMessage(int32_t jobId, int32_t messageType, const std::string& phoneNumber,
                      const std::string& userData, int32_t, const std::string&,
                      std::string* messageReference, int32_t* messageRejected) override {
    if (!messageReference || !messageRejected) return E_INVALIDARG;
    *messageRejected = 0;
    // Only a CProtocolException marks the message as rejected (-1). Other failures leave the flag
    // at 0 and reach the caller through the result alone.
    return Method("SendMessage", [&] {
      std::string text = PageableText(messageType, userData);
      // A negative limit counts as 0; cast directly, -1 would become a huge size and nothing would
      // be cut. With a limit of 5, "Hello pager" is sent as "Hello".
      const auto limit = static_cast<size_t>(std::max(m_settings.Values().maxMsgLength, 0));
      const bool cut = text.size() > limit;
      if (cut) text.resize(limit);
      try {
        m_transport->SendMessage(phoneNumber, text);
      } catch (const CProtocolException&) {
        *messageRejected = -1;
        throw;
      }
      messageReference->clear();
      if (cut) {
        // The server keeps no text for a job that was sent: the cut is told in the slot's
        // text and the event log.
        const std::string note =
            "Message " + std::to_string(jobId) + " cut to " + std::to_string(limit) + " characters";
        SetErrorTexts(note, "");
        WriteEventLogEntry(EVENTLOG_WARNING_TYPE, "CVelumoTapTransport::SendMessage - " + note,
                           GetEventSourceName());
      }
    });
  }

  HRESULT GetResourceUsage(std::string* type, std::string* name) override {
    if (!type || !name) return E_INVALIDARG;
    return Method("GetResourceUsage", [&] {
      RequireDeviceNumber();
      // A separate settings object, so a query does not overwrite the values that a call in
      // progress is using.
      CConfigVelumoTapTransport settings(m_configError);
      settings.Load(DeviceNumber(), false);
      *type = "Modem";
      *name = std::to_string(settings.Values().deviceId);
    });
  }

  HRESULT ValidateConfiguration(VARIANT_BOOL* valid) override {
    if (!valid) return E_INVALIDARG;
    return Method("ValidateConfiguration", [&] {
      RequireDeviceNumber();
      CConfigVelumoTapTransport settings(m_configError);
      settings.Load(DeviceNumber(), false);
      *valid = settings.Validate().empty() ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

  // The modal settings dialog; the slot is saved when the user chooses OK.
  HRESULT ShowSettingsDialog(int32_t parentWindow) override {
    return Method("ShowSettingsDialog", [&] {
      RequireDeviceNumber();
      const TapSettingsUi& windows = Windows();
      m_settings.Load(DeviceNumber(), false);
      // Empty when telephony cannot start, so the dialog still opens, without modems to choose
      // from.
      const std::vector<TAPIDeviceInfo> modems = Modems();
      bool confirmed = false;
      std::string error;
      Check(windows.ShowSettingsDialog(parentWindow, &m_settings, &modems, &confirmed, &error),
            error);
      // Without OK nothing is stored, and Connect loads the slot again, so values left in
      // m_settings do not reach a later call.
      if (confirmed) m_settings.Save(DeviceNumber());
    });
  }

  // The embedded settings window works on this object's settings: a host keeps the object
  // alive while the window exists.
  HRESULT CreateSettingsControl(int32_t parentWindow, int32_t* childWindow) override {
    if (!childWindow) return E_INVALIDARG;
    *childWindow = 0;
    return Method("CreateSettingsControl", [&] {
      const TapSettingsUi& windows = Windows();
      m_settings.Load(DeviceNumber(), false);
      const std::vector<TAPIDeviceInfo> modems = Modems();
      std::string error;
      Check(windows.CreateSettingsControl(parentWindow, &m_settings, &modems, DeviceNumber(),
                                          childWindow, &error),
            error);
    });
  }

  HRESULT RunTest(int32_t parentWindow) override {
    return Method("RunTest", [&] {
      RequireDeviceNumber();
      const TapSettingsUi& windows = Windows();
      m_settings.Load(DeviceNumber(), true);
      if (!CheckInitialised()) throw CGeneralException("Initialisation Failed", E_FAIL);
      // The test runs on this module's telephony; only its window comes from the library.
      CTapTest test(m_settings);
      std::string error;
      // The test object lives until this call returns or throws. Its destructor stops and joins
      // the run, which reads m_settings by reference.
      Check(windows.RunTest(parentWindow, &test, &error), error);
    });
  }

 protected:
  ~CVelumoTapTransport() override {
    // Must come before the count below: members are otherwise destroyed after this body, when
    // telephony may already be stopped.
    m_transport.reset();  // drops a call still held
    CMutexLock lock(g_moduleLock);
    // The count drops whether or not telephony runs. Going from 2 to 1 leaves telephony up for the
    // other object; going from 1 to 0 stops it.
    if (--g_objects == 0 && g_tapiStarted) {
      // An exception leaving a destructor would end the process. The flag is cleared even after a
      // failure, so a later object calls Initialise again.
      try {
        CTAPIWrapper::Uninitialise();
      } catch (...) {
      }
      g_tapiStarted = false;
    }
  }

  // Connect is overridden as a whole and dials through m_transport, which leaves nothing to do
  // here.
  void ConnectTransport() override {}

 private:
  static HRESULT Answer(VARIANT_BOOL* out, VARIANT_BOOL value) {
    if (!out) return E_INVALIDARG;
    *out = value;
    return S_OK;
  }

  // The data modems the settings may choose; none when telephony cannot start.
  std::vector<TAPIDeviceInfo> Modems() {
    if (!CheckInitialised()) return {};
    return CTAPI().GetDeviceList(platform::telephony::LINEMEDIAMODE_DATAMODEM);
  }

  // Starts telephony on first need. The lock covers both the test of the flag and the start, so
  // two objects cannot both call Initialise. A failure is swallowed and leaves the flag false: the
  // caller gets false and an error text, and the next call tries again.
  bool CheckInitialised() {
    bool started = false;
    CallWithEventLogLadder("CVelumoTapTransport::CheckInitialised", [&] {
      CMutexLock lock(g_moduleLock);
      if (!g_tapiStarted) {
        try {
          CTAPIWrapper::Initialise();
          g_tapiStarted = true;
        } catch (...) {
        }
      }
      started = g_tapiStarted;
    });
    if (!started) SetErrorTexts("TAPI Initialise Failed", "");
    return started;
  }

  // Declaration order matters: m_settings is built on this string and m_transport on m_settings,
  // and destruction runs in reverse.
  std::string m_configError;
  CConfigVelumoTapTransport m_settings;
  std::unique_ptr<CTAPTransport> m_transport;
};

HRESULT CreateTapTransport(const Guid& iid, void** object) {
  return TransportPluginObject::Create<CVelumoTapTransport>(iid, object, kClasses[0]);
}

}  // namespace
}  // namespace plugins::tap

VELUMO_PLUGIN_MODULE(plugins::tap::kModule)
