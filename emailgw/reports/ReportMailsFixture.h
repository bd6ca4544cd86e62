#pragma once
// The report e-mails under test: a temporary configuration store (and state folder) whose
// gateway sends through a given SMTP port, with short mail time-outs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/mail/CEmailSender.h"
#include "platform/registry/TestStore.h"

namespace report_mails_test {

inline EmailTimeouts Fast() {
  EmailTimeouts t;
  t.connectMs = 3000;
  t.smtp = {3000, 3000, 3000, 3000, 3000, 10000, 3000};
  t.builtIn = {3000, 3000, 3000, 3000};
  return t;
}

class ReportMails : public platform::registry::testsupport::TempStore {
 protected:
  // The gateway configured for the SMTP server on port, with further stored values.
  void Configure(int port, const std::vector<std::pair<std::string, std::string>>& values = {}) {
    m_config.Load();
    m_config.SetParameter(m_config.GetKey(), "EmailGWSmtpServer", "127.0.0.1");
    m_config.SetParameter(m_config.GetKey(), "EmailGWSmtpServerPort", std::to_string(port));
    for (const auto& [name, value] : values) m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
  }
  static bool Has(const std::string& content, const std::string& part) {
    return content.find(part) != std::string::npos;
  }
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
};

}  // namespace report_mails_test
