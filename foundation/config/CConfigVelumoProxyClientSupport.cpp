/*
 * Routes configuration access either straight to CConfigReg or, in proxy mode, through a table of
 * named keys and a broker. Opening a key in proxy mode just records its path and yields the
 * entry's index; a read turns that index back into a path and sends it to the broker with the
 * value name. When the broker fails, the read throws a special exception, and the failover method
 * drops the key, turns proxy mode off and runs Load again. The table and the factory are
 * process-wide, each under its own mutex, while the broker connection and the mode belong to one
 * object.
 */
#include "foundation/config/CConfigVelumoProxyClientSupport.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/errors/ErrorReporting.h"
#include "foundation/errors/LastingCondition.h"

namespace {

const char kProductKeyPath[] = "SOFTWARE\\Korrinth\\Velumo";

struct ProxyEntry {
  HKEY root;
  std::string path;
};

std::mutex g_tableMutex;
// Entries keep their position for the life of the process, because handles already given out are
// indices into it.
std::vector<ProxyEntry> g_table;

std::mutex g_factoryMutex;
CConfigVelumoProxyClientSupport::BrokerFactory g_factory;

// Whether the broker was last found unreachable (and that was said): every client object of a
// process reads the configuration, and the event log hears it once, then on a change.
LastingCondition g_unreachable;

HKEY HandleOf(size_t index) { return reinterpret_cast<HKEY>(static_cast<uintptr_t>(index)); }
size_t IndexOf(HKEY handle) { return static_cast<size_t>(reinterpret_cast<uintptr_t>(handle)); }

// Checks a handle by looking it up, as the design does.
void CheckHandle(HKEY handle) {
  HKEY root = nullptr;
  std::string path;
  CConfigVelumoProxyCommon::GetKeyPathForSection(handle, root, path);
}

}  // namespace

void CConfigVelumoProxyClientSupport::SetBrokerFactory(BrokerFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
  (void)g_unreachable.Ended();
}

CConfigVelumoProxyClientSupport::CConfigVelumoProxyClientSupport(std::string& ownerErrorText)
    : CConfigReg(ownerErrorText) {}

CConfigVelumoProxyClientSupport::~CConfigVelumoProxyClientSupport() {
  m_broker.reset();
  // A proxied handle is only forgotten; it must never reach the registry.
  if (m_bProxyMode) m_hKey = nullptr;
}

IConfigurationBroker& CConfigVelumoProxyClientSupport::GetServer() {
  if (!m_broker) {
    // The factory is copied under the lock and called after its release, so a slow connection
    // attempt does not hold up other threads and a factory may itself call SetBrokerFactory.
    BrokerFactory factory;
    {
      std::lock_guard lock(g_factoryMutex);
      factory = g_factory;
    }
    if (!factory) ThrowCOMError(E_FAIL, "No registery proxying support");
    std::unique_ptr<IConfigurationBroker> broker;
    // An empty pointer counts as failure even with a success code. m_broker is set only
    // afterwards, so a failed attempt leaves it empty and the next call tries again.
    if (FAILED(factory(broker)) || !broker) {
      ThrowCOMError(E_FAIL,
                    "CConfigVelumoProxyClientSupport::GetServer: Could not connect to Velumo "
                    "service");
    }
    m_broker = std::move(broker);
  }
  return *m_broker;
}

void CConfigVelumoProxyClientSupport::ReadConfigurationWithFailOverToDirectAccess() {
  if (!m_bProxyMode) return Load();
  try {
    // Load is virtual: the override of the derived class runs here and once more after the switch,
    // so it must be able to start over.
    Load();
  } catch (const CConfigVelumoProxyClientSupport_SwitchToDirectRegAccess&) {
    if (m_saidUnreachable) {
      WriteEventLogEntry(
          EVENTLOG_WARNING_TYPE,
          "CConfigVelumoProxyClientSupport::ReadConfigurationWithFailOverToDirectAccess"
          " - Retry ReadConfig with ProxyMode disabled",
          GetEventSourceName());
    }
    // The order matters: CloseKey must still see proxy mode to merely forget the handle,
    // SetProxyModes refuses while a key is held, and Load then opens a real registry key.
    CloseKey();
    SetProxyModes(false);
    Load();
  }
}

std::string CConfigVelumoProxyClientSupport::GetParameter(HKEY key, const std::string& name,
                                                          bool useDefault,
                                                          const std::string& defaultValue,
                                                          bool logMissing) {
  if (!m_bProxyMode)
    return CConfigReg::GetParameter(key, name, useDefault, defaultValue, logMissing);
  HKEY root = nullptr;
  std::string path;
  CConfigVelumoProxyCommon::GetKeyPathForSection(key, root, path);
  if (root != HKEY_LOCAL_MACHINE) ThrowCOMError(E_FAIL, "hRootParentHkey invalid");
  {
    // The services' build has no broker at all: that is no reason to fail over.
    std::lock_guard lock(g_factoryMutex);
    // This plain E_FAIL is thrown outside the try below, so it is not turned into the failover
    // exception. An object that already has its broker goes on without the factory.
    if (!g_factory && !m_broker) ThrowCOMError(E_FAIL, "No registery proxying support");
  }
  int32_t exists = 0;
  std::string value;
  // Whatever goes wrong here, from connecting to a failed HRESULT, ends as the one exception that
  // the failover method catches. A value that does not exist is a successful answer and does not
  // lead there.
  try {
    const HRESULT hr = GetServer().GetConfigurationParameter(path, name, exists, value);
    if (FAILED(hr)) ThrowCOMError(hr, "GetConfigurationParameter failed");
  } catch (...) {
    m_saidUnreachable = g_unreachable.Begins();
    if (m_saidUnreachable) {
      WriteEventLogEntry(EVENTLOG_WARNING_TYPE,
                         "VelumoClient: Could not access VelumoServer for registry proxying - Will "
                         "fall back to direct registry access, the host process may need to be "
                         "launched with 'Run As Administrator'",
                         GetEventSourceName());
    }
    throw CConfigVelumoProxyClientSupport_SwitchToDirectRegAccess(
        "CConfigVelumoProxyClientSupport_SwitchToDirectRegAccess Exception raised as could not "
        "access VelumoServer");
  }
  (void)g_unreachable.Ended();
  // A stored empty text is returned as it is; the default stands in only for a value that does not
  // exist.
  if (exists != 0) return value;
  if (logMissing) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE, "Could not find reg value: " + name,
                       GetEventSourceName());
  }
  if (useDefault) return defaultValue;
  ThrowCOMError(E_FAIL, "Reg value did not exist " + name + " string value");
}

std::string CConfigVelumoProxyClientSupport::GetParameterInOpenKey(const std::string& name,
                                                                   bool useDefault,
                                                                   const std::string& defaultValue,
                                                                   bool logMissing) {
  return GetParameter(m_hKey, name, useDefault, defaultValue, logMissing);
}

void CConfigVelumoProxyClientSupport::SetParameter(HKEY key, const std::string& name,
                                                   const std::string& value) {
  if (!m_bProxyMode) return CConfigReg::SetParameter(key, name, value);
  // An unknown handle is reported first, then a read-only object, and only then the lack of
  // support.
  CheckHandle(key);
  if (m_bReadOnly) ThrowCOMError(E_FAIL, "Insufficent rights to write to the registry");
  ThrowCOMError(E_FAIL, "CConfigVelumoProxyClientSupport::SetParameter: Proxy mode not implmented");
}

void CConfigVelumoProxyClientSupport::SetParameterInOpenKey(const std::string& name,
                                                            const std::string& value) {
  SetParameter(m_hKey, name, value);
}

DWORD CConfigVelumoProxyClientSupport::DeleteParameter(HKEY key, const std::string& name,
                                                       bool noThrow) {
  if (!m_bProxyMode) return CConfigReg::DeleteParameter(key, name, noThrow);
  CheckHandle(key);
  if (m_bReadOnly) ThrowCOMError(E_FAIL, "Insufficent rights to delete registry value");
  ThrowCOMError(E_FAIL,
                "CConfigVelumoProxyClientSupport::DeleteParameter: Proxy mode not implmented");
}

bool CConfigVelumoProxyClientSupport::ParameterExists(HKEY key, const std::string& name) {
  if (!m_bProxyMode) return CConfigReg::ParameterExists(key, name);
  CheckHandle(key);
  ThrowCOMError(E_FAIL,
                "CConfigVelumoProxyClientSupport::ParameterExists: Proxy mode not implmented");
}

void CConfigVelumoProxyClientSupport::GetListOfSubKeys(HKEY key, std::vector<std::string>& list) {
  if (!m_bProxyMode) return CConfigReg::GetListOfSubKeys(key, list);
  CheckHandle(key);
  ThrowCOMError(E_FAIL,
                "CConfigVelumoProxyClientSupport::GetListOfSubKeys: Proxy mode not implmented");
}

HKEY CConfigVelumoProxyClientSupport::OpenKey(HKEY parent, const std::string& path) {
  if (!m_bProxyMode) return CConfigReg::OpenKey(parent, path);
  // Nothing is opened, so a missing key or an unreachable broker shows at the first read at the
  // earliest.
  m_hKey = OpenRootKeyWithBestPermisions_RemoteProxy(parent, path);
  return m_hKey;
}

void CConfigVelumoProxyClientSupport::CloseKey() {
  if (!m_bProxyMode) return CConfigReg::CloseKey();
  // The entry stays in the table; only this object's reference to it is dropped.
  if (m_hKey != nullptr) {
    CConfigVelumoProxyCommon::ValidityCheckProxyHKEY(m_hKey);
    m_hKey = nullptr;
  }
}

void CConfigVelumoProxyClientSupport::CloseKeyHandle(HKEY key) {
  if (!m_bProxyMode) return CConfigReg::CloseKeyHandle(key);
  // As the design: the object's own handle is checked, the one given is left alone.
  CConfigVelumoProxyCommon::ValidityCheckProxyHKEY(m_hKey);
}

HKEY CConfigVelumoProxyClientSupport::OpenRootKeyWithBestPermisions_RemoteProxy(
    HKEY parent, const std::string& subKey) {
  if (parent != HKEY_LOCAL_MACHINE) {
    ThrowCOMError(E_FAIL,
                  "CConfigVelumoProxyClientSupport::OpenRootKeyWithBestPermisions_RemoteProxy - "
                  "hParent invalid");
  }
  const std::string root = kProductKeyPath;
  if (subKey.compare(0, root.size(), root) != 0) {
    ThrowCOMError(E_FAIL,
                  "CConfigVelumoProxyClientSupport::OpenRootKeyWithBestPermisions_RemoteProxy - "
                  "sSubKey does not start wih root path");
  }
  // "SOFTWARE\Korrinth\Velumo\Handsets\3" is registered as "\Handsets\3", and the product key
  // itself as an empty path, the form the broker expects.
  return CConfigVelumoProxyCommon::RegisterProxyKey(parent, subKey.substr(root.size()));
}

void CConfigVelumoProxyClientSupport::SetProxyModes(bool on) {
  // Setting the mode already in force is allowed with a key open; a real change is not, since the
  // held handle would then be taken for the wrong kind.
  if (m_hKey != nullptr && on != m_bProxyMode) {
    ThrowCOMError(E_FAIL,
                  "CConfigVelumoProxyClientSupport::SetProxyModes: Not safe to switch ProxyMode "
                  "when key is open");
  }
  m_bProxyMode = on;
}

HKEY CConfigVelumoProxyCommon::RegisterProxyKey(HKEY root, const std::string& path) {
  std::lock_guard lock(g_tableMutex);
  // Opening the same path again yields the same index, so repeated loads do not lengthen the
  // table.
  for (size_t i = 0; i < g_table.size(); ++i) {
    if (g_table[i].root == root && g_table[i].path == path) return HandleOf(i);
  }
  g_table.push_back({root, path});
  return HandleOf(g_table.size() - 1);
}

void CConfigVelumoProxyCommon::GetKeyPathForSection(HKEY handle, HKEY& root, std::string& path) {
  {
    // The fields are copied out under the lock, since an append in another thread may move the
    // entries.
    std::lock_guard lock(g_tableMutex);
    const size_t index = IndexOf(handle);
    if (index < g_table.size()) {
      root = g_table[index].root;
      path = g_table[index].path;
      return;
    }
  }
  ThrowCOMError(E_FAIL, "CConfigVelumoProxyCommon::GetKeyPathForSection - Proxy HKEY Invalid");
}

void CConfigVelumoProxyCommon::ValidityCheckProxyHKEY(HKEY handle) {
  {
    std::lock_guard lock(g_tableMutex);
    if (IndexOf(handle) < g_table.size()) return;
  }
  ThrowCOMError(E_FAIL, "CConfigVelumoProxyCommon::ValidityCheckProxyHKEY - Proxy HKEY Invalid");
}
