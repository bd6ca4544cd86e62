// The HTTP plug-in module: its one class, the transport plug-in that sends through the
// internet SMS gateway (CHTTPTransport) with the slot's settings (CConfigVelumoHTTPTransport).

#include <string>

#include "foundation/errors/CGeneralException.h"
#include "plugins/common/PluginUiLibrary.h"
#include "plugins/common/TransportPluginObject.h"
#include "plugins/http/CConfigVelumoHTTPTransport.h"
#include "plugins/http/CHTTPTransport.h"
#include "plugins/http/HttpPluginInfo.h"
#include "plugins/http/ui/HTTPSettingsUi.h"

namespace plugins::http {
namespace {

constexpr Guid kClassId = GuidLiteral("{DEF6C1C7-5BAE-4E41-83A8-37751F3911C4}");
constexpr Guid kDefaultIid = GuidLiteral("{34A056E3-5C01-4357-A0E4-0977D75D809D}");
constexpr Guid kLibId = GuidLiteral("{182AE0F6-90F3-4AF0-9FC2-FDE7D5B9C673}");

// Declared ahead because the class table below takes its address, while the class it creates reads
// that table in its constructor.
HRESULT CreateHttpTransport(const Guid& iid, void** object);

// The window library is asked for only when a window method runs, so connecting and sending do not
// need it. The cast is not checked at run time: the library named by kUiModuleFileName must hand
// out an HTTPSettingsUi.
const HTTPSettingsUi& Windows() {
  return *static_cast<const HTTPSettingsUi*>(LoadPluginUiLibrary(kUiModuleFileName));
}

// A window operation's failure, reported through the method's catch ladder.
void Check(HRESULT hr, const std::string& error) {
  // The text is taken by reference because callers fill it in the same expression. It is read only
  // after the window call has returned, whatever order the arguments are evaluated in.
  if (FAILED(hr)) throw CGeneralException(error, hr);
}

const PluginClassEntry kClasses[] = {
    {kClassId, kProgId, "VelumoHTTPTransport Class", kTransportName, &CreateHttpTransport}};
// The count must follow the number of entries in kClasses.
const PluginModuleInfo kModule{kClasses, 1, kLibId, "VelumoHTTP"};

class CVelumoHTTPTransport : public TransportPluginObject {
 public:
  CVelumoHTTPTransport()
      : TransportPluginObject(kClasses[0], "CVelumoHTTPTransport", kDefaultIid),
        m_settings(m_settingsError),
        m_transport(m_settings) {}

  HRESULT get_SupportsOutgoing(VARIANT_BOOL* value) override { return Answer(value, VARIANT_TRUE); }
  HRESULT get_SupportsIncoming(VARIANT_BOOL* value) override {
    return Answer(value, VARIANT_FALSE);
  }
  HRESULT get_PermanentConnection(VARIANT_BOOL* value) override {
    return Answer(value, VARIANT_FALSE);
  }
  HRESULT get_DisconnectRequired(VARIANT_BOOL* value) override {
    return Answer(value, VARIANT_FALSE);
  }
  HRESULT get_IsConnected(VARIANT_BOOL* value) override {
    return Answer(value, m_transport.IsConnected() ? VARIANT_TRUE : VARIANT_FALSE);
  }

  // The plug-in's own text when there is one, else the transport's status.
  HRESULT get_ShortErrorMessage(std::string* text) override {
    // The text is looked at only after the base answered S_OK, so a refused call is passed on as
    // it is. After a successful send the plug-in has no short text of its own and the caller reads
    // "Ready" from the transport.
    const HRESULT hr = TransportPluginObject::get_ShortErrorMessage(text);
    if (hr == S_OK && text->empty()) *text = m_transport.GetStatusText();
    return hr;
  }

  HRESULT Disconnect() override {
    return Method("Disconnect", [&] { m_transport.Disconnect(); });
  }

  HRESULT SendMessage(int32_t jobId, int32_t messageType, const std::string& phoneNumber,
                      const std::string& userData, int32_t dataCodingScheme,
                      const std::string& userDataHeader, std::string* messageReference,
                      int32_t* messageRejected) override {
    if (!messageReference || !messageRejected) return E_INVALIDARG;
    return Method("SendMessage", [&] {
      bool rejected = false;
      std::string cutNote;
      std::string reference;
      // The rejected flag is passed by reference, so it survives the exception and tells the
      // caller whether the failure was a rejection: -1 when it was, else 0. Rethrowing lets Method
      // turn the exception into the result code. On success the caller's rejected value is not
      // written, and on failure the reference is not.
      try {
        reference =
            m_transport.SendMessage(std::to_string(jobId), messageType, phoneNumber, userData,
                                    dataCodingScheme, userDataHeader, rejected, cutNote);
      } catch (...) {
        *messageRejected = rejected ? -1 : 0;
        throw;
      }
      *messageReference = reference;
      // The message counts as sent, so the note is stored without failing the call. The first text
      // stays empty so that the transport's status still shows as the short message.
      if (!cutNote.empty()) SetErrorTexts("", "Job " + std::to_string(jobId) + ": " + cutNote);
    });
  }

  HRESULT GetResourceUsage(std::string* type, std::string* name) override {
    if (!type || !name) return E_INVALIDARG;
    return Method("GetResourceUsage", [&] {
      RequireDeviceNumber();
      *type = "";
      *name = "";
    });
  }

  // The modal settings dialog; the slot is saved when the user chooses OK.
  HRESULT ShowSettingsDialog(int32_t parentWindow) override {
    return Method("ShowSettingsDialog", [&] {
      RequireDeviceNumber();
      const HTTPSettingsUi& windows = Windows();
      // Loading replaces whatever the object held, so the dialog starts from the stored slot. The
      // library is fetched first, so a failure there leaves the settings as they were.
      m_settings.Load(DeviceNumber());
      bool confirmed = false;
      std::string error;
      Check(windows.ShowSettingsDialog(parentWindow, &m_settings, &confirmed, &error), error);
      if (confirmed) m_settings.Save(DeviceNumber());
    });
  }

  // The embedded settings window works on this object's settings: a host keeps the object
  // alive while the window exists.
  HRESULT CreateSettingsControl(int32_t parentWindow, int32_t* childWindow) override {
    if (!childWindow) return E_INVALIDARG;
    *childWindow = 0;
    return Method("CreateSettingsControl", [&] {
      const HTTPSettingsUi& windows = Windows();
      m_settings.Load(DeviceNumber());
      std::string error;
      Check(windows.CreateSettingsControl(parentWindow, &m_settings, DeviceNumber(), childWindow,
                                          &error),
            error);
    });
  }

  HRESULT RunTest(int32_t parentWindow) override {
    return Method("RunTest", [&] {
      RequireDeviceNumber();
      const HTTPSettingsUi& windows = Windows();
      m_settings.Load(DeviceNumber());
      std::string error;
      Check(windows.RunTest(parentWindow, &m_settings, &error), error);
    });
  }

  HRESULT ValidateConfiguration(VARIANT_BOOL* valid) override {
    if (!valid) return E_INVALIDARG;
    // An incomplete configuration is an answer, not a failure: the call succeeds with
    // VARIANT_FALSE. A missing device number or a failing load makes the call itself fail.
    return Method("ValidateConfiguration", [&] {
      RequireDeviceNumber();
      m_settings.Load(DeviceNumber());
      *valid = m_settings.Validate().empty() ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }

 protected:
  void ConnectTransport() override {
    // Old texts go first, because a leftover short text would hide the transport's status. That
    // status is not cleared here: after a send refused for lack of credit, a new connect still
    // shows "Insufficient Credit".
    SetErrorTexts("", "");
    m_settingsError.clear();
    try {
      m_settings.Load(DeviceNumber());
    } catch (...) {
      SetErrorTexts("Configuration Error", m_settingsError);
      throw;
    }
    m_transport.Connect();
  }

  // A stop ends a gateway's DELAY wait and a running request at once.
  bool SupportsAbort() const override { return true; }
  // Arrives on another thread while SendMessage is still blocked, so it must not wait for that
  // send to finish.
  void AbortTransport(bool abort) noexcept override { m_transport.Abort(abort); }

 private:
  static HRESULT Answer(VARIANT_BOOL* out, VARIANT_BOOL value) {
    if (!out) return E_INVALIDARG;
    *out = value;
    return S_OK;
  }

  // Declaration order matters: the settings are constructed with this string and the transport
  // with the settings, so each member must exist before the next and be destroyed after it.
  std::string m_settingsError;  // the settings' own failures
  CConfigVelumoHTTPTransport m_settings;
  CHTTPTransport m_transport;
};

HRESULT CreateHttpTransport(const Guid& iid, void** object) {
  return TransportPluginObject::Create<CVelumoHTTPTransport>(iid, object);
}

}  // namespace
}  // namespace plugins::http

VELUMO_PLUGIN_MODULE(plugins::http::kModule)
