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

}  // namespace
