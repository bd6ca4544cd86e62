#pragma once
// A stop request that a thread's blocking waits in other layers watch: once Request is called
// it stays requested until Reset, and every wait that watches it ends at once (sockets and
// mail transfers poll its descriptor). Unlike an Event, it can be waited for together with I/O.
// Request, IsRequested and Wait may be called from any thread; Reset while no wait watches it.

#include "platform/sync/Waitable.h"

namespace platform::sync {

class StopRequest : public Waitable {
 public:
  // Throws std::system_error when the system has no descriptor to give.
  StopRequest();
  ~StopRequest() override;
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  void Request();
  void Reset();
  bool IsRequested() const;
  // WAIT_OBJECT_0 when the stop is requested within the time, else WAIT_TIMEOUT.
  [[nodiscard]] DWORD Wait(DWORD milliseconds) override;
  // Readable (poll POLLIN) while the stop is requested; owned by the object.
  int Descriptor() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace platform::sync
