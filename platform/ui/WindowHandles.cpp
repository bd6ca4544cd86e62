/*
 * Gives widgets integer handles and finds them again. The number is stored both in a table and as
 * a property on the widget, so asking twice gives the same one, and a widget's destruction removes
 * its entry.
 */
#include "platform/ui/WindowHandles.h"

#include <QPointer>
#include <QWidget>
#include <unordered_map>

namespace platform::ui {
namespace {

constexpr const char* kHandleProperty = "velumoWindowHandle";

struct HandleTable {
  int32_t next = 1;
  std::unordered_map<int32_t, QPointer<QWidget>> widgets;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

}  // namespace

int32_t HandleOf(QWidget* widget) {
  if (!widget) return 0;
  const QVariant known = widget->property(kHandleProperty);
  if (known.isValid()) return known.toInt();
  HandleTable& table = Table();
  // Numbering starts at 1, which leaves 0 for no widget.
  const int32_t handle = table.next++;
  table.widgets.emplace(handle, QPointer<QWidget>(widget));
  widget->setProperty(kHandleProperty, handle);
  // Captures the number, not the widget, which is already being destroyed when this runs.
  QObject::connect(widget, &QObject::destroyed, [handle] { Table().widgets.erase(handle); });
  return handle;
}

QWidget* WidgetOf(int32_t handle) {
  const auto& widgets = Table().widgets;
  const auto found = widgets.find(handle);
  return found == widgets.end() ? nullptr : found->second.data();
}

}  // namespace platform::ui
