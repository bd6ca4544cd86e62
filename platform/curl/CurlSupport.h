#pragma once
// What the layers on libcurl (platform/http, platform/mail) share. Included only by their
// _linux.cpp files: no caller of those layers sees a libcurl type.

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/com/HResult.h"
#include "platform/sync/StopRequest.h"

namespace platform::curl {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using StringList = std::unique_ptr<curl_slist, ListDeleter>;

// A new easy handle (nullptr when libcurl cannot make one). The library is initialised once
// per process on first use; signals are never used for time-outs.
EasyHandle NewEasyHandle();

// Points the handle at the CA bundle named by SSL_CERT_FILE when that is set; otherwise the
// system's trust store of the libcurl build stays in use.
void ApplyTrustStore(CURL* handle);

// curl_easy_perform that also ends as soon as stop is requested, or once overdue returns true
// (CURLE_ABORTED_BY_CALLBACK; overdue is asked at least once a second while the transfer
// runs, and also at the turn that ends it for the stop); without either it is
// curl_easy_perform. libcurl drops the connection without the protocol's goodbye then, except
// one it keeps from a wait of the protocol's own end (SMTP's answer to the end of the data):
// it says goodbye on that when the transfer lets it go.
[[nodiscard]] CURLcode PerformUntilStopped(CURL* handle, const sync::StopRequest* stop,
                                           const std::function<bool()>& overdue = {});

// The one mapping of libcurl results to the Win32 numbers of the internet functions.
[[nodiscard]] DWORD Win32FromCurlCode(CURLcode code);

// Appends a header line to a list; false when libcurl could not allocate.
[[nodiscard]] bool AppendToList(StringList& list, const std::string& line);

}  // namespace platform::curl
