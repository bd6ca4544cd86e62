#pragma once
// The serial port box of the plug-ins' settings windows: an editable drop-down that lists the
// serial devices that exist (platform::serial::ListPorts), each shown with what it is ("->" the
// device a stable by-id name points to, or its COM name), and takes any path typed into it
// (a pseudo-terminal, a device plugged in later). Choosing an entry puts its path in the box;
// the value is the box's text as typed, trimmed, never completed. A stored value is shown as
// it is, listed or not, so a stored COMn stays COMn.
//
// Threads: the user-interface thread only.

#include <QComboBox>
#include <string>
#include <vector>

#include "platform/serial/PortNames.h"

namespace plugins::ui {

// Makes the box editable and fills it with ports (ListPorts() when none are given).
void FillSerialPortBox(QComboBox* box, const std::string& stored);
void FillSerialPortBox(QComboBox* box, const std::string& stored,
                       const std::vector<platform::serial::PortEntry>& ports);
std::string SerialPortBoxValue(const QComboBox* box);

}  // namespace plugins::ui
