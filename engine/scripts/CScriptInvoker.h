#pragma once
// Runs one incoming-message or notification script: a program, started with the parameter
// values as its arguments, or an HTTP(S) URL, fetched with them as query parameters.
//
// A program gets each value as one argument exactly as it is (no shell, no quoting), standard
// input from /dev/null; it is not waited for and its output is not read, so its answer is
// empty. A URL ran only when it answered with a 2xx status within the time-out; its answer is
// the reply body. A stop request, when given, ends the wait for a URL's answer: the script
// then did not run.
// Failures never leave Invoke: they are reported to the event log under
// "CHandset::CallSMSReceiveScript" and Invoke answers false with an empty answer.
// One object per call; several workers may invoke scripts at the same time.

#include <cstdint>
#include <string>

#include "engine/scripts/ScriptParameters.h"

namespace platform::sync {
class StopRequest;
}

class CScriptInvoker {
 public:
  static constexpr uint32_t kDefaultUrlTimeoutMs = 30000;

  // urlTimeoutMs: how long a URL may take to answer, connecting included.
  explicit CScriptInvoker(uint32_t urlTimeoutMs = kDefaultUrlTimeoutMs);
  virtual ~CScriptInvoker();

  // HTTPProxyAddress; empty for a direct connection.
  void SetProxyAddress(const std::string& proxy) { m_proxy = proxy; }
  // Watched by URL calls (kept by the caller; nullptr: none).
  void SetStopRequest(const platform::sync::StopRequest* stop) { m_stop = stop; }

  // True when the program was started or the URL answered with a 2xx status.
  bool Invoke(const std::string& script, const ScriptParameters& parameters, std::string& answer);

  // The URL called for `script`: script + "?" + name=value pairs in map order (joined by "&"),
  // each value percent-encoded once (letters and digits kept).
  static std::string BuildUrl(const std::string& script, const ScriptParameters& parameters);

 private:
  void RunProgram(const std::string& script, const ScriptParameters& parameters);
  std::string CallUrl(const std::string& script, const ScriptParameters& parameters);

  std::string m_proxy;
  const platform::sync::StopRequest* m_stop = nullptr;
  uint32_t m_urlTimeoutMs;
};
