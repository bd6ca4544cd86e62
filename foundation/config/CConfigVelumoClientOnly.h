#pragma once
// The root values that every client of the queue database needs. All are required: a missing
// one makes Load fail with "Could not open <name> string value". Password is a protected value;
// one that cannot be decrypted (a process that may not read the machine key) does not fail
// Load: GetPassword raises the failure when the password is needed, so that a client that
// never opens the queue database works without the key.

#include <optional>
#include <string>

#include "foundation/config/CConfigVelumo.h"
#include "platform/com/ComError.h"

class CConfigVelumoClientOnly : public CConfigVelumo {
 public:
  explicit CConfigVelumoClientOnly(std::string& ownerErrorText);

  // CConfigVelumo::Load, then InstalledPath, OutgoingQueueEnabled, IncomingQueueEnabled, DSN,
  // Username and Password in this order. The key stays open.
  void Load() override;

  const std::string& GetInstalledPath() const { return m_sInstalledPath; }
  bool IsOutgoingQueueEnabled() const { return m_bOutgoingQueueEnabled; }
  bool IsIncomingQueueEnabled() const { return m_bIncomingQueueEnabled; }
  const std::string& GetDSN() const { return m_sDSN; }
  const std::string& GetUsername() const { return m_sUsername; }
  // The plain password (never write it to a log); raises the decryption failure of Load.
  const std::string& GetPassword() const;

 private:
  std::string m_sInstalledPath;
  bool m_bOutgoingQueueEnabled = false;
  bool m_bIncomingQueueEnabled = false;
  std::string m_sDSN;
  std::string m_sUsername;
  std::string m_sPassword;
  std::optional<platform::com::ComError> m_passwordFailure;
};
