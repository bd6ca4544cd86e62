#pragma once
// The two engine methods that the server's health monitor asks on each poll, with the
// engine's own results (HRESULT and the thread's error information on failure).

#include <string>

#include "engine/EngineTypes.h"
#include "platform/com/HResult.h"

class IEngineStatus {
 public:
  virtual ~IEngineStatus() = default;
  virtual HRESULT GetStatus(EnumEngineStatus* status) = 0;
  virtual HRESULT GetErrorMessage(std::string* message) = 0;
};
