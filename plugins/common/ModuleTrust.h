#pragma once
// Whether a plug-in module may be loaded: only a file given by an absolute path that lies, once
// every link is resolved, inside the plug-in folder, and only when the file and every folder
// from its own up to "/" belong to root and are writable by nobody else (above the plug-in
// folder a sticky folder writable by all passes). Since only root can then change what lies
// there, the file that was checked is the file that loads.

#include <string>

namespace plugins {

enum class ModuleTrust { Trusted, Missing, Refused };

// realPath: the resolved path (when Trusted); reason: why not, naming the file or folder.
ModuleTrust CheckModuleTrust(const std::string& path, const std::string& pluginDir,
                             std::string& realPath, std::string& reason);

}  // namespace plugins
