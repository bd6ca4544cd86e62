#include "emailgw/reports/CEmailReportGenerator.h"

#include <exception>
#include <optional>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/reports/CReportMailQueue.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "engine/EngineTypes.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"
#include "foundation/util/StringUtils.h"
#include "platform/text/Utf8.h"

CEmailReportGenerator::CEmailReportGenerator(CEmailGWConfiguration& config, CLogFile* log,
                                             EmailTimeouts timeouts)
    : m_config(config), m_log(log), m_timeouts(timeouts) {}

CEmailReportGenerator::~CEmailReportGenerator() = default;

std::string CEmailReportGenerator::JobStatusText(int32_t jobStatus) {
  switch (jobStatus) {
    case jsPending:
      return "Message pending";
    case jsSent:
      return "Message sent";
    case jsErrNumberInvalid:
      return "Message not sent, Invalid Number";
    case jsErrNetworkFailure:
      return "Message not sent, Failure reported by phone network";
    case jsErrPhoneCommsError:
      return "Message not sent, Error communicating with handset";
    case jsErrTimeout:
      return "Message not sent, timeout occured (use Queued mode to prevent this)";
    case jsDeliveryFailed:
      return "Message delivery failed";
    default:
      return "Message not sent, Internal error occured (see EventLog)";
  }
}

void CEmailReportGenerator::SendReport(int32_t index, const CMessageEndpoint& recipient,
                                       const std::string& from, const std::string& phoneNumber,
                                       const std::u16string& text, int32_t handset,
                                       const std::string& errorText,
                                       const std::string& adviceText) {
  if (!m_config.IsReportEnabled(index)) return;
  // A message without an address (such as the gateway's own SMS to a phone) has nobody to
  // report to.
  if (TrimString(recipient.GetId()).empty()) {
    CLogFile::Write(m_log, "TR: CEmailReportGenerator::SendReport - no address, no report");
    return;
  }
  // For this report only, also when its failure is passed on.
  m_automaticResponse = index != CEmailGWConfiguration::kReportIncomingMessage;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{m_automaticResponse};
  // The name cut as the queue stores a sender's: a From's name of megabytes made a report of
  // its size.
  const std::string name(platform::text::FirstCharacters(recipient.GetName(), kMaxRecipientName));
  BuildReport(FormatEmailAddress(recipient.GetId(), name), from, phoneNumber, text, handset,
              m_config.GetReportSubject(index), m_config.GetReportTemplate(index), errorText,
              adviceText);
}

void CEmailReportGenerator::SendJobStatusReport(int32_t index, const CMessageEndpoint& recipient,
                                                const std::string& from,
                                                const std::string& phoneNumber,
                                                const std::u16string& text, int32_t handset,
                                                int32_t jobStatus) {
  SendReport(index, recipient, from, phoneNumber, text, handset, JobStatusText(jobStatus), "");
}

void CEmailReportGenerator::BuildReport(const std::string& to, const std::string& from,
                                        const std::string& phoneNumber, const std::u16string& text,
                                        int32_t handset, const std::string& subjectTemplate,
                                        const std::string& bodyTemplate,
                                        const std::string& errorText,
                                        const std::string& adviceText) {
  const std::string handsetText = std::to_string(handset);
  std::u16string body = NarrowToWide(bodyTemplate);
  body = ReplaceAllWide(body, u"<PhoneNumber>", NarrowToWide(phoneNumber));
  body = ReplaceAllWide(body, u"<TextMessage>", text);
  body = ReplaceAllWide(body, u"<ErrorMessage>", NarrowToWide(errorText));
  body = ReplaceAllWide(body, u"<ErrorResolution>", NarrowToWide(adviceText));
  body = ReplaceAllWide(body, u"<Transport>", NarrowToWide(handsetText));

  std::string subject = ReplaceAll(subjectTemplate, "<PhoneNumber>", phoneNumber);
  subject = ReplaceAll(subject, "<TextMessage>", WideToNarrow(text));
  subject = ReplaceAll(subject, "<ErrorMessage>", errorText);
  subject = ReplaceAll(subject, "<ErrorResolution>", adviceText);
  subject = ReplaceAll(subject, "<Transport>", handsetText);

  SendEmail(to, from, body, subject);
}

void CEmailReportGenerator::SendEmail(const std::string& to, const std::string& from,
                                      const std::u16string& body, const std::string& subject) {
  const std::string function = "CEmailReportGenerator::SendEmail (sending to '" + to + "')";
  std::optional<CEmailSender> sender;
  try {
    std::u16string text = body;
    if (m_config.GetIncomingFixBareLFs()) {
      CLogFile::Write(
          m_log, "TR: CEmailReportGenerator::SendEmail - EmailGWIncomingFixBareLFs is enabled");
      text = FixBareLFs(text);
    }
    if (m_queue != nullptr) {
      m_queue->Add({ReplaceCRLF(to, ' '), ReplaceCRLF(from, ' '), ReplaceCRLF(subject, ' '), text,
                    m_queueLog});
      return;
    }
    sender.emplace(m_config.GetSmtpServer(), m_config.GetSmtpServerPort(),
                   m_config.GetSmtpUsername(), m_config.GetSmtpPassword(), m_log, m_timeouts,
                   m_stop);
    sender->SetAutomaticResponse(m_automaticResponse);
    sender->SendMessage(ReplaceCRLF(from, ' '), {ReplaceCRLF(to, ' ')}, ReplaceCRLF(subject, ' '),
                        text);
  } catch (...) {
    const std::exception_ptr failure =
        sender ? CurrentReportFailure(*sender) : std::current_exception();
    CallWithEventLogLadder(function, [&] { std::rethrow_exception(failure); });
    // Passed on as it was thrown: the caller tells the client's failures by their kind.
    if (m_bRethrow) throw;
  }
}

std::exception_ptr CEmailReportGenerator::CurrentReportFailure(const CEmailSender& sender) {
  if (sender.Refusal().empty()) return std::current_exception();
  HRESULT error = E_FAIL;
  try {
    throw;
  } catch (const platform::com::ComError& e) {
    error = e.Error();
  } catch (...) {
    // The built-in client's refusal: a reply line, no code of its own.
  }
  return std::make_exception_ptr(
      platform::com::ComError(error, "The relay refused the report: " + sender.Refusal()));
}
