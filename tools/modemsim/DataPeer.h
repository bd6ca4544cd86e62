#pragma once
// What the simulated modem joins a data call to after it answered ATD with CONNECT: the far
// end of the call (a fake service). Called under the modem's lock, never from two threads at
// once; a peer that tests inspect guards its own state.

#include <string>
#include <string_view>

namespace tools::modemsim {

class DataPeer {
 public:
  virtual ~DataPeer() = default;
  // A call reached the peer: a new session starts.
  virtual void Connected() = 0;
  // Bytes from the caller.
  virtual void Input(std::string_view bytes) = 0;
  // Bytes for the caller since the last call.
  virtual std::string TakeOutput() = 0;
  // True once the peer has ended the call (the modem then reports NO CARRIER).
  virtual bool HungUp() = 0;
  // The caller hung up.
  virtual void Disconnected() = 0;
};

}  // namespace tools::modemsim
