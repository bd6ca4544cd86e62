#include "foundation/errors/CGeneralException.h"

#include <cstdio>

std::string CTAPIException::GetDescription() const {
  char suffix[80];
  std::snprintf(suffix, sizeof suffix, " (TAPI Result Code: 0x%x, TAPI Error: %x)",
                static_cast<unsigned>(m_tapiResultCode), static_cast<unsigned>(m_tapiError));
  return CGeneralException::GetDescription() + suffix;
}
