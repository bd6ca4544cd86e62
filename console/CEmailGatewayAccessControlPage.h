#pragma once
// Advanced options "Access Control": any sender, or only the listed addresses and domains
// (stored as "entry;entry;"; an entry with '@' is an address, one without a domain, a leading
// '@' dropped). The list is stored in both modes, in its ascending order.

#include <string>

#include "console/CEmailGatewayOptionsPage.h"

class QTreeWidget;

class CEmailGatewayAccessControlPage : public CEmailGatewayOptionsPage {
 public:
  static constexpr int kIdAny = 1141, kIdListed = 1142, kIdList = 1140, kIdAdd = 1017,
                       kIdEditEntries = 1145, kIdRemove = 1143;
  explicit CEmailGatewayAccessControlPage(CEmailGWConfiguration* config)
      : CEmailGatewayOptionsPage(QStringLiteral("Access Control"), config) {}
  void BuildPage() override;
  void AddListEntry(const std::string& entry);
  void OnAdd();
  void OnEdit();
  void OnRemove();
  QTreeWidget* List() const { return m_list; }

 protected:
  bool TakeValues() override;
  void StoreValues() override;

 private:
  void UpdateEnabling();
  QTreeWidget* m_list = nullptr;
  int m_mode = 0;
  std::string m_allowed;
};
