#include "platform/curl/CurlSupport.h"

#include <cstdlib>
#include <mutex>

#include "platform/http/InternetErrors.h"

namespace platform::curl {

EasyHandle NewEasyHandle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  EasyHandle handle(curl_easy_init());
  if (handle) curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  return handle;
}

void ApplyTrustStore(CURL* handle) {
  const char* bundle = std::getenv("SSL_CERT_FILE");
  if (bundle && *bundle) curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
}

DWORD Win32FromCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CERTPROBLEM:
      return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

namespace {

struct Abort {
  const sync::StopRequest* stop;
  const std::function<bool()>& overdue;
};

int AbortWhenStopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const Abort*>(user);
  // Asked also once the stop came, so that the caller may act on it.
  const bool overdue = abort->overdue && abort->overdue();
  return overdue || (abort->stop && abort->stop->IsRequested()) ? 1 : 0;
}

}  // namespace

CURLcode PerformUntilStopped(CURL* handle, const sync::StopRequest* stop,
                             const std::function<bool()>& overdue) {
  if (!stop && !overdue) return curl_easy_perform(handle);
  if (stop && stop->IsRequested()) return CURLE_ABORTED_BY_CALLBACK;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  // The transfer ends through its progress callback: libcurl then drops the connection
  // without the protocol's goodbye. Taking the handle out of a running transfer instead
  // would make libcurl finish the dialogue, waiting up to the transfer's time-outs.
  Abort abort{stop, overdue};
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &abort);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* message = curl_multi_info_read(multi.get(), &left);
      result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
      break;
    }
    // The transfer's own time-outs still bound it: libcurl shortens this wait to its next
    // deadline. Once the stop is requested its descriptor stays readable and is left out,
    // so that the wait for the callback's next turn does not spin.
    curl_waitfd stopFd{stop ? stop->Descriptor() : -1, CURL_WAIT_POLLIN, 0};
    const unsigned extra = stop && !stop->IsRequested() ? 1 : 0;
    if (curl_multi_poll(multi.get(), &stopFd, extra, 1000, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), handle);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  return result;
}

bool AppendToList(StringList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace platform::curl
