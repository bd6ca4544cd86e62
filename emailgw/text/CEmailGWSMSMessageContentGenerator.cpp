#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"

std::u16string CEmailGWSMSMessageContentGenerator::GenerateSMSText(const std::u16string& tmpl,
                                                                   Value from, Value subject,
                                                                   Value body) const {
  ValueTable values;
  values.emplace(u"EmailFrom", std::move(from));
  values.emplace(u"EmailSubject", std::move(subject));
  values.emplace(u"EmailBody", std::move(body));
  return ReplaceTags(tmpl, values);
}
