/*
 * Asks which directions are wanted and turns the answer into the model's send and receive flags.
 * BuildPage chooses the option that matches the flags, and OnWizardNext does the reverse when the
 * user moves on. The engine is asked to stop at that point, without a wait for it.
 */
#include "wizard/CVelumoUsagePropPage.h"

#include "client/CVelumoServerConnection.h"
#include "wizard/WizardErrors.h"

using platform::ui::CBitmapOptionButton;

void CVelumoUsagePropPage::BuildPage() {
  AddTitle(QStringLiteral("What type of messaging do you want Velumo to support?"), 203, 12);
  struct Option {
    int id;
    const char* text;
    int y;
    int normal;
    int selected;
  };
  const Option options[] = {
      {kSendOnly, "Sending SMS Messages Only{:}Velumo sends the messages of your applications", 57,
       130, 134},
      {kReceiveOnly,
       "Receiving SMS Messages Only{:}Velumo receives messages and hands them to your applications",
       104, 131, 133},
      {kBoth, "Sending and Receiving SMS Messages{:}Velumo sends and receives messages", 151, 132,
       135}};
  m_group = {};
  for (const Option& o : options) {
    // The id serves as the option's value too, so SelectedValue gives back kSendOnly, kReceiveOnly
    // or kBoth directly.
    CBitmapOptionButton* button =
        AddOption(m_group, o.id, o.id, QString::fromUtf8(o.text), 13, o.y, 250, 47);
    button->SetBitmaps(o.normal, o.selected, 110, 65);
    button->SetTextOffset(6);
  }
  SetPicture(136);
  const WizardSettings& m = Model();
  // A model with neither flag set falls to sending only.
  m_group.ChooseValue(m.send && m.receive    ? kBoth
                      : m.receive && !m.send ? kReceiveOnly
                                             : kSendOnly);
}

int CVelumoUsagePropPage::OnWizardNext() {
  const int chosen = m_group.SelectedValue(0);
  const bool send = chosen == kSendOnly || chosen == kBoth;
  const bool receive = chosen == kReceiveOnly || chosen == kBoth;
  WizardSettings& m = Model();
  // An unchanged answer leaves the page flow as it is.
  if (send != m.send || receive != m.receive) {
    m.send = send;
    m.receive = receive;
    m.UpdatePageFlow();
  }
  // The outcome is ignored: a server that cannot be reached does not hold the user on this page.
  Guarded("CVelumoUsagePropPage::OnWizardNext", [] {
    CVelumoServerConnection connection;
    connection.SetCallTimeout(kWizardCallTimeoutMs);
    if (connection.IsServiceRunning()) connection.StopServer();
  });
  return 0;
}
