#pragma once
// The rights of the database folder: the programs that use the database files (the services
// and every application in the group) read and write them; nobody else has any access.
//
// GrantFolderAccess(folder, group), for the folder and every subfolder below it:
// - the folder belongs to the group, mode 2770 (new files and folders inherit the group), with
//   the access entry group:<group>:rwx;
// - its default ACL gives new files user::rwx, group::rw-, group:<group>:rw-, other::---
//   (read and write for the group, no execute on files);
// - every file in it belongs to the group and gets the entry group:<group>:rw-.
// The entry for the group is set, never appended: running it again leaves one entry per kind.
// Symbolic links are neither followed nor changed, and every object is opened without
// following links, so an entry swapped for a link cannot redirect the change.
//
// Differs from the Windows folder security it replaces: an access list there held separate
// entries inherited by files and by subfolders; here one default ACL serves both, and a file's
// execute bit comes from the mode it is created with.
//
// Failures: false when the group is unknown or the folder cannot be opened or changed; an
// entry below it that cannot be changed is skipped and the walk goes on.

#include <string>

namespace installer {

[[nodiscard]] bool GrantFolderAccess(const std::string& folder, const std::string& group);

}  // namespace installer
