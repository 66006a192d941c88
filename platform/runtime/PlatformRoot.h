#pragma once
// The platform root: the folder that holds the machine-wide state of the
// stand-ins (registry.db, eventlog.db, scm.sock). VEXNOR_ROOT names it; without
// it, /var/lib/vexnor.

#include <filesystem>

namespace Platform {

// The root's path, read from the environment at each call.
std::filesystem::path RootPath();

// Creates the root (0700) if missing and checks it before anything in it is
// opened: a real folder (not a symlink), readable by the caller, owned by the
// caller's user and writable by nobody else. Throws EOSError naming the path
// and what is wrong.
std::filesystem::path EnsureRoot();

// Checks a file of the root before it is opened, by us or by SQLite: when it
// exists it must be a regular file (not a symlink, FIFO, device or folder),
// owned by the caller's user and writable by nobody else. Returns false when
// it does not exist; throws EOSError naming the path and what is wrong.
bool CheckRootFile(const std::filesystem::path& file);

// Opens a file of the root with O_NOFOLLOW and O_CLOEXEC added to `flags`
// (with O_CREAT, mode 0600), refusing what CheckRootFile refuses. Returns the
// descriptor, which the caller closes; throws EOSError when it cannot.
int OpenRootFile(const std::filesystem::path& file, int flags);

// Creates `file` below the root with mode 0600 if missing (the file is left
// empty); throws EOSError when it cannot.
void EnsurePrivateFile(const std::filesystem::path& file);

}  // namespace Platform
