/*
 * Offers the transports as picture options and holds the choice in an option group until the page
 * is left. BuildPage makes the same four buttons for both directions, then narrows them for
 * receiving and chooses from the model. OnKillActive writes the group's value back to the model;
 * until then the model keeps its old transport.
 */
#include "wizard/CVelumoTransportSelectorPropPage.h"

#include <QLabel>

using platform::ui::CBitmapOptionButton;

void CVelumoTransportSelectorPropPage::BuildPage() {
  AddTitle(ReplaceTags(QStringLiteral("What should Velumo use to [dir] SMS messages?")));
  struct Option {
    int id;
    const char* text;
    int y;
  };
  const Option options[] = {
      {kGsmModem, "GSM Modem{:}SMS Messages are [dirp] via a GSM Modem connected to this computer",
       57},
      {kMobilePhone,
       "Mobile Phone{:}SMS Messages are [dirp] via a Mobile Phone connected to this computer", 92},
      {kInternetGateway,
       "Internet Gateway{:}SMS Messages are [dirp] over the Internet using the Korrinth SMS "
       "Gateway",
       127},
      {kTapService,
       "TAP Service{:}SMS Messages are [dirp] via a Standard Telephone Modem using an SMS TAP "
       "Service",
       162}};
  m_group = {};
  for (const Option& o : options) {
    // The ids run in transport order, so kInternetGateway gives 1015 - 1013 + 1 = 3. A new option
    // must keep ids and transport numbers in step.
    const int transport = o.id - kGsmModem + 1;
    CBitmapOptionButton* button = AddOption(
        m_group, o.id, transport, ReplaceTags(QString::fromUtf8(o.text)), 23, o.y, 230, 35);
    button->SetBitmaps(147 + transport - 1, 151 + transport - 1, 32, 40);
    button->SetTextOffset(-2);
  }
  QLabel* note = AddText(kSameSettingsNote,
                         QStringLiteral("Velumo will use the same settings for both sending and "
                                        "receiving SMS messages"),
                         33, 155, 211, 20);
  note->hide();
  auto option = [this](int id) { return findChild<CBitmapOptionButton*>(QString::number(id)); };

  WizardSettings& m = Model();
  if (Direction() == WizardSettings::kSend) {
    SetPicture(130);
    Choose(m.sendTransport);
  } else {
    SetPicture(131);
    // Hiding these two also clears the space the note takes at y 155.
    for (int id : {kInternetGateway, kTapService}) {
      option(id)->hide();
      option(id)->SetAvailable(false);  // they cannot receive
    }
    if (m.send && (m.sendTransport == 1 || m.sendTransport == 2)) {
      const bool modem = m.sendTransport == 1;
      // Sending by modem (1) leaves only the modem available here, sending by phone (2) only the
      // phone.
      option(kMobilePhone)->SetAvailable(modem ? false : true);
      option(kGsmModem)->SetAvailable(modem);
      note->show();
      Choose(m.sendTransport);
    }
    Choose(m.receiveTransport);
  }
  // With nothing chosen from the model's values, the group still reports 0 and the GSM modem
  // becomes the default.
  if (m_group.SelectedValue(0) == 0) Choose(1);
}

void CVelumoTransportSelectorPropPage::Choose(int transport) { m_group.ChooseValue(transport); }

int CVelumoTransportSelectorPropPage::Transport() const { return m_group.SelectedValue(0); }

bool CVelumoTransportSelectorPropPage::OnKillActive() {
  // Stored first, so that the rebuilt flow follows the new transport.
  Model().TransportFor(Direction()) = Transport();
  Model().UpdatePageFlow();
  return true;
}
