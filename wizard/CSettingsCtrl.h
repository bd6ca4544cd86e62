#pragma once
// A settings control that a wizard page hosts (CVelumoControlHostPropPage): a child window built
// in the page, with Load, Validate and Save on one CEmailGWConfiguration that the sheet owns.
// The object (and the values typed into it) lives for the whole wizard; its window lives as long
// as the hosting page's controls and is built again, and reloaded, when the page is.
//
// The controls that poll the gateway (every 2.5 s while their window exists) and run its tests
// reach it through the sheet's CEmailGatewayConnection. The poll asks from a worker
// (BackgroundPoll), one question at a time, and shows the answer when it comes.
//
// Threads: the user-interface thread only (the poll's question runs on its worker).

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "platform/ui/BackgroundPoll.h"

class CEmailGWConfiguration;
class CEmailGatewayConnection;
class QLineEdit;

class CSettingsCtrl {
 public:
  static constexpr int kStatusPeriodMs = 2500;
  // "..." in the status edit when the gateway does not answer.
  static constexpr const char* kNoStatus = "...";

  virtual ~CSettingsCtrl();

  void SetEmailConfiguration(CEmailGWConfiguration* configuration) {
    m_configuration = configuration;
  }
  void SetEmailGateway(std::shared_ptr<CEmailGatewayConnection> gateway) {
    m_gateway = std::move(gateway);
  }
  // A system colour index; 5 is the window colour.
  void SetBackgroundColor(int index) { m_backgroundColor = index; }

  // Builds the control's window as a child of `parent` in `where` (pixels) and shows it.
  void CreateChild(QWidget* parent, const QRect& where);
  QWidget* Window() const { return m_window; }

  virtual void LoadSettings() = 0;
  // Reads the controls and checks them; the first problem shows its message. A failure while
  // reading shows the error box: false either way, so the wizard stays on the page.
  bool ValidateSettings();
  // Validates, then stores the fields in the configuration; a failure to store shows the error
  // box and answers false.
  bool SaveSettings();

  void SetModified(bool modified = true) { m_modified = modified; }
  bool IsModified() const { return m_modified; }
  // The status poll's work (the window's timer calls it): starts a question unless one is in
  // flight; returns at once.
  void UpdateStatus();
  bool IsPolling() const { return m_poll.InFlight(); }

 protected:
  // Lays out the controls in the (empty) window.
  virtual void BuildControls(QWidget* window) = 0;
  // Reads the controls into the fields: the first problem's text, empty when none. May throw.
  virtual std::string ReadAndCheck() = 0;
  // Writes the fields into the configuration. May throw.
  virtual void StoreSettings() = 0;
  // After a complete save.
  virtual void AfterSave() {}
  // The class's name, for the error box's "Function:" line.
  virtual const char* ClassName() const = 0;
  using StatusQuery = std::string (CEmailGatewayConnection::*)();
  // The gateway's state query whose text this control shows; none when it does not poll.
  virtual StatusQuery StatusText() const { return nullptr; }
  virtual int StatusId() const { return 0; }

  CEmailGWConfiguration& Configuration() const { return *m_configuration; }
  CEmailGatewayConnection* Gateway() const { return m_gateway.get(); }
  QLineEdit* Edit(int id) const;
  std::string Text(int id) const;
  void SetText(int id, const std::string& text) const;
  // A message box with the wizard's caption.
  void Complain(const std::string& text) const;
  // Saves, writes the whole configuration, has the gateway reload it and shows the test's answer.
  void RunTest(const std::string& function,
               const std::function<std::string(CEmailGatewayConnection&)>& test);
  // Runs work guarded by the wizard's error box; false when it failed.
  static bool GuardedCall(const std::string& function, const std::function<void()>& work);

 private:
  CEmailGWConfiguration* m_configuration = nullptr;
  std::shared_ptr<CEmailGatewayConnection> m_gateway;
  QPointer<QWidget> m_window;
  int m_backgroundColor = 5;
  bool m_modified = false;
  platform::ui::BackgroundPoll m_poll;
};
