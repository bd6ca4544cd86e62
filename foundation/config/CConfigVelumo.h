#pragma once
// The product key SOFTWARE\Korrinth\Velumo of the machine hive, created when missing and the
// caller may write, opened read-only when it may only read.

#include <string>

#include "foundation/config/CConfigVelumoProxyClientSupport.h"

class CConfigVelumo : public CConfigVelumoProxyClientSupport {
 public:
  static constexpr const char* kProductKeyPath = "SOFTWARE\\Korrinth\\Velumo";

  explicit CConfigVelumo(std::string& ownerErrorText);

  // Closes the key and opens the product key; on failure the owner's error text reads
  // "Could not open Velumo configuration" and the failure is passed on.
  void Load() override;

  // Handsets\<n> below the open product key (created when missing and writable; a failure
  // names "Handsets\<n>"); in proxy mode the proxied handle of the product key path +
  // "\Handsets\<n>". The caller closes it with CloseKeyHandle.
  HKEY OpenHandsetKey(int32_t n);

 protected:
  // Load, OpenHandsetKey(n), then body(key); the handset key and the product key are closed
  // afterwards and on any failure, which passes on.
  template <class Body>
  void WithHandsetKey(int32_t n, Body&& body) {
    HKEY key = nullptr;
    try {
      CConfigVelumo::Load();
      key = OpenHandsetKey(n);
      body(key);
    } catch (...) {
      CloseKeyHandle(key);
      CloseKey();
      throw;
    }
    CloseKeyHandle(key);
    CloseKey();
  }
};
