#pragma once
// The COM error: an HRESULT with the description of the error information that came with it.
// Deliberately not a std::exception, as the Windows type it replaces: a handler for
// std::exception does not catch it.

#include <string>

#include "platform/com/HResult.h"

namespace platform::com {

class ComError {
 public:
  explicit ComError(HRESULT hr, std::string description = {}, std::string source = {})
      : m_hr(hr), m_description(std::move(description)), m_source(std::move(source)) {}
  virtual ~ComError() = default;

  HRESULT Error() const { return m_hr; }
  // UTF-8; empty when the error came without error information.
  const std::string& Description() const { return m_description; }
  const std::string& Source() const { return m_source; }
  // The system's text for the HRESULT alone, as "Unknown error 0x80004005".
  std::string ErrorMessage() const;

 private:
  HRESULT m_hr;
  std::string m_description;
  std::string m_source;
};

}  // namespace platform::com
