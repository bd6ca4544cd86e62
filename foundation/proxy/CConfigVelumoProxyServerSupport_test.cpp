#include "foundation/proxy/CConfigVelumoProxyServerSupport.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/ComError.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"

namespace {

namespace reg = platform::registry;
using platform::com::ComError;
using reg::testsupport::ExitCode;
using reg::testsupport::Spawn;

constexpr const char* kProduct = "SOFTWARE\\Korrinth\\Velumo";

class ProxyServerSupport : public reg::testsupport::TempStore {
 protected:
  void Put(const std::string& path, const std::string& name, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, kProduct + path, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(reg::SetValue(key, name, data), ERROR_SUCCESS);
    reg::CloseKey(key);
  }
  bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, kProduct + path, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    reg::CloseKey(key);
    return true;
  }
  // Deletes a key behind the object's back: a key it still holds then answers KEY_DELETED,
  // which shows whether a call reused the cached key or opened it again.
  void DeleteBehindItsBack(const std::string& path) {
    ASSERT_EQ(reg::DeleteTree(HKEY_LOCAL_MACHINE, kProduct + path), ERROR_SUCCESS);
  }
  template <class Call>
  ComError Failure(Call&& call) {
    try {
      call();
    } catch (const ComError& e) {
      return e;
    }
    ADD_FAILURE() << "no failure";
    return ComError(S_OK);
  }

  CConfigVelumoProxyServerSupport m_support;
};

TEST_F(ProxyServerSupport, ReadsWritesTestsAndDeletesValues) {
  bool exists = true;
  EXPECT_EQ(m_support.GetParameter("", "DSN", exists), "");
  EXPECT_FALSE(exists);
  m_support.SetParameter("", "DSN", "Queue");
  EXPECT_EQ(m_support.GetParameter("", "DSN", exists), "Queue");
  EXPECT_TRUE(exists);
  EXPECT_TRUE(m_support.ParameterExists("", "DSN"));
  bool existed = false;
  m_support.DeleteParameter("", "DSN", existed);
  EXPECT_TRUE(existed);
  m_support.DeleteParameter("", "DSN", existed);
  EXPECT_FALSE(existed);
  EXPECT_FALSE(m_support.ParameterExists("", "DSN"));
}

TEST_F(ProxyServerSupport, SamePathReusesTheOpenKey) {
  Put("\\Handsets\\1", "Enabled", "1");
  bool exists = false;
  EXPECT_EQ(m_support.GetParameter("\\Handsets\\1", "Enabled", exists), "1");
  DeleteBehindItsBack("\\Handsets\\1");
  ComError e = Failure([&] { m_support.GetParameter("\\Handsets\\1", "Incoming", exists); });
  EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_KEY_DELETED));
  EXPECT_EQ(e.Description(), "Could not open Incoming string value");
  // A writable key serves the write too.
  e = Failure([&] { m_support.SetParameter("\\Handsets\\1", "Enabled", "0"); });
  EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_KEY_DELETED));
}

TEST_F(ProxyServerSupport, OtherPathOrOtherCaseOpensTheKeyAgain) {
  Put("\\Handsets\\1", "Enabled", "1");
  bool exists = false;
  EXPECT_EQ(m_support.GetParameter("\\Handsets\\1", "Enabled", exists), "1");
  DeleteBehindItsBack("\\Handsets\\1");
  // The registry ignores case, the cache does not: the key is opened (and created) anew.
  EXPECT_EQ(m_support.GetParameter("\\handsets\\1", "Enabled", exists), "");
  EXPECT_FALSE(exists);
  EXPECT_TRUE(KeyExists("\\Handsets\\1"));
}

TEST_F(ProxyServerSupport, PathMustBeEmptyOrBeginWithABackslash) {
  bool exists = false;
  ComError e = Failure([&] { m_support.GetParameter("Handsets", "Enabled", exists); });
  EXPECT_EQ(e.Error(), E_INVALIDARG);
  EXPECT_EQ(e.Description(),
            "Invalid configuration path \"Handsets\": it must be empty or begin with a backslash");
  EXPECT_EQ(Failure([&] { m_support.SetParameter("Handsets", "Enabled", "1"); }).Error(),
            E_INVALIDARG);
  EXPECT_FALSE(KeyExists("Handsets"));
  EXPECT_FALSE(KeyExists(""));  // not even the product key was opened
}

TEST_F(ProxyServerSupport, ValuesOfMoreThan999CharactersAreNeitherReadNorWritten) {
  Put("", "Long", std::string(1000, 'x'));
  bool exists = false;
  ComError e = Failure([&] { m_support.GetParameter("", "Long", exists); });
  EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(e.Description(), "Could not open Long string value");
  // 999 characters of two bytes each still fit: the limit counts characters.
  std::string umlauts;
  for (int i = 0; i < 999; ++i) umlauts += "\xC3\xA4";
  m_support.SetParameter("", "Umlauts", umlauts);
  EXPECT_EQ(m_support.GetParameter("", "Umlauts", exists), umlauts);
  e = Failure([&] { m_support.SetParameter("", "Umlauts", umlauts + "x"); });
  EXPECT_EQ(e.Error(), E_INVALIDARG);
  EXPECT_EQ(e.Description(), "Could not set Umlauts string value");
  EXPECT_EQ(m_support.GetParameter("", "Umlauts", exists), umlauts);
}

TEST_F(ProxyServerSupport, ReaderWhoMayNotCreateLeavesMissingKeysMissing) {
  bool exists = true;
  EXPECT_EQ(m_support.GetParameter("\\Handsets\\9", "Enabled", exists, false), "");
  EXPECT_FALSE(exists);
  EXPECT_FALSE(m_support.ParameterExists("\\Handsets\\9", "Enabled", false));
  EXPECT_FALSE(KeyExists("\\Handsets\\9"));
  // The same reads by a writer create the key.
  EXPECT_FALSE(m_support.ParameterExists("\\Handsets\\9", "Enabled"));
  EXPECT_TRUE(KeyExists("\\Handsets\\9"));
}

TEST_F(ProxyServerSupport, ProcessWithoutWriteRightsReadsAndIsRefusedWriting) {
  Put("", "DSN", "Queue");
  reg::SetStorePath("");
  MakeReadOnlyForOthers();
  const pid_t child = Spawn([this] {
    reg::testsupport::DropPrivileges();
    reg::SetStorePath(StoreFile());
    CConfigVelumoProxyServerSupport support;
    bool exists = false;
    if (support.GetParameter("", "DSN", exists) != "Queue" || !exists) return 1;
    // The cached key is read-only: the write opens it again, and is refused.
    try {
      support.SetParameter("", "DSN", "Other");
      return 2;
    } catch (const ComError& e) {
      if (e.Error() != HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) return 3;
      if (e.Description() != "Could not set DSN string value") return 4;
    }
    // A key that is missing cannot be created: the open fails and nothing stays cached.
    try {
      support.GetParameter("\\Handsets\\1", "Enabled", exists);
      return 5;
    } catch (const ComError& e) {
      if (e.Error() != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return 6;
      if (e.Description() != "Could not open SOFTWARE\\Korrinth\\Velumo\\Handsets\\1 key") return 7;
    }
    return support.GetParameter("", "DSN", exists) == "Queue" ? 0 : 8;
  });
  EXPECT_EQ(ExitCode(child), 0);
}

// Both services serve their callers through this class: a password or PIN never leaves it in
// clear, whoever asks and whatever the store holds.
TEST_F(ProxyServerSupport, SecretsAreServedOnlyInTheProtectedForm) {
  namespace crypto = platform::crypto;
  crypto::SetKeyFilePath("");
  const auto plainOf = [](const std::string& stored) {
    std::string plain;
    EXPECT_TRUE(crypto::IsProtected(stored)) << stored;
    EXPECT_EQ(crypto::Unprotect(stored, &plain), ERROR_SUCCESS);
    return plain;
  };
  Put("\\Handsets\\1", "CommPort", "/dev/ttyS1");
  reg::testsupport::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo\\Handsets\\1",
                                        "PIN", "1234");
  std::string scratch;
  ASSERT_EQ(crypto::Protect("x", &scratch), ERROR_SUCCESS);  // makes the machine key
  ::chmod(crypto::KeyFilePath().c_str(), 0644);              // readable by the child below

  // A process that may not write the store answers a protected copy, or an error without a
  // machine key; the store keeps what it had.
  reg::SetStorePath("");
  MakeReadOnlyForOthers();
  const pid_t child = Spawn([&] {
    reg::testsupport::DropPrivileges();
    reg::SetStorePath(StoreFile());
    CConfigVelumoProxyServerSupport support;
    bool exists = false;
    const std::string answer = support.GetParameter("\\Handsets\\1", "pin", exists);
    if (!exists || plainOf(answer) != "1234") return 1;
    crypto::SetKeyFilePath(StoreFile() + "/machine.key");  // no key can be had there
    try {
      support.GetParameter("\\Handsets\\1", "PIN", exists);
      return 2;
    } catch (const ComError& e) {
      if (e.Description() != "Could not open PIN string value") return 3;
    }
    return ::testing::Test::HasFailure() ? 4 : 0;
  });
  EXPECT_EQ(ExitCode(child), 0);
  ::chmod(StoreFile().c_str(), 0644);
  reg::SetStorePath(StoreFile());

  // A writer protects it in place and answers what is stored.
  bool exists = false;
  const std::string answer = m_support.GetParameter("\\Handsets\\1", "PIN", exists);
  EXPECT_EQ(plainOf(answer), "1234");
  HKEY key = nullptr;
  ASSERT_EQ(
      reg::OpenKey(HKEY_LOCAL_MACHINE, std::string(kProduct) + "\\Handsets\\1", KEY_READ, &key),
      ERROR_SUCCESS);
  std::string stored;
  EXPECT_EQ(reg::QueryValue(key, "PIN", &stored), ERROR_SUCCESS);
  EXPECT_EQ(stored, answer);

  // Writes store them protected, and refuse one that would not fit once protected.
  m_support.SetParameter("\\Handsets\\1", "PIN", "4321");
  EXPECT_EQ(plainOf(m_support.GetParameter("\\Handsets\\1", "PIN", exists)), "4321");
  const ComError tooLong =
      Failure([&] { m_support.SetParameter("\\Handsets\\1", "PIN", std::string(705, '1')); });
  EXPECT_EQ(tooLong.Error(), E_INVALIDARG);
  EXPECT_EQ(tooLong.Description(),
            "Could not set PIN string value: PIN is too long to be stored protected: a password "
            "or PIN may hold at most 704 bytes");
  EXPECT_EQ(plainOf(m_support.GetParameter("\\Handsets\\1", "PIN", exists)), "4321");
  reg::CloseKey(key);
}

// A URL's user part is a secret: stored protected (the host and path stay readable), answered
// protected to callers who may read secrets and masked to the others; a plain one left by an
// older store still reads and is protected in place; one too long once protected is refused.
TEST_F(ProxyServerSupport, UrlUserPartsAreStoredProtectedAndServedMasked) {
  namespace crypto = platform::crypto;
  crypto::SetKeyFilePath("");
  const std::string url = "https://gwuser:GwUrlPa55@gw.example.net/send?x=1";
  const std::string masked = "https://***@gw.example.net/send?x=1";
  const auto clearOf = [](const std::string& stored) {
    std::string clear;
    EXPECT_EQ(crypto::UnprotectUrlUserInfo(stored, &clear), ERROR_SUCCESS);
    return clear;
  };
  const auto stored = [](const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    std::string data;
    EXPECT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, kProduct + path, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(reg::QueryValue(key, name, &data), ERROR_SUCCESS);
    reg::CloseKey(key);
    return data;
  };
  Put("", "DSN", "Queue");  // the store and the product key
  reg::testsupport::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo",
                                        "IncomingSMSScript", url);
  bool exists = false;
  EXPECT_EQ(m_support.GetParameter("", "IncomingSMSScript", exists, false, false), masked);
  EXPECT_EQ(stored("", "IncomingSMSScript"), url);  // a reader who may not see it writes nothing
  const std::string answer = m_support.GetParameter("", "IncomingSMSScript", exists);
  EXPECT_EQ(answer.find("GwUrlPa55"), std::string::npos) << answer;
  EXPECT_EQ(answer.rfind("https://velumo-protected:v1:", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.find('@')), "@gw.example.net/send?x=1");
  EXPECT_EQ(clearOf(answer), url);
  EXPECT_EQ(stored("", "IncomingSMSScript"), answer);  // protected in place
  EXPECT_EQ(m_support.GetParameter("", "IncomingSMSScript", exists, false, false), masked);

  // Every URL setting; a URL without a user part and other values stay as they are.
  const struct {
    const char* path;
    const char* name;
    std::string value;
    bool protectedPart;
  } cases[] = {
      {"\\Handsets\\2", "HTTPGWPrimaryGateway", url, true},
      {"\\Handsets\\2", "HTTPGWBackupGateway", "http://u@backup.example.net", true},
      {"\\Handsets\\2", "HTTPGWProxyAddress", "puser:pw@proxy:3128", true},
      {"", "NotificationScript", "mail -s sms ops@example.com", false},
      {"", "NotificationScript", url, true},
      {"", "HTTPProxyAddress", "http://p:q@proxy.example.net:8080", true},
      {"\\Handsets\\2", "HTTPGWPrimaryGateway", "https://gw.example.net/send", false},
      {"", "InstalledPath", url, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    m_support.SetParameter(c.path, c.name, c.value);
    const std::string data = stored(c.path, c.name);
    EXPECT_EQ(data != c.value, c.protectedPart) << data;
    EXPECT_EQ(clearOf(data), c.value);
    const std::string shown = m_support.GetParameter(c.path, c.name, exists, false, false);
    EXPECT_EQ(shown.find("pw"), std::string::npos);
    if (c.protectedPart) {
      EXPECT_NE(shown.find("***@"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown, c.value);
    }
  }
  const ComError tooLong = Failure([&] {
    m_support.SetParameter(
        "", "IncomingSMSScript",
        "https://u:" + std::string(700, 'p') + "@h.example/" + std::string(200, 'x'));
  });
  EXPECT_EQ(tooLong.Error(), E_INVALIDARG);
  EXPECT_EQ(tooLong.Description(),
            "Could not set IncomingSMSScript string value: IncomingSMSScript is too long to be "
            "stored protected: a URL with a user name or password may hold at most 999 "
            "characters once protected");
  EXPECT_EQ(stored("", "IncomingSMSScript"), answer);
}

}  // namespace
