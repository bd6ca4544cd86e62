/*
 * Stores COM classes, AppIDs and type libraries as keys and values below HKEY_CLASSES_ROOT. Each
 * register or unregister function checks its arguments, builds an ordered list of changes and
 * hands it to a single reg::Apply call. Lookups go the other way: ResolveClsid turns a ProgID into
 * a CLSID, then LookupClass reads the server key, which decides whether the class counts as
 * registered, and after it the remaining fields. Nothing is cached, so each lookup reads the
 * registry afresh.
 */
#include "platform/com/ClassRegistry.h"

#include <initializer_list>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform::com {
namespace {

namespace reg = platform::registry;
using Kind = reg::Change::Kind;

reg::Change Set(const std::string& path, const std::string& name, const std::string& data) {
  return reg::Change{Kind::SetValue, HKEY_CLASSES_ROOT, path, name, data};
}
reg::Change Key(const std::string& path) {
  return reg::Change{Kind::CreateKey, HKEY_CLASSES_ROOT, path, {}, {}};
}
reg::Change Delete(const std::string& path) {
  return reg::Change{Kind::DeleteKey, HKEY_CLASSES_ROOT, path, {}, {}};
}

// A value of HKEY_CLASSES_ROOT\path; missing keys and values read as "" with `found` false.
DWORD Read(const std::string& path, const std::string& name, std::string& data,
           bool* found = nullptr) {
  // Emptied first so that a caller's default does not pass for stored data: a class without
  // ThreadingModel reads back as "", not as the "Both" that InprocServerClass starts with.
  data.clear();
  if (found) *found = false;
  HKEY key = nullptr;
  DWORD r = reg::OpenKey(HKEY_CLASSES_ROOT, path, KEY_READ, &key);
  if (r == ERROR_SUCCESS) {
    r = reg::QueryValue(key, name, &data);
    reg::CloseKey(key);
  }
  // Covers a missing key and a missing value alike, so optional fields need no special handling;
  // other failures go back to the caller.
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (r == ERROR_SUCCESS && found) *found = true;
  return r;
}

// CLSIDs in their canonical form, upper-case hex, whatever case a caller used.
std::string Canonical(std::string clsid) {
  for (char& c : clsid)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return clsid;
}

// A registration without its names would write into HKEY_CLASSES_ROOT itself.
template <class Class>
bool HasNames(const Class& e) {
  // The size test comes first because front() and back() need a non-empty string, and it also
  // rejects "{}". A ProgID may not begin with a brace, since ResolveClsid tells the two kinds of
  // name apart by that character alone.
  return e.clsid.size() > 2 && e.clsid.front() == '{' && e.clsid.back() == '}' &&
         !e.progId.empty() && !e.versionIndependentProgId.empty() && e.progId[0] != '{' &&
         e.versionIndependentProgId[0] != '{';
}

// The CLSID that a CLSID text or a ProgID names, canonical; ERROR_FILE_NOT_FOUND when none.
DWORD ResolveClsid(const std::string& clsidOrProgId, std::string& clsid) {
  if (clsidOrProgId.empty()) return ERROR_FILE_NOT_FOUND;
  clsid = Canonical(clsidOrProgId);
  // A CLSID text is accepted without a registry read; whether the class exists shows only when
  // LookupClass reads its server key.
  if (clsidOrProgId[0] == '{') return ERROR_SUCCESS;
  bool found = false;
  // Either ProgID form has its own CLSID subkey, so the version-independent one is resolved in one
  // step without following CurVer.
  const DWORD r = Read(clsidOrProgId + "\\CLSID", "", clsid, &found);
  if (r != ERROR_SUCCESS) return r;
  if (!found || clsid.empty()) return ERROR_FILE_NOT_FOUND;
  clsid = Canonical(clsid);
  return ERROR_SUCCESS;
}

// A value of a class below its CLSID key: key path (after the CLSID) and value name.
struct ClassField {
  // Empty for the CLSID key itself, otherwise with a leading backslash, because LookupClass
  // appends it directly to the key.
  const char* path;
  const char* name;
  std::string* data;
};

// Resolves the class, reads the default value of its server key (ERROR_FILE_NOT_FOUND when
// missing), then the CLSID and the fields.
DWORD LookupClass(const std::string& clsidOrProgId, const char* serverKey, std::string& server,
                  std::string& clsidOut, std::initializer_list<ClassField> fields) {
  std::string clsid;
  bool found = false;
  DWORD r = ResolveClsid(clsidOrProgId, clsid);
  if (r != ERROR_SUCCESS) return r;
  const std::string key = "CLSID\\" + clsid;
  r = Read(key + serverKey, "", server, &found);
  if (r != ERROR_SUCCESS) return r;
  // A class registered with only the other kind of server ends here, so LookupLocalServerClass
  // does not find an in-process class.
  if (!found) return ERROR_FILE_NOT_FOUND;
  clsidOut = clsid;
  // Missing fields come back empty, but a read error stops the loop and leaves the entry partly
  // filled, so use it only on ERROR_SUCCESS.
  for (const ClassField& f : fields)
    if ((r = Read(key + f.path, f.name, *f.data)) != ERROR_SUCCESS) return r;
  return ERROR_SUCCESS;
}

// The ProgID keys of a class, both forms.
template <class Class>
void AddProgIdKeys(std::vector<reg::Change>& changes, const Class& e) {
  changes.push_back(Set(e.progId, "", e.description));
  changes.push_back(Set(e.progId + "\\CLSID", "", e.clsid));
  changes.push_back(Set(e.versionIndependentProgId, "", e.description));
  changes.push_back(Set(e.versionIndependentProgId + "\\CLSID", "", e.clsid));
  changes.push_back(Set(e.versionIndependentProgId + "\\CurVer", "", e.progId));
}

}  // namespace

DWORD RegisterLocalServerClass(const LocalServerClass& entry) {
  if (!HasNames(entry)) return ERROR_INVALID_PARAMETER;
  // Copied so that the canonical CLSID goes into the key path and into the values under both
  // ProgIDs alike.
  LocalServerClass e = entry;
  e.clsid = Canonical(e.clsid);
  const std::string clsidKey = "CLSID\\" + e.clsid;
  // The Delete has to stay ahead of the entries below clsidKey, or it would remove what they have
  // just written.
  std::vector<reg::Change> changes = {
      Delete(clsidKey),  // nothing of an older registration stays behind
      Set(clsidKey, "", e.description),
      Set(clsidKey, "AppID", e.appId),
      Set(clsidKey + "\\LocalServer32", "", e.program),
      Set(clsidKey + "\\ProgID", "", e.progId),
      Set(clsidKey + "\\VersionIndependentProgID", "", e.versionIndependentProgId),
      Set(clsidKey + "\\TypeLib", "", e.typeLib),
      Key(clsidKey + "\\Programmable"),
      Set(clsidKey + "\\DBus", "BusName", e.busName),
      Set(clsidKey + "\\DBus", "ObjectPath", e.objectPath),
      Set(clsidKey + "\\DBus", "Interface", e.interfaceName),
      Set(e.progId, "", e.description),
      Set(e.progId + "\\CLSID", "", e.clsid),
      Set(e.versionIndependentProgId, "", e.description),
      Set(e.versionIndependentProgId + "\\CLSID", "", e.clsid),
      Set(e.versionIndependentProgId + "\\CurVer", "", e.progId),
  };
  return reg::Apply(changes);
}

DWORD UnregisterLocalServerClass(const LocalServerClass& e) {
  // An empty ProgID would otherwise yield a Delete whose path is HKEY_CLASSES_ROOT itself, and an
  // empty CLSID one that names the whole CLSID branch.
  if (!HasNames(e)) return ERROR_INVALID_PARAMETER;
  return reg::Apply(
      {Delete("CLSID\\" + e.clsid), Delete(e.progId), Delete(e.versionIndependentProgId)});
}

DWORD LookupLocalServerClass(const std::string& clsidOrProgId, LocalServerClass& e) {
  // Clears the results of an earlier lookup. The name passed in must not refer to a string inside
  // `e`, because it is read only after this line.
  e = LocalServerClass{};
  return LookupClass(clsidOrProgId, "\\LocalServer32", e.program, e.clsid,
                     {{"", "", &e.description},
                      {"", "AppID", &e.appId},
                      {"\\ProgID", "", &e.progId},
                      {"\\VersionIndependentProgID", "", &e.versionIndependentProgId},
                      {"\\TypeLib", "", &e.typeLib},
                      {"\\DBus", "BusName", &e.busName},
                      {"\\DBus", "ObjectPath", &e.objectPath},
                      {"\\DBus", "Interface", &e.interfaceName}});
}

DWORD RegisterInprocServerClass(const InprocServerClass& entry,
                                const std::vector<reg::Change>& alsoApply) {
  if (!HasNames(entry) || entry.module.empty()) return ERROR_INVALID_PARAMETER;
  InprocServerClass e = entry;
  e.clsid = Canonical(e.clsid);
  const std::string clsidKey = "CLSID\\" + e.clsid;
  std::vector<reg::Change> changes = {
      Delete(clsidKey),
      Set(clsidKey, "", e.description),
      Set(clsidKey + "\\ProgID", "", e.progId),
      Set(clsidKey + "\\VersionIndependentProgID", "", e.versionIndependentProgId),
      Key(clsidKey + "\\Programmable"),
      Set(clsidKey + "\\InprocServer32", "", e.module),
      Set(clsidKey + "\\InprocServer32", "ThreadingModel", e.threadingModel),
      Set(clsidKey + "\\TypeLib", "", e.typeLib),
  };
  AddProgIdKeys(changes, e);
  // Appended last, so that the Delete at the head of the list cannot undo a change that alsoApply
  // makes below the class's key.
  changes.insert(changes.end(), alsoApply.begin(), alsoApply.end());
  return reg::Apply(changes);
}

DWORD UnregisterInprocServerClass(const InprocServerClass& e,
                                  const std::vector<reg::Change>& alsoApply) {
  if (!HasNames(e)) return ERROR_INVALID_PARAMETER;
  std::vector<reg::Change> changes = {Delete("CLSID\\" + Canonical(e.clsid)), Delete(e.progId),
                                      Delete(e.versionIndependentProgId)};
  changes.insert(changes.end(), alsoApply.begin(), alsoApply.end());
  return reg::Apply(changes);
}

DWORD LookupInprocServerClass(const std::string& clsidOrProgId, InprocServerClass& e) {
  e = InprocServerClass{};
  return LookupClass(clsidOrProgId, "\\InprocServer32", e.module, e.clsid,
                     {{"", "", &e.description},
                      {"\\ProgID", "", &e.progId},
                      {"\\VersionIndependentProgID", "", &e.versionIndependentProgId},
                      {"\\TypeLib", "", &e.typeLib},
                      {"\\InprocServer32", "ThreadingModel", &e.threadingModel}});
}

DWORD RegisterAppId(const std::string& appId, const std::string& programName,
                    const std::string& exeName) {
  if (appId.empty() || exeName.empty()) return ERROR_INVALID_PARAMETER;
  // No Delete comes first, so other values under an existing AppID, such as LocalService, survive
  // a repeated registration.
  return reg::Apply(
      {Set("AppID\\" + appId, "", programName), Set("AppID\\" + exeName, "AppID", appId)});
}

DWORD UnregisterAppId(const std::string& appId, const std::string& exeName) {
  if (appId.empty() || exeName.empty()) return ERROR_INVALID_PARAMETER;
  return reg::Apply({Delete("AppID\\" + appId), Delete("AppID\\" + exeName)});
}

DWORD RegisterTypeLib(const std::string& typeLib, const std::string& version,
                      const std::string& name) {
  if (typeLib.empty() || version.empty()) return ERROR_INVALID_PARAMETER;
  // Deleting the library's key drops the versions below it, so registering 1.1 after 1.0 leaves
  // just 1.1.
  return reg::Apply(
      {Delete("TypeLib\\" + typeLib), Set("TypeLib\\" + typeLib + "\\" + version, "", name)});
}

DWORD UnregisterTypeLib(const std::string& typeLib) {
  // An empty id would make the path end at "TypeLib\", the parent of the other libraries.
  if (typeLib.empty()) return ERROR_INVALID_PARAMETER;
  return reg::Apply({Delete("TypeLib\\" + typeLib)});
}

}  // namespace platform::com
