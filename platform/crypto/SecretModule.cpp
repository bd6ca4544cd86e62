// libvelumo_crypto.so's entry point. The module is linked with -Bsymbolic-functions, so that the
// functions named here are its own (Secret_linux.cpp), not the forwarders of Secret.cpp that
// every program has under the same names.
#include "platform/crypto/SecretModule.h"
#include "platform/crypto/Secret.h"

extern "C" __attribute__((visibility("default"))) const platform::crypto::SecretFunctions*
velumo_secret_functions() {
  static const platform::crypto::SecretFunctions functions = {
      &platform::crypto::KeyFilePath, &platform::crypto::SetKeyFilePath, &platform::crypto::Protect,
      &platform::crypto::Unprotect, &platform::crypto::LastErrorText};
  return &functions;
}
