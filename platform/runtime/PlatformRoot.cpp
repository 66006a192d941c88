#include "platform/runtime/PlatformRoot.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Mutex.h"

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

// A folder on the way to the root: owned by root or the caller, and writable
// by nobody else unless it is sticky (then only an entry's owner may rename
// or remove it, and the entry below is held to the owner rule itself).
// Returns the fault, or an empty string when it passes.
std::string AncestorFault(const std::filesystem::path& folder, const std::filesystem::path& root,
                          const struct stat& found) {
  const std::string subject = "The folder '" + folder.string() + "' above the platform root '" + root.string() + "' ";
  if (found.st_uid != 0 && found.st_uid != ::geteuid())
    return subject + "is owned by user " + std::to_string(found.st_uid) + ", not by root" +
           (::geteuid() == 0 ? std::string() : " or " + CallerName());
  if ((found.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (found.st_mode & S_ISVTX) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(found.st_mode & 07777));
    return subject + "is writable by group or others (mode " + mode + ")";
  }
  return {};
}

// The longest chain of links followed on the way, as the kernel allows.
constexpr int MaxLinks = 40;

// A folder whose checks passed, or passed but for the fault recorded for the
// first folder above the root that failed (see WalkToRoot).
struct TWalk {
  TUniqueFd Fd;       // the root, when found
  std::string Fault;  // the first refused folder above it
};

// Walks from / to `root` by descriptors, creating what is missing when `use`
// allows, and checks every folder on the way. A fault of a folder above the
// root is kept and raised once the root has been opened, so that a caller
// that may not read the root hears that first, as it always has; nothing is
// created, and no link followed, below a refused folder.
TWalk WalkToRoot(const std::filesystem::path& root, TRootUse use) {
  std::filesystem::path wanted = root.lexically_normal();
  for (int links = 0;; ++links) {
    if (links > MaxLinks) Fail("Cannot read the platform root", root, ELOOP);
    std::vector<std::string> names;
    for (const auto& part : wanted.relative_path()) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!names.empty()) names.pop_back();
        continue;
      }
      names.push_back(part.string());
    }
    TWalk walk;
    if (names.empty()) {
      // The root is / itself: it is held to the root's own rules.
      walk.Fd.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!walk.Fd) Fail("Cannot read the platform root", root, errno);
      return walk;
    }
    TUniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) Fail("Cannot read the platform root", root, errno);
    std::filesystem::path at = "/";
    std::filesystem::path restart;
    for (std::size_t i = 0;; ++i) {
      struct stat found {};
      if (::fstat(folder.Get(), &found) != 0) Fail("Cannot read the platform root", root, errno);
      if (walk.Fault.empty()) walk.Fault = AncestorFault(at, root, found);
      if (i + 1 == names.size()) break;  // `folder` holds the root
      const std::string& name = names[i];
      TUniqueFd next(::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!next && errno == ENOENT) {
        if (use == TRootUse::ExistingOnly && walk.Fault.empty()) return {};
        if (!walk.Fault.empty()) throw EOSError(walk.Fault, ERROR_CANT_ACCESS_FILE);
        if (::mkdirat(folder.Get(), name.c_str(), 0755) != 0 && errno != EEXIST)
          Fail("Cannot create the platform root", root, errno);
        next.Reset(::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      }
      if (!next) Fail("Cannot read the platform root", root, errno);
      if (::fstat(next.Get(), &found) != 0) Fail("Cannot read the platform root", root, errno);
      if (S_ISLNK(found.st_mode)) {
        // A link in a folder that passed was put there by root or the caller;
        // its target is walked from the start like any path.
        if (!walk.Fault.empty()) throw EOSError(walk.Fault, ERROR_CANT_ACCESS_FILE);
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlinkat(next.Get(), "", target.data(), target.size());
        if (length < 0) Fail("Cannot read the platform root", root, errno);
        target.resize(static_cast<std::size_t>(length));
        std::filesystem::path rest;
        for (std::size_t j = i + 1; j < names.size(); ++j) rest /= names[j];
        restart = (std::filesystem::path(target).is_absolute() ? std::filesystem::path(target) : at / target) / rest;
        break;
      }
      if (!S_ISDIR(found.st_mode)) Fail("Cannot read the platform root", root, ENOTDIR);
      folder = std::move(next);
      at /= name;
    }
    if (!restart.empty()) {
      wanted = restart.lexically_normal();
      continue;
    }
    const std::string& name = names.back();
    for (int attempt = 0; attempt < 2 && !walk.Fd; ++attempt) {
      walk.Fd.Reset(::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (walk.Fd) break;
      int error = errno;
      if (error == ENOENT) {
        if (use == TRootUse::ExistingOnly && walk.Fault.empty()) return {};
        if (!walk.Fault.empty()) throw EOSError(walk.Fault, ERROR_CANT_ACCESS_FILE);
        // Another process may make it meanwhile: what is there then is checked like any root.
        if (::mkdirat(folder.Get(), name.c_str(), 0700) != 0 && errno != EEXIST)
          Fail("Cannot create the platform root", root, errno);
        continue;
      }
      if (error == ELOOP || error == ENOTDIR) {
        struct stat found {};
        if (::fstatat(folder.Get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0)
          Fail("Cannot read the platform root", root, errno);
        if (S_ISLNK(found.st_mode)) Refuse(RootSubject, root, "is a symbolic link");
        if (!S_ISDIR(found.st_mode))
          Refuse(RootSubject, root, std::string("is ") + KindOf(found.st_mode) + ", not a folder");
      }
      Fail("Cannot read the platform root", root, error);
    }
    if (!walk.Fd) Fail("Cannot read the platform root", root, ENOENT);
    return walk;
  }
}

// lstat of a file of the root, through the held folder: false when it is missing.
bool Look(const TRootFolder& folder, const std::string& name, struct stat& found) {
  if (::fstatat(folder.Fd(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  Fail("Cannot read", folder.Path() / name, errno);
}

// The folder's own name for the kernel: a path that resolves through the
// descriptor, wherever the folder has been moved since.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The value of VEXNOR_ROOT made absolute against the working folder.
std::string Absolute(const char* value) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(value, ec);
  return ec ? std::string(value) : absolute.lexically_normal().string();
}

// A relative VEXNOR_ROOT is made absolute as the program starts, before any
// thread runs or the working folder changes, and written back, so that this
// program and every one it starts use the same folder.
const bool RootMadeAbsolute = [] {
  const char* root = std::getenv("VEXNOR_ROOT");
  if (root == nullptr || *root == '\0' || *root == '/') return false;
  return ::setenv("VEXNOR_ROOT", Absolute(root).c_str(), 1) == 0;
}();

// Relative values set after the start, each made absolute once.
struct TResolvedRoots {
  TMutex Mutex;
  std::string Value GUARDED_BY(Mutex);
  std::filesystem::path Absolute GUARDED_BY(Mutex);
};

}  // namespace

std::string_view RootVariable() {
  (void)RootMadeAbsolute;
  const char* root = std::getenv("VEXNOR_ROOT");
  return root == nullptr ? std::string_view() : std::string_view(root);
}

std::filesystem::path RootPath() {
  (void)RootMadeAbsolute;
  const char* root = std::getenv("VEXNOR_ROOT");
  if (root == nullptr || *root == '\0') return "/var/lib/vexnor";
  if (*root == '/') return root;
  static TResolvedRoots resolved;
  TMutexLock lock(resolved.Mutex);
  if (resolved.Value != root) {
    resolved.Value = root;
    resolved.Absolute = Absolute(root);
  }
  return resolved.Absolute;
}

std::optional<TRootFolder> TRootFolder::Open(const std::filesystem::path& folder, TRootUse use) {
  const std::filesystem::path root = folder.is_absolute() ? folder : std::filesystem::path(Absolute(folder.c_str()));
  TWalk walk = WalkToRoot(root, use);
  if (!walk.Fd) return std::nullopt;
  struct stat found {};
  if (::fstat(walk.Fd.Get(), &found) != 0) Fail("Cannot read the platform root", root, errno);
  if (!S_ISDIR(found.st_mode)) Refuse(RootSubject, root, std::string("is ") + KindOf(found.st_mode) + ", not a folder");
  // A caller that may not read the root hears only that, whoever owns it.
  if (::faccessat(AT_FDCWD, ProcName(walk.Fd.Get()).c_str(), R_OK | X_OK, AT_EACCESS) != 0)
    Fail("Cannot read the platform root", root, errno);
  if (!walk.Fault.empty()) throw EOSError(walk.Fault, ERROR_CANT_ACCESS_FILE);
  CheckOwnerAndMode(RootSubject, root, found);
  return TRootFolder(root, std::move(walk.Fd));
}

std::string TRootFolder::EntryName(const std::string& name) const { return ProcName(FFd.Get()) + "/" + name; }

sockaddr_un TRootFolder::SocketAddress(const std::string& name) const {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = EntryName(name);
  // A descriptor number and a name of the root's own stay far below the limit.
  if (path.size() >= sizeof address.sun_path) Fail("Cannot open", FPath / name, ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool TRootFolder::CheckFile(const std::string& name) const {
  struct stat found {};
  if (!Look(*this, name, found)) return false;
  CheckKind(FileSubject, FPath / name, found, IsRegular, "a regular file");
  return true;
}

bool TRootFolder::CheckStore(const std::string& name) const {
  bool exists = CheckFile(name);
  for (const char* companion : {"-journal", "-wal", "-shm"}) CheckFile(name + companion);
  return exists;
}

bool TRootFolder::CheckSocket(const std::string& name) const {
  struct stat found {};
  if (!Look(*this, name, found)) return false;
  CheckKind("The socket", FPath / name, found, IsSocket, "a socket");
  return true;
}

TUniqueFd TRootFolder::OpenFile(const std::string& name, int flags) const {
  const auto file = FPath / name;
  // Refused before the open, so that a FIFO or device is never waited on;
  // O_NONBLOCK covers one put there in between.
  CheckFile(name);
  TUniqueFd fd(::openat(FFd.Get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) {
    if (errno == ELOOP) Refuse(FileSubject, file, "is a symbolic link, not a regular file");
    Fail("Cannot open", file, errno);
  }
  struct stat found {};
  if (::fstat(fd.Get(), &found) != 0) Fail("Cannot read", file, errno);
  CheckKind(FileSubject, file, found, IsRegular, "a regular file");
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Made without opening it. A process's record locks on a file belong to the
// process, not to a descriptor, and closing any descriptor of the file drops
// them all: a descriptor opened here and closed once another thread's SQLite
// connection had locked the new store would take that connection's locks
// away unseen (SQLite still believes it holds them), and another process
// could then write the store at the same time.
void TRootFolder::EnsurePrivateFile(const std::string& name) const {
  if (CheckFile(name)) return;
  if (::mknodat(FFd.Get(), name.c_str(), S_IFREG | 0600, 0) != 0 && errno != EEXIST)
    Fail("Cannot create", FPath / name, errno);
  CheckFile(name);
}

bool CheckRoot(TRootUse use) { return TRootFolder::Open(RootPath(), use).has_value(); }

std::filesystem::path EnsureRoot() { return TRootFolder::Open(RootPath(), TRootUse::MayCreate)->Path(); }

namespace {

// The checked folder of a file of the root, and the file's name in it; a
// missing folder is a missing file.
std::optional<TRootFolder> FolderOf(const std::filesystem::path& file) {
  return TRootFolder::Open(file.parent_path(), TRootUse::ExistingOnly);
}

}  // namespace

bool CheckRootFile(const std::filesystem::path& file) {
  auto folder = FolderOf(file);
  return folder && folder->CheckFile(file.filename());
}

bool CheckRootStore(const std::filesystem::path& store) {
  auto folder = FolderOf(store);
  return folder && folder->CheckStore(store.filename());
}

bool CheckRootSocket(const std::filesystem::path& socket) {
  auto folder = FolderOf(socket);
  return folder && folder->CheckSocket(socket.filename());
}

TUniqueFd OpenRootFile(const std::filesystem::path& file, int flags) {
  return TRootFolder::Open(file.parent_path(), TRootUse::MayCreate)->OpenFile(file.filename(), flags);
}

void EnsurePrivateFile(const std::filesystem::path& file) {
  TRootFolder::Open(file.parent_path(), TRootUse::MayCreate)->EnsurePrivateFile(file.filename());
}

}  // namespace Platform
