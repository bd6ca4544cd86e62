/*
 * Exercises protecting, reading back and key file handling against real files in a temporary
 * store. The fixture resets the key path before each test, which also empties the process-wide key
 * cache, so no test works with a key left by the one before. Several tests start child processes,
 * to race the key's creation or to read without root's rights.
 */
#include "platform/crypto/Secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry/TestStore.h"

namespace crypto = platform::crypto;
namespace ts = platform::registry::testsupport;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Secret : public ts::TempStore {
 protected:
  void SetUp() override {
    ts::TempStore::SetUp();
    crypto::SetKeyFilePath("");  // the default below VELUMO_HOME
  }
  std::string KeyFile() const { return Dir() + "/etc/machine.key"; }
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  std::string Protected(const std::string& plain) {
    std::string stored;
    EXPECT_EQ(crypto::Protect(plain, &stored), ERROR_SUCCESS) << crypto::LastErrorText();
    return stored;
  }
};

TEST_F(Secret, ProtectsAndReadsBack) {
  const std::string a = Protected("s3cret PIN ünï");
  const std::string b = Protected("s3cret PIN ünï");
  EXPECT_TRUE(crypto::IsProtected(a));
  EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_NE(a, b);  // a fresh nonce each time
  for (const auto& stored : {a, b}) {
    std::string plain;
    ASSERT_EQ(crypto::Unprotect(stored, &plain), ERROR_SUCCESS);
    EXPECT_EQ(plain, "s3cret PIN ünï");
  }
  // The shortest protected value: nonce and tag around no ciphertext, 28 bytes.
  std::string empty;
  ASSERT_EQ(crypto::Unprotect(Protected(""), &empty), ERROR_SUCCESS);
  EXPECT_EQ(empty, "");
}

TEST_F(Secret, CreatesAPrivateKeyFileOnce) {
  (void)Protected("x");
  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const std::string key = ReadFile(KeyFile());
  // 64 digits and the newline, which the next check finds at index 64.
  ASSERT_EQ(key.size(), 65u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), 64u);
  (void)Protected("y");
  EXPECT_EQ(ReadFile(KeyFile()), key);
}

TEST_F(Secret, PlainValuesPassAsTheyAre) {
  // The last two are near misses: one is shorter than the prefix, the other carries v2 where the
  // prefix has v1.
  for (const std::string plain : {"1234", "", "velumo-protected", "velumo-protected:v2:abc"}) {
    std::string out = "before";
    ASSERT_EQ(crypto::Unprotect(plain, &out), ERROR_SUCCESS);
    EXPECT_EQ(out, plain);
  }
  EXPECT_FALSE(std::filesystem::exists(KeyFile()));  // reading plain values needs no key
}

TEST_F(Secret, RefusesWhatItCannotDecrypt) {
  const std::string good = Protected("s3cret");
  std::string flipped = good;
  // For six secret bytes the 34 stored bytes take 48 characters ending in "==". The fifth from the
  // end belongs to the last full group, so changing it alters a tag byte and not the padding.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  const std::string prefix(crypto::kProtectedPrefix);
  // These fail at different points: the first two decode, the second to 33 bytes, and are refused
  // by the tag check. "not*base64" has 10 characters, no multiple of four, the bare prefix leaves
  // nothing to decode, and "AAAA" gives 3 bytes, fewer than 28.
  const std::string cases[] = {flipped, good.substr(0, good.size() - 4), prefix + "not*base64",
                               prefix, prefix + "AAAA"};
  for (const auto& stored : cases) {
    std::string out = "untouched";
    EXPECT_EQ(crypto::Unprotect(stored, &out), ERROR_GEN_FAILURE) << stored;
    EXPECT_EQ(out, "untouched");
  }
  // Another machine's key.
  std::ofstream(Dir() + "/other.key") << std::string(64, 'a') << "\n";
  crypto::SetKeyFilePath(Dir() + "/other.key");
  std::string out = "untouched";
  EXPECT_EQ(crypto::Unprotect(good, &out), ERROR_GEN_FAILURE);
  EXPECT_EQ(out, "untouched");
  // No key file at all: nothing is created to decrypt with.
  crypto::SetKeyFilePath(Dir() + "/none.key");
  EXPECT_EQ(crypto::Unprotect(good, &out), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/none.key"));
}

TEST_F(Secret, NeverReplacesAMalformedKeyFile) {
  std::filesystem::create_directories(Dir() + "/etc");
  std::ofstream(KeyFile()) << "not a key\n";
  std::string stored;
  EXPECT_EQ(crypto::Protect("x", &stored), ERROR_GEN_FAILURE);
  EXPECT_EQ(crypto::LastErrorText(), "machine key file " + KeyFile() + " is malformed");
  EXPECT_EQ(ReadFile(KeyFile()), "not a key\n");
}

// The parent protects nothing beforehand, so no child starts with a cached key. Reading all four
// results with the one key left in the file shows that no child used a key that lost the race.
TEST_F(Secret, ProcessesCreatingTheKeyAtOnceShareOne) {
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(ts::Spawn([this, i] {
      std::string stored;
      if (crypto::Protect("secret" + std::to_string(i), &stored) != ERROR_SUCCESS) return 1;
      std::ofstream(Dir() + "/out" + std::to_string(i)) << stored;
      return 0;
    }));
  }
  for (pid_t c : children) EXPECT_EQ(ts::ExitCode(c), 0);
  for (int i = 0; i < 4; ++i) {
    std::string plain;
    ASSERT_EQ(crypto::Unprotect(ReadFile(Dir() + "/out" + std::to_string(i)), &plain),
              ERROR_SUCCESS);
    EXPECT_EQ(plain, "secret" + std::to_string(i));
  }
}

TEST_F(Secret, UnreadableKeyFileIsAccessDenied) {
  // Root passes permission checks, so the refusal can only be seen after changing user, which
  // itself needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const std::string stored = Protected("s3cret");
  ::chmod((Dir() + "/etc").c_str(), 0755);
  const pid_t child = ts::Spawn([&] {
    ts::DropPrivileges();
    // Forgets the key the parent cached while protecting; with it the child would decrypt without
    // opening the file.
    crypto::SetKeyFilePath("");
    std::string out;
    return crypto::Unprotect(stored, &out) == ERROR_ACCESS_DENIED && out.empty() ? 0 : 1;
  });
  EXPECT_EQ(ts::ExitCode(child), 0);
}

}  // namespace
