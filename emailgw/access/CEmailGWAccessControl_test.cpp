/*
 * Runs each row of a table of mode, allowed list and sender through a real configuration and a
 * fresh access control, and compares the decision with the expected one.
 */
#include "emailgw/access/CEmailGWAccessControl.h"

#include <gtest/gtest.h>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/registry/TestStore.h"

namespace {

namespace ts = platform::registry::testsupport;

struct AccessCase {
  const char* name;
  const char* mode;
  const char* allowed;
  const char* sender;
  bool expected;
};
const AccessCase kCases[] = {
    {"ModeZeroAllowsAnyone", "0", "a@x.com", "someone@else.org", true},
    {"ModeZeroAllowsEmptySender", "0", "", "", true},
    {"OtherModeAllowsAnyone", "2", "", "someone@else.org", true},
    {"EmptyListRefuses", "1", "", "a@x.com", false},
    {"DomainEntryAnyCase", "1", "Example.COM", "Jo.Smith@EXAMPLE.com", true},
    {"DomainEntryOtherDomain", "1", "example.com", "jo@example.org", false},
    {"AddressEntryOnlyThatAddress", "1", "jo@example.com", "jo@example.com", true},
    {"AddressEntryNotItsNeighbour", "1", "jo@example.com", "bea@example.com", false},
    {"BlankAfterSeparatorNeverMatches", "1", "a@x.com; b@y.com", "b@y.com", false},
    {"SecondEntryMatches", "1", "a@x.com;b@y.com", "B@Y.com", true},
    {"AtDomainNeverMatches", "1", "@example.com", "jo@example.com", false},
    {"SenderWithoutAtAsAddress", "1", "localuser", "LocalUser", true},
    {"SenderWithoutAtNotListed", "1", "example.com", "jo", false},
};

class AccessControl : public ts::TempStore, public testing::WithParamInterface<AccessCase> {};

TEST_P(AccessControl, Decides) {
  std::string errorText;
  CEmailGWConfiguration config(errorText);
  config.Load();
  // SetParameter writes to the store and leaves the configuration's members alone. The first Load
  // is needed to open the key written to here, the second to bring the two values into the members
  // that control.Load reads.
  config.SetParameter(config.GetKey(), "EmailGWAccessControlMode", GetParam().mode);
  config.SetParameter(config.GetKey(), "EmailGWAccessControlAllowedUsers", GetParam().allowed);
  config.Load();
  CEmailGWAccessControl control;
  control.Load(config);
  EXPECT_EQ(control.IsAllowed(GetParam().sender), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Senders, AccessControl, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
