// Runs the velumo-reg program itself against stores in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/crypto/Secret.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"

namespace reg = platform::registry;

namespace {

// exit is -1 when the shell did not end normally, which matches none of the tool's own codes.
struct Result {
  int exit;
  std::string out;
  std::string err;
};

// Inside single quotes the shell changes nothing, so the backslashes of key names pass through. A
// single quote itself must close the string, appear escaped and open it again: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file that cannot be opened reads as empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Run starts a real process through the shell for each call, with its three standard streams tied
// to files, so the tests see what a user would: exit code, output and messages. Nothing survives
// from one call to the next except the store and the files in the folder.
class VelumoReg : public reg::testsupport::TempStore {
 protected:
  // Runs the tool on the test's store (VELUMO_HOME points at the folder); `libraryPath`, when
  // given, is its LD_LIBRARY_PATH.
  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& libraryPath = "") {
    std::string cmd = ShellQuote(VELUMO_REG_BIN);
    // Written as a prefix of the command, the setting holds for this one process and leaves the
    // test's own environment alone.
    if (!libraryPath.empty()) cmd = "LD_LIBRARY_PATH=" + ShellQuote(libraryPath) + " " + cmd;
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    // The scratch folder is writable by the user a child drops to.
    const std::string scratch = Dir() + "/scratch";
    std::filesystem::create_directories(scratch);
    ::chmod(scratch.c_str(), 0777);
    const std::string in = scratch + "/stdin", out = scratch + "/stdout", err = scratch + "/stderr";
    // Files left by a Run under another user could not be overwritten by a child with fewer
    // rights, but they can be removed, since the folder is writable by everyone.
    for (const auto& f : {in, out, err}) std::filesystem::remove(f);
    // The temporary stream is closed at the end of this statement, so the input is complete before
    // the shell opens it.
    std::ofstream(in) << input;
    cmd += " <" + in + " >" + out + " 2>" + err;
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir() + "/" + name) << text;
  }
};

const char kKey[] = "HKLM\\SOFTWARE\\Korrinth\\Velumo";

TEST_F(VelumoReg, AddsQueriesAndDeletes) {
  EXPECT_EQ(Run({"add", kKey, "-v", "DSN", "-d", "VelumoQueue"}).exit, 0);
  // Only Handsets\1 is named; Handsets above it is created on the way and appears in the listing
  // further down.
  EXPECT_EQ(Run({"add", "HKLM\\SOFTWARE\\Korrinth\\Velumo\\Handsets\\1"}).exit, 0);
  // Asks for "dsn" where "DSN" was stored: value names are found in any letter case.
  Result r = Run({"query", kKey, "-v", "dsn"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "VelumoQueue\n");
  // Without -s the listing stops at the direct sub-keys, so Handsets is shown but Handsets\1 is
  // not.
  r = Run({"query", kKey});
  EXPECT_EQ(r.out,
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrinth\\Velumo]\n"
            "\"DSN\"=\"VelumoQueue\"\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrinth\\Velumo\\Handsets]\n");
  EXPECT_EQ(Run({"delete", kKey, "-v", "DSN"}).exit, 0);
  r = Run({"query", kKey, "-v", "DSN"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "velumo-reg: HKLM\\SOFTWARE\\Korrinth\\Velumo value \"DSN\": not found\n");
  // Deletes the parent, so the query that follows proves that the keys below went with it. The
  // second delete fails because there is nothing left.
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Korrinth"}).exit, 0);
  EXPECT_EQ(Run({"query", kKey}).exit, 1);
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Korrinth"}).exit, 1);
}

TEST_F(VelumoReg, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  // The rows fail at different depths: in main, in ReadOptions and inside the commands. All must
  // give the same exit code.
  const Case cases[] = {
      {{}, "velumo-reg: no command"},
      {{"query", "HKCU\\X"}, "velumo-reg: unknown root key in HKCU\\X"},
      {{"frobnicate", kKey}, "velumo-reg: unknown command frobnicate"},
      {{"add", kKey, "-d", "x"}, "velumo-reg: -d needs -v NAME or --ve"},
      {{"add", kKey, "-v"}, "velumo-reg: -v needs an argument"},
      {{"delete", "HKLM"}, "velumo-reg: a root key cannot be deleted"},
      {{"import", "a", "b"}, "velumo-reg: import takes one FILE"},
      {{"add", kKey, "-p"}, "velumo-reg: -p needs -v NAME or --ve"},
      {{"query", kKey, "-v", "PIN", "-p"}, "velumo-reg: -p is an option of add"},
      {{"protect", kKey, "-v", "PIN"}, "velumo-reg: protect takes [KEY]"},
      {{"--no-such-option", kKey}, "velumo-reg: unknown option --no-such-option"},
      // A command ignored an option it does not take, and the last of two -d won.
      {{"delete", kKey, "--ve", "-d", "x"}, "velumo-reg: -d is an option of add"},
      {{"add", kKey, "-s"}, "velumo-reg: -s is an option of query"},
      {{"add", kKey, "--ve", "-d", "a", "-d", "b"}, "velumo-reg: give -d once"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.exit, 2) << c.firstLine;
    // Only the first line is compared, because the full usage text follows it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
  }
  // The key is HKLM\A\\B, with an empty name between the two backslashes. The command line itself
  // is well formed, so the store does the refusing and the code is 1, not 2.
  const Result bad = Run({"add", "HKLM\\A\\\\B"});
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.err.find("invalid name or data"), std::string::npos) << bad.err;
}

TEST_F(VelumoReg, ExportsAndImportsAKeyTree) {
  // The data holds a backslash followed by the letter n, not a line break. With the quotes it
  // covers both characters that the text form has to escape.
  ASSERT_EQ(Run({"add", kKey, "-v", "Body", "-d", "Dear \"all\",\\nbye"}).exit, 0);
  ASSERT_EQ(Run({"add", std::string(kKey) + "\\Handsets\\1", "-v", "PIN", "-d", "1234"}).exit, 0);
  ASSERT_EQ(Run({"export", kKey, Dir() + "/tree.txt"}).exit, 0);
  const std::string text = ReadFile(Dir() + "/tree.txt");
  // The PIN went in protected and goes out so.
  std::string pin = Run({"query", std::string(kKey) + "\\Handsets\\1", "-v", "PIN"}).out;
  // Drops the newline that query adds, so that the stored form can be put into the expected text
  // below.
  pin.pop_back();
  EXPECT_TRUE(platform::crypto::IsProtected(pin)) << pin;
  // A blank line stands before each section except the first. Handsets has a section although it
  // holds no values.
  EXPECT_EQ(text,
            "; velumo-reg export\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrinth\\Velumo]\n"
            "\"Body\"=\"Dear \\\"all\\\",\\\\nbye\"\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrinth\\Velumo\\Handsets]\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korrinth\\Velumo\\Handsets\\1]\n"
            "\"PIN\"=\"" +
                pin + "\"\n");
  // The copy must equal the first export byte for byte, which also shows that a PIN already
  // protected is not protected a second time on import.
  ASSERT_EQ(Run({"--store", Dir() + "/other.db", "import", Dir() + "/tree.txt"}).exit, 0);
  const Result copy = Run({"--store", Dir() + "/other.db", "export", kKey});
  EXPECT_EQ(copy.out, text);
  // From standard input as well.
  ASSERT_EQ(Run({"--store", Dir() + "/third.db", "import", "-"}, text).exit, 0);
  EXPECT_EQ(Run({"--store", Dir() + "/third.db", "query", kKey, "-v", "Body"}).out,
            "Dear \"all\",\\nbye\n");
}

TEST_F(VelumoReg, ImportWithAFaultWritesNothing) {
  Write("bad.txt",
        "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n"
        "\"DSN\"=\"Queue\"\n"
        "\"Password\"=\"unterminated\n");
  const Result r = Run({"import", Dir() + "/bad.txt"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_EQ(r.err, "velumo-reg: " + Dir() +
                       "/bad.txt: line 3: missing closing quote; nothing was imported\n");
  // Not even the upper key exists afterwards, so no key was created either.
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE"}).exit, 1);
  // A file that cannot be read gives 1, unlike the faulty text above, which gives 2.
  EXPECT_EQ(Run({"import", Dir() + "/none.txt"}).exit, 1);
}

TEST_F(VelumoReg, ReadOnlyStoreRefusesWritesAsAUser) {
  // The value and the import file must be written first, while the store still accepts changes.
  ASSERT_EQ(Run({"add", kKey, "-v", "DSN", "-d", "Queue"}).exit, 0);
  Write("more.txt", "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n\"DSN\"=\"Changed\"\n");
  MakeReadOnlyForOthers();
  ::chmod((Dir() + "/more.txt").c_str(), 0644);
  // The rights are dropped in a child process so that the test itself keeps its own. A failed
  // expectation there would not reach the parent, so each step has its own exit code: 1 for add, 2
  // for import, 3 for delete, 4 when the old value is not read back.
  const pid_t child = reg::testsupport::Spawn([this] {
    reg::testsupport::DropPrivileges();
    // The refusal named no group that may write.
    const Result refused = Run({"add", kKey, "-v", "DSN", "-d", "Changed"});
    if (refused.exit != 1 ||
        refused.err.find("; only root and the members of the group velumoadm may change the "
                         "configuration; to let a user change it, add the user to the group "
                         "velumoadm\n") == std::string::npos)
      return 1;
    if (Run({"import", Dir() + "/more.txt"}).exit != 1) return 2;
    if (Run({"delete", kKey}).exit != 1) return 3;
    const Result r = Run({"query", kKey, "-v", "DSN"});
    return r.exit == 0 && r.out == "Queue\n" ? 0 : 4;
  });
  EXPECT_EQ(reg::testsupport::ExitCode(child), 0);
}

TEST_F(VelumoReg, StoresSecretsProtectedAndProtectsPlainOnes) {
  // Takes the output of a query, strips the newline, checks that the stored form is protected and
  // returns the plain text.
  const auto plainOf = [](std::string stored) {
    if (!stored.empty() && stored.back() == '\n') stored.pop_back();
    std::string plain;
    EXPECT_TRUE(platform::crypto::IsProtected(stored)) << stored;
    EXPECT_EQ(platform::crypto::Unprotect(stored, &plain), ERROR_SUCCESS);
    return plain;
  };
  // An import and an explicit -p for a value of the caller's choice.
  ASSERT_EQ(
      Run({"import", "-"}, "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n\"Password\"=\"imported\"\n").exit,
      0);
  EXPECT_EQ(plainOf(Run({"query", kKey, "-v", "Password"}).out), "imported");
  ASSERT_EQ(Run({"add", kKey, "-v", "ApiToken", "-d", "t0ken", "-p"}).exit, 0);
  EXPECT_EQ(plainOf(Run({"query", kKey, "-v", "ApiToken"}).out), "t0ken");

  // Too long once protected: refused, nothing stored.
  const Result tooLong = Run({"add", kKey, "-v", "Password", "-d", std::string(705, 'x')});
  EXPECT_EQ(tooLong.exit, 1);
  EXPECT_NE(tooLong.err.find("may hold at most 704 bytes"), std::string::npos) << tooLong.err;
  // The earlier password is still there, so the refused write did not damage it.
  EXPECT_EQ(plainOf(Run({"query", kKey, "-v", "Password"}).out), "imported");

  // Plain secrets left by an older store.
  ASSERT_EQ(
      Run({"add", std::string(kKey) + "\\Handsets\\5", "-v", "CommPort", "-d", "/dev/x"}).exit, 0);
  // Puts plain text straight into the store file, since the tool itself would protect a PIN. The
  // path is given without its root.
  reg::testsupport::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo\\Handsets\\5",
                                        "PIN", "9876");
  // Replaces the protected "imported" from above with a plain value.
  reg::testsupport::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo", "Password",
                                        "old");
  Result r = Run({"protect"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // The two are the PIN and the Password. ApiToken is already protected and CommPort is no secret,
  // so neither counts.
  EXPECT_EQ(r.out, "2 values protected\n");
  EXPECT_EQ(plainOf(Run({"query", std::string(kKey) + "\\Handsets\\5", "-v", "PIN"}).out), "9876");
  EXPECT_EQ(plainOf(Run({"query", kKey, "-v", "Password"}).out), "old");
  EXPECT_EQ(Run({"query", std::string(kKey) + "\\Handsets\\5", "-v", "CommPort"}).out, "/dev/x\n");
  // A second pass finds nothing left to do, so protect can be repeated at will.
  EXPECT_EQ(Run({"protect", kKey}).out, "0 values protected\n");
}

// Protected values need the OpenSSL module that velumo_base loads from its own folder at the
// first such value: without it a secret is refused with the reason and nothing is stored, while
// plain values are written as before.
TEST_F(VelumoReg, WithoutTheCryptoModuleSecretsAreRefused) {
  // A copy of velumo_base in a folder without the module, found before the build's.
  const std::string lib = Dir() + "/lib";
  std::filesystem::create_directories(lib);
  std::filesystem::copy_file(VELUMO_BASE_LIB, lib + "/libvelumo_base.so");
  const std::string handset = std::string(kKey) + "\\Handsets\\1";
  const Result refused = Run({"add", handset, "-v", "PIN", "-d", "1234"}, "", lib);
  EXPECT_EQ(refused.exit, 1);
  // The match stops after the module's path, because the reason that follows is worded by the
  // system's loader.
  EXPECT_NE(refused.err.find("error 126 (cannot protect PIN: the crypto module cannot be loaded: " +
                             lib + "/libvelumo_crypto.so: "),
            std::string::npos)
      << refused.err;
  // Runs with the normal library, so the failure means that the PIN is absent and not merely
  // unreadable.
  EXPECT_EQ(Run({"query", handset, "-v", "PIN"}).exit, 1);
  EXPECT_EQ(Run({"add", kKey, "-v", "DSN", "-d", "VelumoQueue"}, "", lib).exit, 0);
  EXPECT_EQ(Run({"query", kKey, "-v", "DSN"}).out, "VelumoQueue\n");
  // With the module beside the library the same secret goes in, protected.
  ASSERT_EQ(Run({"add", handset, "-v", "PIN", "-d", "1234"}).exit, 0);
  EXPECT_TRUE(platform::crypto::IsProtected(Run({"query", handset, "-v", "PIN"}).out));
}

}  // namespace
