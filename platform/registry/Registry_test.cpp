/*
 * Runs the public registry calls against the temporary store file that the TempStore base
 * supplies. Most tests create keys through the fixture's helpers, act on them and check both the
 * codes and what is left in the store. The tests with several processes first let go of the store,
 * then start children that open it anew and report through exit codes, because a failed
 * expectation in a child would not reach the parent's test result.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/registry/TestStore.h"

namespace reg = platform::registry;

namespace {

// The helpers use EXPECT because ASSERT cannot be used in functions that return a value. When
// Create fails it returns a null handle, and the calls made with it fail in turn.
class Registry : public reg::testsupport::TempStore {
 protected:
  // Creates HKLM\path with all rights and answers the handle.
  HKEY Create(const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS)
        << reg::LastErrorText();
    return key;
  }
  std::string Query(HKEY key, const std::string& name) {
    std::string data;
    EXPECT_EQ(reg::QueryValue(key, name, &data), ERROR_SUCCESS) << name;
    return data;
  }
  std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    DWORD r;
    for (DWORD i = 0; (r = reg::EnumKey(key, i, &name)) == ERROR_SUCCESS; ++i)
      names.push_back(name);
    // The loop stops at any failure, so this makes sure it was the end of the list and not a read
    // error that cut it short.
    EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
    return names;
  }
};

TEST_F(Registry, CreatesPathsAndFindsThemWhateverTheCase) {
  bool created = false;
  HKEY key = nullptr;
  ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", KEY_ALL_ACCESS, &key,
                           &created),
            ERROR_SUCCESS);
  EXPECT_TRUE(created);
  ASSERT_EQ(reg::SetValue(key, "InstalledPath", "/opt/velumo"), ERROR_SUCCESS);
  reg::CloseKey(key);

  ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, "software\\KORRINTH\\velumo", KEY_ALL_ACCESS, &key,
                           &created),
            ERROR_SUCCESS);
  // The second call found the key by its folded name and made nothing.
  EXPECT_FALSE(created);
  EXPECT_EQ(Query(key, "INSTALLEDPATH"), "/opt/velumo");
  reg::CloseKey(key);

  HKEY software = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "Software", KEY_READ, &software), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(software), std::vector<std::string>{"Korrinth"});  // case as first written
  reg::CloseKey(software);
}

TEST_F(Registry, FoldsCaseBeyondAscii) {
  HKEY key = Create("Ärger\\Ωmega");
  ASSERT_EQ(reg::SetValue(key, "straße", "x"), ERROR_SUCCESS);
  reg::CloseKey(key);
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "ärger\\ωMEGA", KEY_READ, &key), ERROR_SUCCESS);
  // The ß is the same in both spellings; only the letters around it change case.
  EXPECT_EQ(Query(key, "STRAßE"), "x");
  reg::CloseKey(key);
}

TEST_F(Registry, MissingThingsAnswerFileNotFound) {
  HKEY key = Create("A");
  HKEY other = nullptr;
  std::string data = "untouched";
  EXPECT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "A\\B", KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  // Opening clears the result before it looks anything up, so a failed call does not leave an old
  // handle there.
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(reg::QueryValue(key, "Missing", &data), ERROR_FILE_NOT_FOUND);
  // A failed query must not write to the caller's string.
  EXPECT_EQ(data, "untouched");
  EXPECT_EQ(reg::DeleteValue(key, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::DeleteTree(key, "B"), ERROR_FILE_NOT_FOUND);
  reg::CloseKey(key);
}

TEST_F(Registry, BufferedQueryRefusesValuesThatDoNotFit) {
  HKEY key = Create("Long");
  // 998 letters and one ä are 999 characters but 1000 bytes, so a limit counted in bytes would
  // wrongly refuse this value at 1000.
  ASSERT_EQ(reg::SetValue(key, "Fits", std::string(998, 'x') + "ä"), ERROR_SUCCESS);
  ASSERT_EQ(reg::SetValue(key, "TooLong", std::string(1000, 'x')), ERROR_SUCCESS);
  std::string data = "untouched";
  EXPECT_EQ(reg::QueryValue(key, "TooLong", &data, 1000), ERROR_MORE_DATA);
  EXPECT_EQ(data, "untouched");
  ASSERT_EQ(reg::QueryValue(key, "Fits", &data, 1000), ERROR_SUCCESS);  // 999 characters
  EXPECT_EQ(data, std::string(998, 'x') + "ä");
  // The size check comes after the lookup, so a missing value keeps its own code.
  EXPECT_EQ(reg::QueryValue(key, "Missing", &data, 1000), ERROR_FILE_NOT_FOUND);
  reg::CloseKey(key);
}

TEST_F(Registry, ReadOnlyHandleCannotWrite) {
  reg::CloseKey(Create("A"));
  HKEY key = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "A", KEY_READ, &key), ERROR_SUCCESS);
  HKEY sub = nullptr;
  EXPECT_EQ(reg::SetValue(key, "V", "1"), ERROR_ACCESS_DENIED);
  // V does not exist, yet the answer is about access: rights are checked before the value is
  // looked for.
  EXPECT_EQ(reg::DeleteValue(key, "V"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg::DeleteTree(key, ""), ERROR_ACCESS_DENIED);
  // Asking for read access does not help, because a new key needs the parent's right to create.
  EXPECT_EQ(reg::CreateKey(key, "New", KEY_READ, &sub), ERROR_ACCESS_DENIED);
  reg::CloseKey(key);
}

TEST_F(Registry, DeleteTreeRemovesEverythingBelow) {
  HKEY root = Create("Root");
  HKEY deep = Create("Root\\Sub\\Deep");
  ASSERT_EQ(reg::SetValue(deep, "V", "1"), ERROR_SUCCESS);
  ASSERT_EQ(reg::SetValue(root, "Kept", "1"), ERROR_SUCCESS);
  // The lower-case name still finds Sub, and Deep goes with it.
  ASSERT_EQ(reg::DeleteTree(root, "sub"), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeys(root).empty());
  EXPECT_EQ(Query(root, "Kept"), "1");
  // A handle on a deleted key answers as on Windows.
  EXPECT_EQ(reg::QueryValue(deep, "V", nullptr), ERROR_KEY_DELETED);
  // A write must not bring the deleted key back under its old id.
  EXPECT_EQ(reg::SetValue(deep, "V", "2"), ERROR_KEY_DELETED);
  // Re-creating the path gives a new, empty key.
  HKEY again = Create("Root\\Sub\\Deep");
  // The new key has a new id, so the old value does not reappear and the old handle stays dead.
  EXPECT_EQ(reg::QueryValue(again, "V", nullptr), ERROR_FILE_NOT_FOUND);
  // The empty sub-key empties the key itself but keeps it.
  ASSERT_EQ(reg::DeleteTree(root, ""), ERROR_SUCCESS);
  EXPECT_EQ(reg::QueryValue(root, "Kept", nullptr), ERROR_FILE_NOT_FOUND);
  // Succeeds only because the emptied key still exists.
  EXPECT_EQ(reg::SetValue(root, "Back", "1"), ERROR_SUCCESS);
  // Emptying the hive deletes Root, so the handle that worked one line earlier now answers
  // ERROR_KEY_DELETED.
  EXPECT_EQ(reg::DeleteTree(HKEY_LOCAL_MACHINE, ""), ERROR_SUCCESS);
  EXPECT_EQ(reg::QueryValue(root, "Back", nullptr), ERROR_KEY_DELETED);
  for (HKEY k : {root, deep, again}) reg::CloseKey(k);
}

TEST_F(Registry, EnumeratesInNameOrder) {
  HKEY key = Create("E");
  for (const char* n : {"b", "C", "a"}) {
    reg::CloseKey(Create(std::string("E\\") + n));
    ASSERT_EQ(reg::SetValue(key, n, std::string("v") + n), ERROR_SUCCESS);
  }
  // Plain byte order would put C first, so this shows that the folded name sorts while the written
  // one is returned.
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"a", "b", "C"}));
  std::vector<std::string> values;
  std::string name, data;
  for (DWORD i = 0; reg::EnumValue(key, i, &name, &data) == ERROR_SUCCESS; ++i) {
    values.push_back(name + "=" + data);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"a=va", "b=vb", "C=vC"}));
  reg::CloseKey(key);
}

TEST_F(Registry, RefusesMalformedNamesAndData) {
  HKEY key = Create("M");
  HKEY sub = nullptr;
  // The first byte of a two-byte UTF-8 sequence with the second one missing.
  const std::string badUtf8 = "a\xC3";
  // An empty component in the middle, at the start and at the end, then broken UTF-8, then a name
  // of 256 characters, which is over the limit.
  for (const std::string& path : {std::string("A\\\\B"), std::string("\\A"), std::string("A\\"),
                                  badUtf8, std::string(256, 'k')}) {
    EXPECT_EQ(reg::CreateKey(key, path, KEY_ALL_ACCESS, &sub), ERROR_INVALID_PARAMETER) << path;
  }
  EXPECT_EQ(reg::SetValue(key, badUtf8, "x"), ERROR_INVALID_PARAMETER);
  // The explicit length of 3 carries the zero byte into the string; without it the text would end
  // after the a.
  EXPECT_EQ(reg::SetValue(key, "v", std::string("a\0b", 3)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg::SetValue(key, "v", "\xED\xA0\x80"), ERROR_INVALID_PARAMETER);  // a surrogate
  // Paths are checked as a whole before anything is created, so A must not remain from the first
  // case.
  EXPECT_TRUE(SubKeys(key).empty());
  reg::CloseKey(key);
}

TEST_F(Registry, ApplyIsAllOrNothing) {
  // The handle outlives its key, which gives the batch below a change that passes the early checks
  // and fails only inside the transaction.
  HKEY doomed = Create("Doomed");
  ASSERT_EQ(reg::DeleteTree(HKEY_LOCAL_MACHINE, "Doomed"), ERROR_SUCCESS);
  using K = reg::Change::Kind;
  const std::vector<reg::Change> batch = {
      {K::SetValue, HKEY_LOCAL_MACHINE, "Batch\\One", "V", "1"},
      {K::SetValue, doomed, "", "V", "2"},  // fails inside the transaction
  };
  EXPECT_EQ(reg::Apply(batch), ERROR_KEY_DELETED);
  HKEY key = nullptr;
  // The first change had already created this key when the second one failed, so its absence
  // proves the rollback.
  EXPECT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "Batch", KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // Deleting a key or a value that is not there must not fail the batch.
  const std::vector<reg::Change> good = {
      {K::SetValue, HKEY_LOCAL_MACHINE, "Batch\\One", "V", "1"},
      {K::CreateKey, HKEY_CLASSES_ROOT, "CLSID\\{1}", "", ""},
      {K::DeleteKey, HKEY_LOCAL_MACHINE, "Never\\There", "", ""},
      {K::DeleteValue, HKEY_LOCAL_MACHINE, "Batch\\One", "Missing", ""},
  };
  ASSERT_EQ(reg::Apply(good), ERROR_SUCCESS) << reg::LastErrorText();
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "batch\\one", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "v"), "1");
  reg::CloseKey(key);
  ASSERT_EQ(reg::OpenKey(HKEY_CLASSES_ROOT, "CLSID\\{1}", KEY_READ, &key), ERROR_SUCCESS);
  reg::CloseKey(key);
  reg::CloseKey(doomed);
}

TEST_F(Registry, HivesAreSeparate) {
  HKEY key = nullptr;
  ASSERT_EQ(reg::CreateKey(HKEY_CLASSES_ROOT, "Korrinth.SMSEngine", KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // The empty name is an ordinary value name here and serves as the key's default value.
  ASSERT_EQ(reg::SetValue(key, "", "default value"), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, ""), "default value");
  reg::CloseKey(key);
  // The same name under the other hive is another path, because the two hives are separate
  // parents.
  EXPECT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "Korrinth.SMSEngine", KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::RootKeyFromName("hklm"), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg::RootKeyFromName("HKEY_CLASSES_ROOT"), HKEY_CLASSES_ROOT);
  EXPECT_EQ(reg::RootKeyFromName("HKEY_CURRENT_USER"), nullptr);
}

TEST_F(Registry, ThreadsWritingOneKeyLoseNothing) {
  reg::CloseKey(Create("Shared"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread opens its own handle, but all of them lead to the one shared store, so its mutex
    // is what is tested here.
    threads.emplace_back([t] {
      HKEY key = nullptr;
      ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
      for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(reg::SetValue(key, "t" + std::to_string(t) + "_" + std::to_string(i), "x"),
                  ERROR_SUCCESS);
      }
      reg::CloseKey(key);
    });
  }
  for (auto& th : threads) th.join();
  HKEY key = Create("Shared");
  std::string name;
  DWORD count = 0;
  while (reg::EnumValue(key, count, &name, nullptr) == ERROR_SUCCESS) ++count;
  // 4 threads with 50 distinct names each make 200; a lost write would lower the count.
  EXPECT_EQ(count, 200u);
  reg::CloseKey(key);
}

TEST_F(Registry, ProcessesWritingOneKeyLoseNothing) {
  // The handle is closed first, so that dropping the current store below also closes the
  // connection.
  reg::CloseKey(Create("Shared"));
  reg::SetStorePath("");  // no connection crosses the fork
  auto writer = [this](const std::string& prefix) {
    return [this, prefix] {
      // Each child opens its own connection, so the two writers are kept apart by SQLite's file
      // lock and not by the mutex.
      reg::SetStorePath(StoreFile());
      HKEY key = nullptr;
      if (reg::OpenKey(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 1;
      for (int i = 0; i < 200; ++i) {
        // The exit code tells the step that failed: 1 for opening the key, 2 for a write.
        if (reg::SetValue(key, prefix + std::to_string(i), std::to_string(i)) != ERROR_SUCCESS) {
          return 2;
        }
      }
      return 0;
    };
  };
  const pid_t a = reg::testsupport::Spawn(writer("a"));
  const pid_t b = reg::testsupport::Spawn(writer("b"));
  EXPECT_EQ(reg::testsupport::ExitCode(a), 0);
  EXPECT_EQ(reg::testsupport::ExitCode(b), 0);
  reg::SetStorePath(StoreFile());
  HKEY key = Create("Shared");
  // The prefixes keep the names of the two writers apart, so all 400 values must be there with
  // their own data.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(Query(key, "a" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(Query(key, "b" + std::to_string(i)), std::to_string(i));
  }
  reg::CloseKey(key);
}

// The store file is root's and not writable by others; an ordinary user still reads it.
TEST_F(Registry, UnwritableStoreOpensReadOnly) {
  HKEY key = Create("SOFTWARE\\Korrinth\\Velumo");
  ASSERT_EQ(reg::SetValue(key, "DSN", "Queue"), ERROR_SUCCESS);
  reg::CloseKey(key);
  // Lets go of the store, so that the child does not inherit an open connection.
  reg::SetStorePath("");
  MakeReadOnlyForOthers();
  const pid_t child = reg::testsupport::Spawn([this] {
    reg::testsupport::DropPrivileges();
    reg::SetStorePath(StoreFile());
    HKEY k = nullptr;
    // The key exists, but write rights on a read-only store are refused at opening and not at the
    // first write.
    if (reg::CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", KEY_ALL_ACCESS, &k) !=
        ERROR_ACCESS_DENIED) {
      return 1;
    }
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", KEY_READ, &k) !=
        ERROR_SUCCESS) {
      return 2;
    }
    std::string dsn;
    if (reg::QueryValue(k, "DSN", &dsn) != ERROR_SUCCESS || dsn != "Queue") return 3;
    // The hive constant carries all rights, so this refusal comes from the store and not from the
    // handle.
    if (reg::SetValue(HKEY_LOCAL_MACHINE, "X", "1") != ERROR_ACCESS_DENIED) return 4;
    HKEY missing = nullptr;
    // Read access would be granted, but the key is missing and would have to be created.
    if (reg::CreateKey(HKEY_LOCAL_MACHINE, "New", KEY_READ, &missing) != ERROR_ACCESS_DENIED) {
      return 5;
    }
    // A store that does not exist and cannot be created holds no keys.
    reg::SetStorePath(Dir() + "/absent.db");
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &missing) != ERROR_FILE_NOT_FOUND) {
      return 6;
    }
    return 0;
  });
  EXPECT_EQ(reg::testsupport::ExitCode(child), 0);
}

// The store was made 0644 and its -wal and -shm files took that mode when they were created, so
// an administrator of the file's group got "attempt to write a readonly database".
TEST_F(Registry, GroupOfTheStoreWritesItAndItsSideFiles) {
  // With this umask a file asked for as 0664 would come out as 0644, so the check below shows that
  // the mode is set explicitly.
  const mode_t oldMask = ::umask(022);
  HKEY key = Create("SOFTWARE\\Korrinth\\Velumo");
  ::umask(oldMask);
  ASSERT_EQ(reg::SetValue(key, "DSN", "Queue"), ERROR_SUCCESS);
  reg::CloseKey(key);
  // The side files exist by now because the value was written in WAL mode.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((StoreFile() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 07777, 0664u) << "registry.db" << suffix;
  }
  if (geteuid() != 0) return;  // the rest drops to another user
  // As the package leaves it: the files belong to the administrators' group.
  static constexpr gid_t kAdmins = reg::testsupport::kNobody;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(::chown((StoreFile() + suffix).c_str(), 0, kAdmins), 0) << suffix;
  }
  // The side files must survive the closing of this connection with their new group, because the
  // child needs them.
  reg::SetStorePath("");
  const pid_t child = reg::testsupport::Spawn([this] {
    // The groups are set before the user id, since after setuid the process may no longer change
    // them. 97 marks a failed setup, apart from the results of the test itself.
    if (setgroups(1, &kAdmins) != 0 || setgid(kAdmins) != 0 || setuid(1) != 0) return 97;
    reg::SetStorePath(StoreFile());
    HKEY k = nullptr;
    // Asking for all rights succeeds only if the child's connection can write, which it can
    // through the group alone, as the files belong to user 0.
    if (reg::CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", KEY_ALL_ACCESS, &k) !=
        ERROR_SUCCESS) {
      return 1;
    }
    return reg::SetValue(k, "DSN", "Admin") == ERROR_SUCCESS ? 0 : 2;
  });
  EXPECT_EQ(reg::testsupport::ExitCode(child), 0);
  key = Create("SOFTWARE\\Korrinth\\Velumo");
  EXPECT_EQ(Query(key, "DSN"), "Admin");
  reg::CloseKey(key);
}

}  // namespace
