/*
 * Tests the error name mapping in both directions and the rules on which users count as
 * administrators or users. The mapping tests are pure lookups, while the rights tests read the
 * machine's user and group databases. Those expect uid 65534 to have nogroup as its primary group
 * and uid 4000000000 to have no account.
 */
#include "platform/ipc/Status.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "platform/ipc/CallerRights.h"

namespace platform::ipc {
namespace {

struct NameCase {
  const char* name;
  HRESULT hr;
  const char* errorName;
};
// Each row must survive the round trip, so names that can only be read, such as the bus's, do not
// belong here. ERROR_MORE_DATA is 234, hexadecimal EA, hence 800700EA.
const NameCase kOwnNames[] = {
    {"AccessDenied", E_ACCESSDENIED, "com.korrinth.Velumo.Error.AccessDenied"},
    {"InvalidArg", E_INVALIDARG, "com.korrinth.Velumo.Error.InvalidArg"},
    {"Fail", E_FAIL, "com.korrinth.Velumo.Error.Failed"},
    {"ServerStopping", CO_E_SERVER_STOPPING, "com.korrinth.Velumo.Error.ServerStopping"},
    {"MoreData", HRESULT_FROM_WIN32(ERROR_MORE_DATA), "com.korrinth.Velumo.Error.HResult_800700EA"},
    {"FileNotFound", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
     "com.korrinth.Velumo.Error.HResult_80070002"},
};
// googletest finds this by argument-dependent lookup, so it stays in the namespace of NameCase.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
class ErrorNames : public testing::TestWithParam<NameCase> {};
TEST_P(ErrorNames, MapBothWays) {
  EXPECT_EQ(ErrorNameFromHResult(GetParam().hr), GetParam().errorName);
  EXPECT_EQ(HResultFromErrorName(GetParam().errorName), GetParam().hr);
}
// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorNames, testing::ValuesIn(kOwnNames),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ErrorNames, BusErrorsAndStrangersMapToTheirNearestHResult) {
  EXPECT_EQ(HResultFromErrorName("org.freedesktop.DBus.Error.AccessDenied"), E_ACCESSDENIED);
  EXPECT_EQ(HResultFromErrorName("org.freedesktop.DBus.Error.ServiceUnknown"),
            CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(HResultFromErrorName("org.freedesktop.DBus.Error.NoReply"), RPC_E_DISCONNECTED);
  EXPECT_EQ(HResultFromErrorName("org.freedesktop.DBus.Error.Timeout"),
            HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  EXPECT_EQ(HResultFromErrorName("org.example.Whatever"), E_FAIL);
  // Fails on length already: two characters follow the marker where eight are needed.
  EXPECT_EQ(HResultFromErrorName("com.korrinth.Velumo.Error.HResult_zz"), E_FAIL);
  // A success code in an error name must not turn a failed call into a good one.
  EXPECT_EQ(HResultFromErrorName("com.korrinth.Velumo.Error.HResult_00000000"), E_FAIL);
}

TEST(CallerRights, RootAndGroupMembersAreAdministrators) {
  EXPECT_TRUE(IsAdministrator(0));
  EXPECT_TRUE(IsAdministrator(65534, "nogroup"));  // nobody's primary group
  // The same uid as above, now without nogroup, shows that the group alone made the difference.
  EXPECT_FALSE(IsAdministrator(65534));
  EXPECT_FALSE(IsAdministrator(65534, "no-such-group-velumo"));
  EXPECT_FALSE(IsAdministrator(4000000000u));  // no such user
}

// Users: root, the service user, the members of the users' group, and the administrators.
TEST(CallerRights, RootTheServiceUserAndGroupMembersAreUsers) {
  EXPECT_TRUE(IsUser(0));
  // The group does not exist, so only the match with the process's own uid can admit this user.
  EXPECT_TRUE(IsUser(geteuid(), "no-such-group-velumo"));  // the user the service runs as
  EXPECT_TRUE(IsUser(65534, "nogroup"));                  // nobody's primary group
  // When the tests run as nobody, uid 65534 is itself the service user and would be admitted.
  if (geteuid() != 65534) {
    EXPECT_FALSE(IsUser(65534));
  }
  EXPECT_FALSE(IsUser(65534, "no-such-group-velumo"));
  EXPECT_FALSE(IsUser(4000000000u));
  // A group that only lists its member (not the member's primary group) counts as well.
  setgrent();
  // Looks for one listed member to try; on a machine that has none, the test ends without this
  // check.
  for (const group* g = getgrent(); g != nullptr; g = getgrent()) {
    for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) {
      const passwd* pw = getpwnam(*m);
      // Skips members without an account, and those whom the primary group or being root would
      // admit anyway, since they would prove nothing about the member list.
      if (pw == nullptr || pw->pw_gid == g->gr_gid || pw->pw_uid == 0) continue;
      // Name and uid are copied because the entries lie in storage of the C library that later
      // lookups may overwrite.
      const std::string name = g->gr_name;
      const uid_t uid = pw->pw_uid;
      endgrent();
      EXPECT_TRUE(IsUser(uid, name.c_str())) << *m << " in " << name;
      EXPECT_TRUE(IsAdministrator(uid, name.c_str())) << *m << " in " << name;
      return;
    }
  }
  endgrent();
}

TEST(CallerRights, TheRefusalNamesTheGroupToJoin) {
  // Compares the whole sentence, so a change of wording or of the default group names has to be
  // made here too.
  EXPECT_EQ(UserAccessDeniedText("SendMessage of the engine"),
            "Access denied: only root and the members of the groups velumo and velumoadm may use "
            "SendMessage of the engine; to let a user send and receive messages, add the user to "
            "the group velumo");
}

}  // namespace
}  // namespace platform::ipc
