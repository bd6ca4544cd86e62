#pragma once
// The action sender of VelumoServer: a script's SendMessage action goes through the client
// library's Velumo object (class "Korrinth.Velumo"), as an application's message would, with
// the action's handset as its ActiveHandset and no wait. One object per sender, made when the
// sender is made; the object's own rules hold (its configuration, engine or queue mode).
// Failures: creating the object or sending raises its COM error.

#include <memory>

#include "engine/scripts/IScriptActionSender.h"

namespace velumo {
class Velumo;
}

class VelumoActionSender : public IScriptActionSender {
 public:
  VelumoActionSender();
  ~VelumoActionSender() override;
  void SendMessage(int32_t handset, const std::string& to, const std::string& text) override;

 private:
  std::unique_ptr<velumo::Velumo> m_client;
};
