#pragma once
// How a plug-in's window library runs one operation of its table: on the host's
// user-interface thread only (with its application running), and with every failure turned
// into an HRESULT and a text for the plug-in, which reports it under its own method's name.

#include <string>

#include "platform/com/HResult.h"

namespace plugins::ui {

// Throws a CGeneralException unless the calling thread runs the host's application.
void RequireUiThread();

// The HRESULT and text of the exception being handled.
HRESULT DescribeCurrentException(std::string* error);

template <class Body>
HRESULT PluginUiCall(std::string* error, Body&& body) {
  try {
    RequireUiThread();
    body();
    return S_OK;
  } catch (...) {
    return DescribeCurrentException(error);
  }
}

}  // namespace plugins::ui
