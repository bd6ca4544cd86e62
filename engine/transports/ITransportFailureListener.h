#pragma once
// The one operation through which a handset worker reports a final send failure to the server's
// health monitor. Called on worker threads; implementations guard their own state.

#include <cstdint>
#include <string>

class ITransportFailureListener {
 public:
  virtual ~ITransportFailureListener() = default;
  virtual void ReportSendFailure(const std::string& errorText, const std::string& phoneNumber,
                                 const std::string& messageText, int32_t messageId,
                                 int32_t handsetNumber) = 0;
};
