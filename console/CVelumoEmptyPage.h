#pragma once
// A page of the sheet whose controls this version of the console does not have yet
// (Transports, Email, Logging, Queuing): it holds its place in the page order, shows a note
// and writes nothing.

#include "platform/ui/PropertyPage.h"

class CVelumoEmptyPage : public platform::ui::PropertyPage {
 public:
  explicit CVelumoEmptyPage(const QString& caption);
  void BuildPage() override;
};
