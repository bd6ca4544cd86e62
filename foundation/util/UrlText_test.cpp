#include "foundation/util/UrlText.h"

#include <gtest/gtest.h>

namespace {

struct RedactCase {
  const char* name;
  const char* url;
  const char* shown;
};
const RedactCase kRedactCases[] = {
    {"UserAndPassword", "http://user:secret@example.org/in?x=1", "http://***@example.org/in?x=1"},
    {"UserOnlyWithPort", "https://user@example.org:8443", "https://***@example.org:8443"},
    {"AtInThePassword", "http://u:p@ss@example.org/", "http://***@example.org/"},
    {"ProxyWithoutScheme", "user:secret@proxy.example.org:8080", "***@proxy.example.org:8080"},
    {"AtOnlyInThePath", "http://example.org/a@b", "http://example.org/a@b"},
    {"AtOnlyInTheQuery", "http://example.org?to=a@b", "http://example.org?to=a@b"},
    {"NoUserPart", "http://example.org:80/in", "http://example.org:80/in"},
    {"PlainHost", "proxy.example.org:8080", "proxy.example.org:8080"},
    {"Empty", "", ""},
};
class UrlRedaction : public testing::TestWithParam<RedactCase> {};

TEST_P(UrlRedaction, HidesTheUserPartOnly) {
  EXPECT_EQ(RedactUrlUserInfo(GetParam().url), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Urls, UrlRedaction, testing::ValuesIn(kRedactCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Only values that are URLs carry a secret user part: a command line or a mail address with
// "@" is answered as stored (it was masked, and stored protected, as if it were a URL). A
// value protected by that wider rule stays masked.
const RedactCase kStoredCases[] = {
    {"Url", "https://user:secret@example.org/in", "https://***@example.org/in"},
    {"UrlUserOnly", "http://user@example.org", "http://***@example.org"},
    {"ProxyWithoutScheme", "user:secret@proxy.example.org:8080", "***@proxy.example.org:8080"},
    {"CommandLine", "mail -s sms ops@example.com", "mail -s sms ops@example.com"},
    {"MailAddress", "ops@example.com", "ops@example.com"},
    {"CommandWithUrl", "curl http://u:p@h.example/x", "curl http://u:p@h.example/x"},
    {"NoScheme", "1http://u:p@h.example/", "1http://u:p@h.example/"},
    {"ProtectedByTheWiderRule", "velumo-protected:v1:QUJD@example.com", "***@example.com"},
    {"NoUserPart", "http://example.org/a@b", "http://example.org/a@b"},
};
class StoredUrlRedaction : public testing::TestWithParam<RedactCase> {};

TEST_P(StoredUrlRedaction, HidesOnlyAUrlsUserPart) {
  EXPECT_EQ(RedactStoredUrl(GetParam().url), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Values, StoredUrlRedaction, testing::ValuesIn(kStoredCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
