#pragma once
// Window handles as the plug-in contract carries them: a 32-bit number that names a widget of
// this process, 0 for none. A widget gets its number on first use and keeps it until it is
// destroyed; numbers are never reused within a process.
//
// Threads: the user-interface thread only.

#include <cstdint>

class QWidget;

namespace platform::ui {

// The widget's handle (0 for a null widget).
int32_t HandleOf(QWidget* widget);
// The widget a handle names; null for 0 and for a handle whose widget is gone or never was.
QWidget* WidgetOf(int32_t handle);

}  // namespace platform::ui
