#pragma once
// The platform root: the folder that holds the machine-wide state of the
// stand-ins (registry.db, eventlog.db, scm.lock, scm.sock). VEXNOR_ROOT names
// it; without it, /var/lib/vexnor. A relative VEXNOR_ROOT is made absolute
// against the working folder once, when the program starts, and written back
// so, for every later read and every program started from this one.
//
// Whoever may write the root or a file in it can change what the service
// manager runs, so every program checks the root and each of its files before
// using them, in the way sshd checks a home folder. Every folder from / down
// to the root is looked at, one descriptor at a time (no path is resolved
// twice): each must be a real folder owned by root or the caller's user that
// nobody else may write, except that a sticky folder (/tmp) may be writable
// by anyone, as its entries can be renamed or removed only by their owners;
// a symbolic link on the way is followed only out of a folder that passed.
// The root itself must be a real folder owned by the caller's user and
// writable by nobody else; its files must be regular files (the socket a
// socket) with the same owner and no write right for group or others; links
// and special files are never followed or opened.
//
// What was checked is what is used: TRootFolder holds the root's descriptor
// from the check, and the root's files are reached through it (openat and
// friends, or a /proc/self/fd/N/<name> name for the calls that take only a
// path: SQLite's open, bind and connect), never by the root's path again.
// Nobody else can plant a file in a folder only its owner may write, so the
// journals and WAL SQLite opens beside a store need no checks of their own
// beyond those made before it opens.
//
// Every refusal is an EOSError whose message names the path and the fault:
//
//   code                         message
//   5    ERROR_ACCESS_DENIED     "Cannot read the platform root '<root>': Access is denied"
//                                (the caller may not read or search the root, or may
//                                not even look at it; judged before owner and mode)
//                                "Cannot create the platform root '<root>': Access is denied"
//                                "Cannot read '<file>': Access is denied" (lstat)
//                                "Cannot open '<file>': Access is denied"
//   1920 ERROR_CANT_ACCESS_FILE  "The folder '<folder>' above the platform root '<root>' is owned
//                                by user 65534, not by root" (or "not by root or <caller>")
//                                "The folder '<folder>' above the platform root '<root>' is
//                                writable by group or others (mode 0777)"
//                                "The platform root '<root>' is a symbolic link"
//                                "The platform root '<root>' is a FIFO, not a folder"
//                                "The platform root '<root>' is owned by user 65534, not by root"
//                                "The platform root '<root>' is writable by group or others (mode 0777)"
//                                "The file '<file>' is a symbolic link, not a regular file"
//                                (likewise "a FIFO", "a folder", "a socket", "a character
//                                device", "a block device"), "... is owned by user N, not
//                                by <caller>", "... is writable by group or others (mode 0NNN)"
//                                "The socket '<file>' is a regular file, not a socket", ...
//   112  ERROR_DISK_FULL         "Cannot create the platform root '<root>': The disk is full"
//   2    ERROR_FILE_NOT_FOUND    any other failure of the system, with the system's text
//
// The caller is named by its user name ("root"), or "user N" when it has none.
// The stores add two codes of their own: 1392 ERROR_FILE_CORRUPT for a store
// that is no database, 112 ERROR_DISK_FULL when the disk fills up under them.

#include <sys/un.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/UniqueFd.h"

namespace Platform {

// The root's path, read from the environment at each call and always absolute:
// a relative value first seen after the start is made absolute against the
// working folder of that moment, once, and kept so while the value lasts.
std::filesystem::path RootPath();

// The text RootPath() is made from (empty when VEXNOR_ROOT is unset): the
// same text gives the same path, so a caller may keep the path it got while
// this stays the same.
std::string_view RootVariable();

// What a caller does with a root that does not exist yet.
enum class TRootUse {
  MayCreate,     // creates it (0700), as every program that writes does
  ExistingOnly,  // leaves it missing: a reader takes a missing root as an empty one
};

// A folder checked from / down as the root is, held open by its descriptor
// (O_DIRECTORY|O_NOFOLLOW, fstat-checked), through which its entries are
// reached. Move-only; the descriptor lives as long as the object, so a name
// from EntryName is good only while its TRootFolder lives. Not synchronised:
// its calls only read the descriptor, so threads may share a const one.
class TRootFolder {
public:
  // Checks `folder` (the root, or the folder of a root's file) and holds it;
  // std::nullopt, creating nothing, when it is missing and `use` is
  // ExistingOnly. Throws EOSError (see above).
  static std::optional<TRootFolder> Open(const std::filesystem::path& folder, TRootUse use);

  const std::filesystem::path& Path() const { return FPath; }
  int Fd() const { return FFd.Get(); }

  // "/proc/self/fd/N/<name>": a path the kernel resolves through the held
  // descriptor, for calls that take a path alone.
  std::string EntryName(const std::string& name) const;

  // The address of the socket `name` in this folder, through EntryName.
  sockaddr_un SocketAddress(const std::string& name) const;

  // As CheckRootFile, CheckRootStore and CheckRootSocket, for `name` in this folder.
  bool CheckFile(const std::string& name) const;
  bool CheckStore(const std::string& name) const;
  bool CheckSocket(const std::string& name) const;

  // As OpenRootFile and EnsurePrivateFile, for `name` in this folder.
  TUniqueFd OpenFile(const std::string& name, int flags) const;
  void EnsurePrivateFile(const std::string& name) const;

private:
  TRootFolder(std::filesystem::path path, TUniqueFd fd) : FPath(std::move(path)), FFd(std::move(fd)) {}

  std::filesystem::path FPath;
  TUniqueFd FFd;
};

// Checks the root as EnsureRoot does; with ExistingOnly returns false, and
// creates nothing, when the root does not exist. Throws EOSError (see above).
bool CheckRoot(TRootUse use);

// Creates the root (0700) if missing and checks it before anything in it is
// opened: a real folder (not a symlink), readable by the caller, owned by the
// caller's user and writable by nobody else. Throws EOSError naming the path
// and what is wrong.
std::filesystem::path EnsureRoot();

// The functions below that take a file of the root check the folder it is
// in from / down (TRootFolder) and reach the file through that folder.

// Checks a file of the root before it is opened, by us or by SQLite: when it
// exists it must be a regular file (not a symlink, FIFO, device or folder),
// owned by the caller's user and writable by nobody else. Returns false when
// it does not exist; throws EOSError naming the path and what is wrong.
bool CheckRootFile(const std::filesystem::path& file);

// CheckRootFile for an SQLite store of the root and the files SQLite keeps
// beside it (`-journal`, `-wal`, `-shm`); returns whether the store exists.
bool CheckRootStore(const std::filesystem::path& store);

// Checks the control socket before it is connected to or replaced: when it
// exists it must be a socket (not a symlink), owned by the caller's user and
// writable by nobody else. Returns false when it does not exist.
bool CheckRootSocket(const std::filesystem::path& socket);

// Opens a file of the root with O_NOFOLLOW and O_CLOEXEC added to `flags`
// (with O_CREAT, mode 0600), refusing what CheckRootFile refuses; a FIFO or
// device is refused without being waited on. Returns the descriptor's owner;
// throws EOSError when it cannot.
TUniqueFd OpenRootFile(const std::filesystem::path& file, int flags);

// Creates `file` below the root with mode 0600 if missing (the file is left
// empty), refusing what CheckRootFile refuses; throws EOSError when it cannot.
// The file is never opened here, so no lock the process holds on it is lost.
void EnsurePrivateFile(const std::filesystem::path& file);

}  // namespace Platform
