#pragma once
// The SMS text made from an e-mail: the template EmailGWOutgoingSMSTemplate with the tags
// EmailFrom, EmailSubject and EmailBody filled (see CStringTagReplacementEngine). The body is
// taken by value so that a caller done with it hands it over instead of a copy. Pure.

#include <string>

#include "emailgw/text/CStringTagReplacementEngine.h"

class CEmailGWSMSMessageContentGenerator : public CStringTagReplacementEngine {
 public:
  std::u16string GenerateSMSText(const std::u16string& tmpl, const std::u16string& from,
                                 const std::u16string& subject, std::u16string body) const;
};
