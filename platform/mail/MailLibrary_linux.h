#pragma once
// The mail library's one initialisation, shared by the layer's sources (GMime's own counter of
// initialisations is not guarded against two threads).

#include <gmime/gmime.h>

#include <mutex>

namespace platform::mail {

inline void InitMailLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace platform::mail
