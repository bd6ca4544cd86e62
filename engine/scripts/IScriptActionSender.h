#pragma once
// Carries out the SendMessage action of a script's answer: sends one text message as an
// application would. Called on handset worker threads, several at a time; implementations
// guard their own state. A refusal or failure is thrown.

#include <cstdint>
#include <string>

class IScriptActionSender {
 public:
  virtual ~IScriptActionSender() = default;
  // handset: the handset to send on (0 any); the message's id is not used.
  virtual void SendMessage(int32_t handset, const std::string& to, const std::string& text) = 0;
};
