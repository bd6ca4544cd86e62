#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"

std::u16string CEmailGWSMSMessageContentGenerator::GenerateSMSText(const std::u16string& tmpl,
                                                                   const std::u16string& from,
                                                                   const std::u16string& subject,
                                                                   std::u16string body) const {
  ValueTable values{{u"EmailFrom", from}, {u"EmailSubject", subject}};
  values.emplace(u"EmailBody", std::move(body));
  return ReplaceTags(tmpl, values);
}
