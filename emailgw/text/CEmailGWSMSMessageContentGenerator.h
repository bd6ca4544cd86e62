#pragma once
// The SMS text made from an e-mail: the template EmailGWOutgoingSMSTemplate with the tags
// EmailFrom, EmailSubject and EmailBody filled (see CStringTagReplacementEngine). The values are
// taken by value so that a caller done with them hands them over instead of a copy. Pure.

#include <string>

#include "emailgw/text/CStringTagReplacementEngine.h"

class CEmailGWSMSMessageContentGenerator : public CStringTagReplacementEngine {
 public:
  std::u16string GenerateSMSText(const std::u16string& tmpl, Value from, Value subject,
                                 Value body) const;
  // The same text handed out a piece at a time (ReplaceTags), never held whole.
  void GenerateSMSText(const std::u16string& tmpl, Value from, Value subject, Value body,
                       const PieceSink& piece) const;
};
