#pragma once
// Told of an e-mail the SMS-to-e-mail processor could not deliver (the gateway's health
// monitor listens). Called on the processor's thread.

#include <cstdint>
#include <string>

class IEmailProcessorFailureListener {
 public:
  virtual ~IEmailProcessorFailureListener() = default;
  virtual void OnEmailProcessorFailure(const std::string& emailAddress,
                                       const std::string& errorMessage,
                                       const std::string& phoneNumber,
                                       const std::string& textMessage, int32_t handset) = 0;
};
