#include "installer/FolderRights.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string Run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 512> buffer{};
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

// getfacl of one object, without the comment lines that name it and its owner.
std::string Facl(const fs::path& path) {
  return Run("getfacl --omit-header --numeric --absolute-names '" + path.string() + "' 2>&1");
}

std::string OwnGroup() { return getgrgid(getgid())->gr_name; }

class FolderRights : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velumo-rights-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_db = m_dir / "database";
    fs::create_directories(m_db / "archive" / "2024");
    std::ofstream(m_db / "Velumo.db") << "x";
    std::ofstream(m_db / "archive" / "2024" / "old.db") << "x";
    std::ofstream(m_dir / "outside") << "x";
    fs::create_symlink(m_dir / "outside", m_db / "link");
    m_gid = std::to_string(getgid());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  fs::path m_dir, m_db;
  std::string m_gid;
};

TEST_F(FolderRights, FoldersGetGroupAndDefaultAclFilesReadWrite) {
  ASSERT_TRUE(installer::GrantFolderAccess(m_db.string(), OwnGroup()));
  const std::string folder = "user::rwx\ngroup::rwx\ngroup:" + m_gid +
                             ":rwx\nmask::rwx\nother::---\n"
                             "default:user::rwx\ndefault:group::rw-\ndefault:group:" +
                             m_gid + ":rw-\ndefault:mask::rw-\ndefault:other::---\n\n";
  for (const fs::path& dir : {m_db, m_db / "archive", m_db / "archive" / "2024"}) {
    EXPECT_EQ(Facl(dir), folder) << dir;
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02770u) << dir;
    EXPECT_EQ(st.st_gid, getgid());
  }
  for (const fs::path& file : {m_db / "Velumo.db", m_db / "archive" / "2024" / "old.db"})
    EXPECT_EQ(Facl(file),
              "user::rw-\ngroup::r--\ngroup:" + m_gid + ":rw-\nmask::rw-\nother::r--\n\n")
        << file;
}

TEST_F(FolderRights, SecondRunAddsNoEntries) {
  ASSERT_TRUE(installer::GrantFolderAccess(m_db.string(), OwnGroup()));
  const std::string folder = Facl(m_db), file = Facl(m_db / "Velumo.db");
  ASSERT_TRUE(installer::GrantFolderAccess(m_db.string(), OwnGroup()));
  EXPECT_EQ(Facl(m_db), folder);
  EXPECT_EQ(Facl(m_db / "Velumo.db"), file);
}

TEST_F(FolderRights, NewFileInheritsReadWriteWithoutExecute) {
  ASSERT_TRUE(installer::GrantFolderAccess(m_db.string(), OwnGroup()));
  const fs::path created = m_db / "new.db";
  // Created as a program creates an executable would: the default ACL still gives no x.
  int fd = open(created.c_str(), O_CREAT | O_WRONLY, 0777);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Facl(created),
            "user::rwx\ngroup::rw-\ngroup:" + m_gid + ":rw-\nmask::rw-\nother::---\n\n");
}

TEST_F(FolderRights, LinksAreNotFollowed) {
  const std::string before = Facl(m_dir / "outside");
  ASSERT_TRUE(installer::GrantFolderAccess(m_db.string(), OwnGroup()));
  EXPECT_EQ(Facl(m_dir / "outside"), before);
  // The folder itself given as a link is refused.
  fs::create_directory_symlink(m_db, m_dir / "dblink");
  EXPECT_FALSE(installer::GrantFolderAccess((m_dir / "dblink").string(), OwnGroup()));
}

TEST_F(FolderRights, UnknownGroupOrMissingFolderFails) {
  EXPECT_FALSE(installer::GrantFolderAccess(m_db.string(), "no-such-group-velumo"));
  EXPECT_FALSE(installer::GrantFolderAccess((m_dir / "missing").string(), OwnGroup()));
  EXPECT_EQ(Facl(m_db), "user::rwx\ngroup::r-x\nother::r-x\n\n");
}

}  // namespace
