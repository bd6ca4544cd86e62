/*
 * Puts an e-mail's sender, subject and body in a tag table and lets the inherited ReplaceTags fill
 * the SMS template from it. Both overloads build the same table; one returns the text, the other
 * feeds it to a sink.
 */
#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"

namespace {

using Value = CStringTagReplacementEngine::Value;

CStringTagReplacementEngine::ValueTable Table(Value from, Value subject, Value body) {
  CStringTagReplacementEngine::ValueTable values;
  // The lookup is exact, so a key spelled differently from the template's tag would leave that tag
  // in the SMS.
  values.emplace(u"EmailFrom", std::move(from));
  values.emplace(u"EmailSubject", std::move(subject));
  values.emplace(u"EmailBody", std::move(body));
  return values;
}

}  // namespace

std::u16string CEmailGWSMSMessageContentGenerator::GenerateSMSText(const std::u16string& tmpl,
                                                                   Value from, Value subject,
                                                                   Value body) const {
  return ReplaceTags(tmpl, Table(std::move(from), std::move(subject), std::move(body)));
}

void CEmailGWSMSMessageContentGenerator::GenerateSMSText(const std::u16string& tmpl, Value from,
                                                         Value subject, Value body,
                                                         const PieceSink& piece) const {
  ReplaceTags(tmpl, Table(std::move(from), std::move(subject), std::move(body)), piece);
}
