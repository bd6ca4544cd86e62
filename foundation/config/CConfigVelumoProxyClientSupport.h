#pragma once
// CConfigReg with a proxy mode, in which keys are not opened in the registry but only named in
// a process-wide table (CConfigVelumoProxyCommon), so that reads can go to the configuration
// broker. Proxy mode is off at construction; the services and plug-ins never switch it on.
//
// In proxy mode the object's key and the keys it hands out are proxied handles: indices into
// the table, not registry keys (index 0 is indistinguishable from "no key", as in the design).
// A proxy-mode read goes to the broker reader that the client library installs; without one
// (the services' build) it fails with E_FAIL "No registery proxying support". Writes, deletes,
// existence tests and sub-key lists are not implemented in proxy mode and fail with the texts
// of the design.
//
// Thread rules: as CConfigReg; the table and the installed reader are shared by all threads.

#include <functional>
#include <string>
#include <vector>

#include "foundation/config/CConfigReg.h"

class CConfigVelumoProxyClientSupport : public CConfigReg {
 public:
  // The broker-capable read of the client library: the value name of the proxied key, with the
  // flags of GetParameter. Installed once per process; an empty function removes it.
  using BrokerReader = std::function<std::string(CConfigVelumoProxyClientSupport& self, HKEY key,
                                                 const std::string& name, bool useDefault,
                                                 const std::string& defaultValue, bool logMissing)>;
  static void SetBrokerReader(BrokerReader reader);

  explicit CConfigVelumoProxyClientSupport(std::string& ownerErrorText);
  ~CConfigVelumoProxyClientSupport() override;

  std::string GetParameter(HKEY key, const std::string& name, bool useDefault,
                           const std::string& defaultValue, bool logMissing) override;
  std::string GetParameterInOpenKey(const std::string& name, bool useDefault,
                                    const std::string& defaultValue, bool logMissing) override;
  void SetParameter(HKEY key, const std::string& name, const std::string& value) override;
  void SetParameterInOpenKey(const std::string& name, const std::string& value) override;
  DWORD DeleteParameter(HKEY key, const std::string& name, bool noThrow) override;
  bool ParameterExists(HKEY key, const std::string& name) override;
  void GetListOfSubKeys(HKEY key, std::vector<std::string>& list) override;
  HKEY OpenKey(HKEY parent, const std::string& path) override;
  void CloseKey() override;
  void CloseKeyHandle(HKEY key) override;

  // Names parent\subKey in the table and answers its handle. The parent must be the machine
  // hive and subKey begin with "SOFTWARE\Korrinth\Velumo" (case-sensitive); the rest of the
  // path is registered. No broker call is made.
  HKEY OpenRootKeyWithBestPermisions_RemoteProxy(HKEY parent, const std::string& subKey);

  // Switches proxy mode; refused while the object holds a key (handle not zero).
  void SetProxyModes(bool on);
  bool IsProxyMode() const { return m_bProxyMode; }

 private:
  bool m_bProxyMode = false;
};

// The process-wide table of proxied keys: entries (root, path relative to the product key) are
// appended and never removed; a handle is an entry's index.
class CConfigVelumoProxyCommon {
 public:
  // The handle of the entry with this root and path (compared exactly), appended when new.
  static HKEY RegisterProxyKey(HKEY root, const std::string& path);
  // E_FAIL "CConfigVelumoProxyCommon::GetKeyPathForSection - Proxy HKEY Invalid" for a handle
  // that is not in the table.
  static void GetKeyPathForSection(HKEY handle, HKEY& root, std::string& path);
  // E_FAIL "CConfigVelumoProxyCommon::ValidityCheckProxyHKEY - Proxy HKEY Invalid" likewise.
  static void ValidityCheckProxyHKEY(HKEY handle);
};
