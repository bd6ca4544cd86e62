// velumo-transport-settings <slot> [settings|embedded|test]
//
// Opens a handset slot's windows through the plug-in of its transport, as the console and the
// setup wizard do, for trying them by hand:
//   settings  the modal settings dialog (written when OK is chosen)
//   embedded  the embedded settings in a host page with "Save" (the host's apply request,
//             then the plug-in's validation of what was stored) and "Close"
//   test      the transport test window
// The slot's Transport value names the plug-in through Transports\<name>\ProgID.
// Exit status: 0, or 1 with the plug-in's error text on standard error.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <optional>
#include <string>

#include "foundation/config/CConfigVelumo.h"
#include "platform/com/ErrorInfo.h"
#include "platform/process/NumericOption.h"
#include "platform/process/StandardOptions.h"
#include "platform/registry/Registry.h"
#include "platform/ui/SettingsDialogBase.h"
#include "platform/ui/WindowHandles.h"
#include "plugins/common/PluginLoader.h"

namespace {

namespace reg = platform::registry;

// A missing key and a missing value both give an empty string, so the caller needs a single check
// for "not configured".
std::string ReadValue(const std::string& path, const char* name) {
  HKEY key = nullptr;
  std::string value;
  if (reg::OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS) return value;
  if (reg::QueryValue(key, name, &value) != ERROR_SUCCESS) value.clear();
  reg::CloseKey(key);
  return value;
}

int Failed(const std::string& what, HRESULT hr) {
  // Taken first, before another call could replace the error information. Without any, both the
  // separator and the description print as nothing.
  auto info = platform::com::TakeErrorInfo();
  std::fprintf(stderr, "velumo-transport-settings: %s failed (0x%08X)%s%s\n", what.c_str(),
               static_cast<unsigned>(hr), info ? ": " : "", info ? info->description.c_str() : "");
  return 1;
}

constexpr const char kUsage[] =
    "usage: velumo-transport-settings <slot 1..8> [settings|embedded|test]\n";

int Usage(const std::string& what) {
  return platform::process::RefuseCommandLine("velumo-transport-settings", kUsage, what);
}

// Builds the host page around the plug-in's control and runs the event loop until the page is
// closed. The plug-in is only borrowed and must outlive this call; the widgets created here belong
// to the page and go with it.
int RunEmbedded(plugins::ITransportPlugin* plugin, const std::string& transport, int slot) {
  QWidget page;
  page.setWindowTitle(QString::fromStdString(transport + " - Handset " + std::to_string(slot)));
  auto* layout = new QVBoxLayout(&page);
  int32_t child = 0;
  // The page has to exist first, because its handle is what the plug-in gets for the new control.
  // The control comes back as a handle too and is turned into a widget for the layout.
  const HRESULT hr = plugin->CreateSettingsControl(platform::ui::HandleOf(&page), &child);
  if (FAILED(hr)) return Failed("CreateSettingsControl", hr);
  layout->addWidget(platform::ui::WidgetOf(child));
  auto* status = new QLabel(&page);
  layout->addWidget(status);
  auto* buttons = new QHBoxLayout();
  auto* save = new QPushButton("Save", &page);
  auto* close = new QPushButton("Close", &page);
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // Capturing the locals by reference works because clicks arrive only while exec below runs, when
  // they all still exist.
  QObject::connect(save, &QPushButton::clicked, [&] {
    // When the apply request fails, validation is skipped, as it would judge the settings stored
    // earlier and not those on the page.
    if (!platform::ui::RequestApply(child)) {
      status->setText("Not saved");
      return;
    }
    plugins::VARIANT_BOOL valid = plugins::VARIANT_FALSE;
    const HRESULT validated = plugin->ValidateConfiguration(&valid);
    // A failed call and a negative verdict are told apart: `valid` means something only when the
    // call succeeded. It is tested for non-zero, as VARIANT_TRUE is -1.
    status->setText(FAILED(validated) ? "Saved; validation failed"
                    : valid           ? "Saved; the settings are valid"
                                      : "Saved; the settings are not valid");
  });
  QObject::connect(close, &QPushButton::clicked, &page, &QWidget::close);
  platform::ui::WidgetOf(child)->show();
  page.show();
  // Qt by default leaves the loop when the last visible window closes, so "Close" also ends the
  // program.
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  // A result of 0 or more is the exit status of a standard option already answered; a negative one
  // means that the normal run goes on.
  if (const int asked =
          platform::process::AnswerStandardOption(argc, argv, "velumo-transport-settings", kUsage);
      asked >= 0)
    return asked;
  if (argc < 2) return Usage("no slot");
  // At most a slot and a mode are accepted, so with more arguments the first one too many,
  // argv[3], is reported.
  if (argc > 3) return Usage(platform::process::UnknownArgument(argv[3]));
  const std::optional<long long> slot = platform::process::ReadNumber(argv[1], 1, 8);
  if (!slot) return Usage(platform::process::NotANumberIn("the slot", argv[1], 1, 8));
  // Without a second argument the settings dialog opens.
  const std::string mode = argc == 3 ? argv[2] : "settings";
  if (mode != "settings" && mode != "embedded" && mode != "test")
    return Usage(platform::process::UnknownArgument(mode));

  const std::string product = CConfigVelumo::kProductKeyPath;
  // Two lookups lead to the plug-in: the slot's key names the transport, and the key of that
  // transport names the ProgID.
  const std::string transport =
      ReadValue(product + "\\Handsets\\" + std::to_string(*slot), "Transport");
  const std::string progId = ReadValue(product + "\\Transports\\" + transport, "ProgID");
  // An empty transport name is refused whatever the second lookup found, since that one then had
  // no transport to look for.
  if (transport.empty() || progId.empty()) {
    std::fprintf(
        stderr,
        "velumo-transport-settings: handset %lld has no transport with a registered plug-in\n",
        *slot);
    return 1;
  }

  // Created only after the checks, so that a wrong command line is reported without a display. It
  // stands before the plug-in because locals are destroyed in reverse order: the plug-in is
  // released while the application still exists.
  QApplication app(argc, argv);
  plugins::ComPtr<plugins::ITransportPlugin> plugin;
  HRESULT hr = plugins::CreateTransportPlugin(progId, plugin);
  if (FAILED(hr)) return Failed("creating " + progId, hr);
  // Tells the plug-in which slot it works on, so it must come before any of its windows is opened.
  hr = plugin->put_DeviceNumber(static_cast<int32_t>(*slot));
  if (FAILED(hr)) return Failed("put_DeviceNumber", hr);
  if (mode == "embedded") return RunEmbedded(plugin.Get(), transport, static_cast<int>(*slot));
  hr = mode == "test" ? plugin->RunTest(0) : plugin->ShowSettingsDialog(0);
  // FAILED is true only for negative results, so a success code other than S_OK, such as S_FALSE,
  // also gives exit status 0.
  return FAILED(hr) ? Failed(mode == "test" ? "RunTest" : "ShowSettingsDialog", hr) : 0;
}
