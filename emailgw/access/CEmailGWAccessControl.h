#pragma once
// Decides whether the sender of an e-mail may have it sent on as SMS. Mode 1 allows only the
// senders of the allowed list (EmailGWAccessControlAllowedUsers, entries separated by ';',
// each a full address or a domain, compared in lower case); any other mode allows everyone.
// Entries are not trimmed: " a@b.com" never matches.
//
// Thread rules: Load and IsAllowed may run on different threads; both hold the object's mutex.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sync/CMutex.h"

class CEmailGWConfiguration;

class CEmailGWAccessControl {
 public:
  CEmailGWAccessControl() = default;
  virtual ~CEmailGWAccessControl() = default;

  // Takes the mode; in mode 1 also rebuilds the list. In other modes the list is kept unused.
  void Load(CEmailGWConfiguration& config);
  bool IsAllowed(const std::string& senderAddress);

 private:
  CMutex m_mutex;
  int32_t m_nMode = 0;
  std::vector<std::string> m_allowed;
};
