// Feeds arbitrary text to the XML step of a script's answer: loading, selecting the actions and
// reading their fields. The sender only counts, so nothing is ever sent. A malformed answer or
// action throws the system's exceptions; anything else (a crash, an uncaught exception, a read
// outside the text, more messages sent than an answer may send) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/scripts/CVelumoActionProcessor.h"
#include "foundation/errors/CGeneralException.h"
#include "platform/com/ComError.h"

namespace {

class CountingSender : public IScriptActionSender {
 public:
  void SendMessage(int32_t, const std::string&, const std::string&) override { ++m_count; }
  size_t Count() const { return m_count; }

 private:
  size_t m_count = 0;
};

void Process(const std::string& answer) {
  auto sender = std::make_shared<CountingSender>();
  try {
    ProcessScriptAnswer(answer, [&] { return sender; });
  } catch (const CGeneralException&) {
  } catch (const platform::com::ComError&) {
  }
  if (sender->Count() > CVelumoActionProcessor::kMaxSendActions) abort();
}

}  // namespace

// The input as the whole answer, and as the actions inside the frame that an answer needs, so
// that short runs reach the action fields without first finding the frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Process(text);
  Process("<Velumo><Actions>" + text + "</Actions></Velumo>");
  return 0;
}
