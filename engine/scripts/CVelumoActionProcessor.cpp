/*
 * Turns the XML answer of a script into calls of an action sender. ProcessScriptAnswer checks for
 * the frame, parses the text and hands the selected elements to a processor that lives for that
 * one call. The processor reads the fields of each SendMessage element and passes them on,
 * fetching the sender only when a message is ready to go. Errors travel as exceptions straight
 * through the loop, so a bad action ends the run while earlier sends stand.
 */
#include "engine/scripts/CVelumoActionProcessor.h"

#include <charconv>

#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"

CVelumoActionProcessor::CVelumoActionProcessor(SenderFactory makeSender)
    : m_makeSender(std::move(makeSender)) {}

CVelumoActionProcessor::~CVelumoActionProcessor() = default;

void CVelumoActionProcessor::ProcessActions(const pugi::xpath_node_set& actions) {
  // One answer may not flood the queue: the sends beyond the cap are counted, not carried out.
  size_t sends = 0;
  for (const auto& action : actions) {
    const pugi::xml_node node = action.node();
    if (std::string(node.name()) != "SendMessage") continue;
    // Counted before the comparison: with 250 elements sends ends at 250, the first 100 go out and
    // the warning names the other 150.
    if (++sends <= kMaxSendActions) SendMessageAction(node);
  }
  if (sends > kMaxSendActions) {
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, "CVelumoActionProcessor::ProcessActions",
                           "The script answer holds " + std::to_string(sends) +
                               " SendMessage actions; only the first " +
                               std::to_string(kMaxSendActions) + " were carried out, the other " +
                               std::to_string(sends - kMaxSendActions) + " were not");
  }
}

// Only a missing node counts as absent: an element that is there but empty gives an empty string,
// even when it is required.
std::string CVelumoActionProcessor::GetNodeValue(const pugi::xml_node& node,
                                                 const std::string& xpath, bool optional) {
  const pugi::xpath_node found = node.select_node(xpath.c_str());
  if (found) {
    // The text content: every text below the node, in document order.
    const pugi::xpath_query text("string(.)");
    return text.evaluate_string(found);
  }
  if (optional) return {};
  throw CGeneralException("CVelumoActionProcessor::GetNodeValue - Node not found (" + xpath + ")",
                          E_FAIL);
}

std::shared_ptr<IScriptActionSender> CVelumoActionProcessor::GetVelumoClient() {
  // Held while the factory runs, so callers at the same time share one sender. A failed attempt
  // leaves m_sender null and the next call tries again.
  std::lock_guard<std::mutex> hold(m_lock);
  std::string reason;
  if (!m_sender && m_makeSender) {
    try {
      m_sender = m_makeSender();
    } catch (const platform::com::ComError& e) {
      reason = " (" + e.Description() + ")";
    } catch (const std::exception& e) {
      reason = std::string(" (") + e.what() + ")";
    }
  }
  // Reached with an empty reason when there is no factory or it returned null.
  if (!m_sender) {
    throw CGeneralException(
        "CVelumoActionProcessor::GetVelumoClient - Could not create Velumo client component" +
            reason,
        E_FAIL);
  }
  return m_sender;
}

void CVelumoActionProcessor::SendMessageAction(const pugi::xml_node& node) {
  const std::string to = GetNodeValue(node, "./To", kRequiredNode);
  const std::string text = GetNodeValue(node, "./Text", kRequiredNode);
  const std::string handsetText = GetNodeValue(node, "./Handset", kOptionalNode);
  int32_t handset = 0;
  if (!handsetText.empty()) {
    const char* end = handsetText.data() + handsetText.size();
    const auto [stop, error] = std::from_chars(handsetText.data(), end, handset);
    // from_chars stops at the first character it cannot use: "2x" yields 2 but leaves stop at the
    // x, so it is refused, as is a number too large for int32_t.
    if (error != std::errc() || stop != end) {
      ThrowCOMError(E_INVALIDARG, "CVelumoActionProcessor::SendMessageAction - Invalid Handset (" +
                                      handsetText + ")");
    }
  }
  GetVelumoClient()->SendMessage(handset, to, text);
}

void ProcessScriptAnswer(const std::string& answer,
                         const CVelumoActionProcessor::SenderFactory& makeSender) {
  // Matches the bare tag only: a root with attributes is passed over without parsing and without
  // an error.
  if (answer.find("<Velumo>") == std::string::npos) return;
  pugi::xml_document document;
  // No entity or DOCTYPE processing: the answer is data, never instructions to the parser.
  if (!document.load_buffer(answer.data(), answer.size(), pugi::parse_default)) {
    // The known text of an answer that does not parse, from the handset's parse step.
    throw CGeneralException(
        "CHandset::ParseSMSReceiveScriptResponse - XMLDOMDocument.loadXML failed", E_FAIL);
  }
  CVelumoActionProcessor processor(makeSender);
  processor.ProcessActions(document.select_nodes("./Velumo/Actions/*"));
}
