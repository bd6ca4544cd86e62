#include "installer/FolderRights.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace installer {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // The path through which ACL calls reach exactly this open object.
  std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(m_fd); }

 private:
  int m_fd;
};

class Acl {
 public:
  explicit Acl(acl_t acl) : m_acl(acl) {}
  ~Acl() {
    if (m_acl != nullptr) acl_free(m_acl);
  }
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  acl_t& get() { return m_acl; }

 private:
  acl_t m_acl;
};

bool SetPermset(acl_entry_t entry, bool read, bool write, bool execute) {
  acl_permset_t permset = nullptr;
  if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) return false;
  if (read && acl_add_perm(permset, ACL_READ) != 0) return false;
  if (write && acl_add_perm(permset, ACL_WRITE) != 0) return false;
  if (execute && acl_add_perm(permset, ACL_EXECUTE) != 0) return false;
  return acl_set_permset(entry, permset) == 0;
}

// The entry of the tag (and, for ACL_GROUP, of the gid), created when missing.
bool FindOrCreate(acl_t& acl, acl_tag_t tag, gid_t gid, acl_entry_t& found) {
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t entryTag;
    if (acl_get_tag_type(entry, &entryTag) != 0 || entryTag != tag) continue;
    if (tag != ACL_GROUP) {
      found = entry;
      return true;
    }
    void* qualifier = acl_get_qualifier(entry);
    const bool same = qualifier != nullptr && *static_cast<gid_t*>(qualifier) == gid;
    acl_free(qualifier);
    if (same) {
      found = entry;
      return true;
    }
  }
  if (acl_create_entry(&acl, &found) != 0 || acl_set_tag_type(found, tag) != 0) return false;
  return tag != ACL_GROUP || acl_set_qualifier(found, &gid) == 0;
}

bool SetEntry(acl_t& acl, acl_tag_t tag, gid_t gid, bool read, bool write, bool execute) {
  acl_entry_t entry = nullptr;
  return FindOrCreate(acl, tag, gid, entry) && SetPermset(entry, read, write, execute);
}

// Sets the group's entry in the object's access ACL and recomputes the mask.
bool SetAccessEntry(const Fd& fd, gid_t gid, bool execute) {
  Acl acl(acl_get_file(fd.ProcPath().c_str(), ACL_TYPE_ACCESS));
  if (acl.get() == nullptr) return false;
  return SetEntry(acl.get(), ACL_GROUP, gid, true, true, execute) &&
         acl_calc_mask(&acl.get()) == 0 && acl_valid(acl.get()) == 0 &&
         acl_set_file(fd.ProcPath().c_str(), ACL_TYPE_ACCESS, acl.get()) == 0;
}

bool SetDefaultAcl(const Fd& fd, gid_t gid) {
  Acl acl(acl_get_file(fd.ProcPath().c_str(), ACL_TYPE_DEFAULT));
  if (acl.get() == nullptr) return false;
  return SetEntry(acl.get(), ACL_USER_OBJ, 0, true, true, true) &&
         SetEntry(acl.get(), ACL_GROUP_OBJ, 0, true, true, false) &&
         SetEntry(acl.get(), ACL_GROUP, gid, true, true, false) &&
         SetEntry(acl.get(), ACL_OTHER, 0, false, false, false) && acl_calc_mask(&acl.get()) == 0 &&
         acl_valid(acl.get()) == 0 &&
         acl_set_file(fd.ProcPath().c_str(), ACL_TYPE_DEFAULT, acl.get()) == 0;
}

bool GrantFile(const Fd& fd, gid_t gid) {
  return fchown(fd.get(), static_cast<uid_t>(-1), gid) == 0 && SetAccessEntry(fd, gid, false);
}

bool GrantFolder(const Fd& fd, gid_t gid, int depth) {
  if (fchown(fd.get(), static_cast<uid_t>(-1), gid) != 0 || fchmod(fd.get(), 02770) != 0 ||
      !SetAccessEntry(fd, gid, true) || !SetDefaultAcl(fd, gid)) {
    return false;
  }
  // A folder nested deeper than this is a loop or an attack, not a database folder.
  if (depth >= 64) return true;
  DIR* dir = fdopendir(dup(fd.get()));
  if (dir == nullptr) return true;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  for (const std::string& name : names) {
    Fd child(openat(fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (child.get() < 0 || fstat(child.get(), &st) != 0) continue;  // a link, or gone
    if (S_ISDIR(st.st_mode)) {
      (void)GrantFolder(child, gid, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      (void)GrantFile(child, gid);
    }
  }
  return true;
}

bool LookUpGroup(const std::string& group, gid_t& gid) {
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1024);
  for (;;) {
    struct group entry {};
    struct group* result = nullptr;
    int rc = getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr) return false;
    gid = result->gr_gid;
    return true;
  }
}

}  // namespace

bool GrantFolderAccess(const std::string& folder, const std::string& group) {
  gid_t gid = 0;
  if (!LookUpGroup(group, gid)) return false;
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  return GrantFolder(fd, gid, 0);
}

}  // namespace installer
