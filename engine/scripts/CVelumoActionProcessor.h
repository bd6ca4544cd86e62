#pragma once
// Carries out the actions of one script answer: every "SendMessage" element is sent through
// the action sender; every other element is skipped. At most kMaxSendActions of them are sent;
// the rest are not, and one event-log warning says how many there were.
//
// Failures are thrown and end the remaining actions of the answer (those already sent stay
// sent): a missing required child raises CGeneralException (E_FAIL)
// "CVelumoActionProcessor::GetNodeValue - Node not found (<xpath>)", a Handset that is not a
// decimal number E_INVALIDARG "CVelumoActionProcessor::SendMessageAction - Invalid Handset
// (<value>)", a sender that cannot be made CGeneralException (E_FAIL)
// "CVelumoActionProcessor::GetVelumoClient - Could not create Velumo client component" with
// the reason in brackets, and the sender's own failures go on as thrown.
// Threads: one processor per answer; the sender is made on first use under the processor's
// mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <pugixml.hpp>

#include "engine/scripts/IScriptActionSender.h"

class CVelumoActionProcessor {
 public:
  using SenderFactory = std::function<std::shared_ptr<IScriptActionSender>()>;

  static constexpr size_t kMaxSendActions = 100;

  explicit CVelumoActionProcessor(SenderFactory makeSender);
  virtual ~CVelumoActionProcessor();

  void ProcessActions(const pugi::xpath_node_set& actions);
  // The text content of the first node that `xpath` selects from `node`; empty when an
  // optional node is missing.
  static std::string GetNodeValue(const pugi::xml_node& node, const std::string& xpath,
                                  bool optional);
  static constexpr bool kOptionalNode = true;
  static constexpr bool kRequiredNode = false;
  // The sender, made on first use.
  std::shared_ptr<IScriptActionSender> GetVelumoClient();

 private:
  void SendMessageAction(const pugi::xml_node& node);

  SenderFactory m_makeSender;
  std::mutex m_lock;
  std::shared_ptr<IScriptActionSender> m_sender;
};

// The XML step of an incoming-message script's answer: nothing unless the answer contains
// "<Velumo>"; then the answer is loaded as XML (CGeneralException E_FAIL
// "CHandset::ParseSMSReceiveScriptResponse - XMLDOMDocument.loadXML failed" when it is not
// well-formed) and the children of /Velumo/Actions are handed to a processor.
void ProcessScriptAnswer(const std::string& answer,
                         const CVelumoActionProcessor::SenderFactory& makeSender);
