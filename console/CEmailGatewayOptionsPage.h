#pragma once
// The base of the advanced options' pages: the sheet's configuration, the changed flag, and the
// one routine behind leaving the page and applying it (TakeValues checks the controls; applying
// then stores them and sets the flag).

#include "platform/ui/PropertyPage.h"

class CEmailGWConfiguration;

class CEmailGatewayOptionsPage : public platform::ui::PropertyPage {
 public:
  CEmailGatewayOptionsPage(const QString& caption, CEmailGWConfiguration* config)
      : PropertyPage(caption), m_config(config) {}
  bool IsChanged() const { return m_changed; }
  bool OnKillActive() override { return TakeValues(); }
  bool OnApply() override {
    if (!TakeValues()) return false;
    StoreValues();
    m_changed = true;
    return true;
  }

 protected:
  virtual bool TakeValues() = 0;
  virtual void StoreValues() = 0;
  CEmailGWConfiguration* m_config;

 private:
  bool m_changed = false;
};
