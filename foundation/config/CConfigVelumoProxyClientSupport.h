#pragma once
// CConfigReg with a proxy mode, in which keys are not opened in the registry but only named in
// a process-wide table (CConfigVelumoProxyCommon), so that reads can go to the configuration
// broker. Proxy mode is off at construction; the services and plug-ins never switch it on.
//
// In proxy mode the object's key and the keys it hands out are proxied handles: indices into
// the table, not registry keys (index 0 is indistinguishable from "no key", as in the design).
// A proxy-mode read asks the broker, which the client library makes reachable by installing a
// broker factory (SetBrokerFactory); without one (the services' build) it fails with E_FAIL
// "No registery proxying support". A broker that cannot be created or answers a failure makes
// the read throw CConfigVelumoProxyClientSupport_SwitchToDirectRegAccess, on which
// ReadConfigurationWithFailOverToDirectAccess reads again directly. Writes, deletes, existence
// tests and sub-key lists are not implemented in proxy mode and fail with the design's texts.
//
// Thread rules: as CConfigReg; the table and the installed factory are shared by all threads.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/CConfigReg.h"

// The configuration broker as a proxy-mode object reaches it.
class IConfigurationBroker {
 public:
  virtual ~IConfigurationBroker() = default;
  // The stored text of a value below the product key (path empty or "\Sub\Key") and whether
  // it exists. A failed HRESULT when the broker could not answer.
  virtual HRESULT GetConfigurationParameter(const std::string& path, const std::string& name,
                                            int32_t& exists, std::string& value) = 0;
};

class CConfigVelumoProxyClientSupport : public CConfigReg {
 public:
  // Signals that the broker could not be used; what() holds the design's text.
  class CConfigVelumoProxyClientSupport_SwitchToDirectRegAccess : public std::exception {
   public:
    explicit CConfigVelumoProxyClientSupport_SwitchToDirectRegAccess(std::string message)
        : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

   private:
    std::string m_message;
  };

  // Creates a connection to the broker; a failed HRESULT when it cannot. Installed once per
  // process by the client library; an empty function removes it.
  using BrokerFactory = std::function<HRESULT(std::unique_ptr<IConfigurationBroker>& broker)>;
  static void SetBrokerFactory(BrokerFactory factory);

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

  // The broker, created at the first need and kept until the object ends: E_FAIL
  // "CConfigVelumoProxyClientSupport::GetServer: Could not connect to Velumo service" when it
  // cannot be created.
  IConfigurationBroker& GetServer();

  // Load; in proxy mode, when the broker cannot be used, writes two event-log warnings and
  // loads again reading the store directly (the object stays in direct mode). Other failures
  // pass unchanged. The warnings are written once per process while the broker stays
  // unusable: again only after a read through the broker succeeded (or a new factory).
  void ReadConfigurationWithFailOverToDirectAccess();

 protected:
  // Proxied handles never reach the registry.
  bool MayRewriteSecrets() const override {
    return !m_bProxyMode && CConfigReg::MayRewriteSecrets();
  }

 private:
  bool m_bProxyMode = false;
  bool m_saidUnreachable = false;  // this object's failed read wrote the warning
  std::unique_ptr<IConfigurationBroker> m_broker;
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
