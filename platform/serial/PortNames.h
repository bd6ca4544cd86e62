#pragma once
// Serial ports by their Linux names, for the windows that let a user choose one and for the
// port class that opens the name stored.
//
// ListPorts: the serial devices that exist, stable names first: every link of
// /dev/serial/by-id (what an administrator with two USB modems relies on, since ttyUSB numbers
// follow the order of plugging in) with the device it points to, then the device nodes of the
// terminals that sit on hardware (/sys/class/tty/<name>/device: ttyS, ttyUSB, ttyACM, ttyAMA,
// ...) and the Bluetooth serial links (rfcomm), in name order. A ttyS node that the kernel
// keeps without a UART behind it (its port type 0) is left out. Pseudo-terminals come and go
// with their programs and are not listed; their paths are typed.
//
// PortPaths: the device paths a stored port name stands for, in the order to try them: a
// path as it is; any other name below /dev ("ttyUSB0"); a Windows-style COMn name (n from 1)
// also as /dev/ttyS<n-1>, so that stored COMn values keep working.
//
// Thread rules: none; pure reads of the file system.

#include <string>
#include <vector>

namespace platform::serial {

struct PortEntry {
  std::string path;    // what is stored: "/dev/serial/by-id/usb-...-if00", "/dev/ttyS0"
  std::string target;  // the device a by-id link points to ("/dev/ttyUSB0"); empty otherwise
  std::string alias;   // the Windows name of a ttyS port ("COM1"); empty otherwise
};

// devRoot and sysRoot move the two trees for tests.
std::vector<PortEntry> ListPorts(const std::string& devRoot = "/dev",
                                 const std::string& sysRoot = "/sys/class/tty");

std::vector<std::string> PortPaths(const std::string& name);

// "/dev/ttyS0" for "COM1" (any letter case, n from 1 to 999); empty for any other name.
std::string ComNameDevice(const std::string& name);

}  // namespace platform::serial
