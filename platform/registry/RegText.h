#pragma once
// The text form of registry key trees, in which velumo-reg exports and imports them:
//
//   ; a comment (also "#"); blank lines are ignored
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Korrinth\Velumo]   a key, created when missing; the values
//   "DSN"="VelumoQueue"                               below it belong to it
//   @="text"                                          the key's default (unnamed) value
//   "Obsolete"=-                                      deletes a value
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Korrinth\Old]       deletes a key with everything below it
//
// Roots: HKEY_LOCAL_MACHINE (HKLM) and HKEY_CLASSES_ROOT (HKCR). In quoted names and data a
// backslash escapes: \\ \" \n (line feed) \r \t and \xHH (any other control character);
// every other character is UTF-8 as it is. A stored backslash-n pair is therefore written \\n.

#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform::registry {

// Parses a whole text into the changes it asks for, in order. On the first fault answers false
// with "line N: <what is wrong>" in error, and no changes.
[[nodiscard]] bool ParseRegText(const std::string& text, std::vector<Change>* changes,
                                std::string* error);

// Writes the key root\path and everything below it: each key's section, then its values, then
// its sub-keys, all in name order. A missing key answers ERROR_FILE_NOT_FOUND.
[[nodiscard]] DWORD ExportRegText(HKEY root, const std::string& path, std::string* text);

// The section line of a key and the line of one value (without line end).
std::string SectionLine(HKEY root, const std::string& path);
std::string ValueLine(const std::string& name, const std::string& data);

}  // namespace platform::registry
