#pragma once
// The TAP test: dials the paging service with the slot's loaded settings, logs on, logs off and
// hangs up, one result line per step, with the trace of the call and the exchange in the
// test's report. An abort takes effect between steps: a dial in progress is not interrupted.

#include "plugins/common/test/CVelumoTransportTest.h"
#include "plugins/tap/CConfigVelumoTapTransport.h"

namespace plugins::tap {

class CTapTest : public CVelumoTransportTest {
 public:
  explicit CTapTest(const CConfigVelumoTapTransport& settings) : m_settings(settings) {}
  ~CTapTest() override { StopAndJoin(); }

  std::string GetTitle() override { return "TAP Test"; }

 protected:
  bool RunTestSteps() override;

 private:
  const CConfigVelumoTapTransport& m_settings;
};

}  // namespace plugins::tap
