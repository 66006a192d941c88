#include "platform/runtime/PlatformRoot.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/runtime/Exception.h"

namespace Platform {

namespace {

DWORD CodeFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ELOOP: return ERROR_CANT_ACCESS_FILE;
    default: return ERROR_FILE_NOT_FOUND;
  }
}

std::string ReasonFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "Access is denied";
    case ENOSPC:
    case EDQUOT: return "The disk is full";
    default: return std::strerror(error);
  }
}

// A system call that failed: "<operation> '<path>': <reason>".
[[noreturn]] void Fail(const std::string& operation, const std::filesystem::path& path, int error) {
  throw EOSError(operation + " '" + path.string() + "': " + ReasonFor(error), CodeFor(error));
}

// Something that exists but may not be used: "<subject> '<path>' <fault>".
[[noreturn]] void Refuse(const char* subject, const std::filesystem::path& path, const std::string& fault) {
  throw EOSError(std::string(subject) + " '" + path.string() + "' " + fault, ERROR_CANT_ACCESS_FILE);
}

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "of an unknown kind";
}

std::string CallerName() {
  const uid_t uid = ::geteuid();
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "user " + std::to_string(uid);
}

// Owned by the caller's user and writable by nobody else.
void CheckOwnerAndMode(const char* subject, const std::filesystem::path& path, const struct stat& found) {
  if (found.st_uid != ::geteuid())
    Refuse(subject, path, "is owned by user " + std::to_string(found.st_uid) + ", not by " + CallerName());
  if ((found.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(found.st_mode & 07777));
    Refuse(subject, path, std::string("is writable by group or others (mode ") + mode + ")");
  }
}

// What lstat or fstat found where a file of the root belongs.
void CheckKind(const char* subject, const std::filesystem::path& path, const struct stat& found, bool (*wanted)(mode_t),
               const char* wantedKind) {
  if (!wanted(found.st_mode)) Refuse(subject, path, std::string("is ") + KindOf(found.st_mode) + ", not " + wantedKind);
  CheckOwnerAndMode(subject, path, found);
}

bool IsRegular(mode_t mode) { return S_ISREG(mode); }
bool IsSocket(mode_t mode) { return S_ISSOCK(mode); }

constexpr const char* FileSubject = "The file";
constexpr const char* RootSubject = "The platform root";

// lstat of a file of the root: false when it is missing.
bool Look(const std::filesystem::path& file, struct stat& found) {
  if (::lstat(file.c_str(), &found) == 0) return true;
  if (errno == ENOENT) return false;
  Fail("Cannot read", file, errno);
}

void CreateRoot(const std::filesystem::path& root) {
  std::error_code ec;
  if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
  // Another process may make it meanwhile: what is there then is checked like any root.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) Fail("Cannot create the platform root", root, errno);
}

}  // namespace

std::filesystem::path RootPath() {
  const char* root = std::getenv("VEXNOR_ROOT");
  if (root != nullptr && *root != '\0') return root;
  return "/var/lib/vexnor";
}

bool CheckRoot(TRootUse use) {
  const auto root = RootPath();
  struct stat found {};
  if (::lstat(root.c_str(), &found) != 0) {
    if (errno != ENOENT) Fail("Cannot read the platform root", root, errno);
    if (use == TRootUse::ExistingOnly) return false;
    CreateRoot(root);
    if (::lstat(root.c_str(), &found) != 0) Fail("Cannot read the platform root", root, errno);
  }
  if (S_ISLNK(found.st_mode)) Refuse(RootSubject, root, "is a symbolic link");
  if (!S_ISDIR(found.st_mode)) Refuse(RootSubject, root, std::string("is ") + KindOf(found.st_mode) + ", not a folder");
  // A caller that may not read the root hears only that, whoever owns it.
  if (::faccessat(AT_FDCWD, root.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
    Fail("Cannot read the platform root", root, errno);
  CheckOwnerAndMode(RootSubject, root, found);
  return true;
}

std::filesystem::path EnsureRoot() {
  CheckRoot(TRootUse::MayCreate);
  return RootPath();
}

bool CheckRootFile(const std::filesystem::path& file) {
  struct stat found {};
  if (!Look(file, found)) return false;
  CheckKind(FileSubject, file, found, IsRegular, "a regular file");
  return true;
}

bool CheckRootStore(const std::filesystem::path& store) {
  bool exists = CheckRootFile(store);
  for (const char* companion : {"-journal", "-wal", "-shm"}) CheckRootFile(store.string() + companion);
  return exists;
}

bool CheckRootSocket(const std::filesystem::path& socket) {
  struct stat found {};
  if (!Look(socket, found)) return false;
  CheckKind("The socket", socket, found, IsSocket, "a socket");
  return true;
}

int OpenRootFile(const std::filesystem::path& file, int flags) {
  // Refused before the open, so that a FIFO or device is never waited on;
  // O_NONBLOCK covers one put there in between.
  CheckRootFile(file);
  int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == ELOOP) Refuse(FileSubject, file, "is a symbolic link, not a regular file");
    Fail("Cannot open", file, errno);
  }
  struct stat found {};
  try {
    if (::fstat(fd, &found) != 0) Fail("Cannot read", file, errno);
    CheckKind(FileSubject, file, found, IsRegular, "a regular file");
  } catch (...) {
    ::close(fd);
    throw;
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Made without opening it. A process's record locks on a file belong to the
// process, not to a descriptor, and closing any descriptor of the file drops
// them all: a descriptor opened here and closed once another thread's SQLite
// connection had locked the new store would take that connection's locks
// away unseen (SQLite still believes it holds them), and another process
// could then write the store at the same time.
void EnsurePrivateFile(const std::filesystem::path& file) {
  if (CheckRootFile(file)) return;
  if (::mknod(file.c_str(), S_IFREG | 0600, 0) != 0 && errno != EEXIST) Fail("Cannot create", file, errno);
  CheckRootFile(file);
}

}  // namespace Platform
