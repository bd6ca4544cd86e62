#pragma once
// Registers the built-in AT transport with the engine's transport factory for the types
// "Handset" and "GSM Modem". The server calls it once at start, before the engine starts.

namespace gsm {

void RegisterATTransport();

}  // namespace gsm
