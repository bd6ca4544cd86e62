/*
 * Opens the product key as the object's own key and hands out handset keys below it, in direct or
 * proxied form.
 */
#include "foundation/config/CConfigVelumo.h"

#include "foundation/errors/ErrorReporting.h"

CConfigVelumo::CConfigVelumo(std::string& ownerErrorText)
    : CConfigVelumoProxyClientSupport(ownerErrorText) {}

void CConfigVelumo::Load() {
  CloseKey();
  try {
    OpenKey(HKEY_LOCAL_MACHINE, kProductKeyPath);
  } catch (...) {
    m_sOwnerErrorText = "Could not open Velumo configuration";
    throw;
  }
}

HKEY CConfigVelumo::OpenHandsetKey(int32_t n) {
  const std::string number = std::to_string(n);
  // A proxied handle is no registry parent, so the full path is named again from the machine hive.
  if (IsProxyMode()) {
    return OpenRootKeyWithBestPermisions_RemoteProxy(
        HKEY_LOCAL_MACHINE, std::string(kProductKeyPath) + "\\Handsets\\" + number);
  }
  bool readOnly = false;
  return RegCreateOrOpenKey(m_hKey, "Handsets\\" + number, readOnly, false);
}
