/*
 * Lets the user choose the protocol by which e-mail reaches the gateway and keeps the choice in
 * the model's e-mail configuration. The page preselects the stored protocol; Next writes the new
 * one and only then updates the page flow, which depends on it.
 */
#include "wizard/CVelumoEmailConnectivityPropPage.h"

using platform::ui::CBitmapOptionButton;

void CVelumoEmailConnectivityPropPage::BuildPage() {
  AddTitle(QStringLiteral("How do you want Velumo to connect to your Email server?"));
  struct Option {
    int id;
    const char* text;
    int y;
    int normal;
    int selected;
  };
  const Option options[] = {
      {kIdPop3,
       "SMTP/POP3 Connectivity{:}Velumo receives Emails by polling a Mailbox using the POP3 "
       "Protocol. Velumo sends "
       "emails to the Mail Server using the SMTP Protocol.",
       60, 141, 144},
      {kIdSmtp,
       "SMTP/SMTP Connectivity{:}Emails are transferred between Velumo and Mail Server using the "
       "SMTP Protocol in "
       "both directions. Select this option only if you are experienced in Email protocols.",
       130, 142, 143}};
  m_group = {};
  for (const Option& o : options) {
    // The control id doubles as the option's value, so the selected value can be compared directly
    // with kIdPop3 and kIdSmtp.
    CBitmapOptionButton* button =
        AddOption(m_group, o.id, o.id, QString::fromUtf8(o.text), 8, o.y, 260, 62);
    button->SetBitmaps(o.normal, o.selected, 145, 65);
    button->SetTextOffset(6);
  }
  // Only exactly "SMTP" selects the listener.
  const bool smtp =
      Model().emailConfiguration.GetOutgoingProtocol() == CEmailGWConfiguration::ProtocolSMTP;
  m_group.ChooseValue(smtp ? kIdSmtp : kIdPop3);
  SetPicture(137, 145, 65);
}

int CVelumoEmailConnectivityPropPage::OnWizardNext() {
  const int chosen = m_group.SelectedValue(0);
  // A value that is neither id, such as 0, leaves the stored protocol unchanged.
  if (chosen == kIdPop3)
    Model().emailConfiguration.SetOutgoingProtocol(CEmailGWConfiguration::ProtocolPOP3);
  if (chosen == kIdSmtp)
    Model().emailConfiguration.SetOutgoingProtocol(CEmailGWConfiguration::ProtocolSMTP);
  Model().UpdatePageFlow();
  return 0;
}
