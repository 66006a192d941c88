#include "PlatformRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Exception.h"

namespace Platform {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw EOSError(what + " '" + path.string() + "': " + std::strerror(error),
                 error == EACCES || error == EPERM || error == EROFS ? 5 : 2);
}

}  // namespace

std::filesystem::path RootPath() {
  const char* root = std::getenv("VEXNOR_ROOT");
  if (root != nullptr && *root != '\0') return root;
  return "/var/lib/vexnor";
}

std::filesystem::path EnsureRoot() {
  auto root = RootPath();
  std::error_code ec;
  if (std::filesystem::is_directory(root, ec)) return root;
  if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) Fail("Cannot create the platform root", root, errno);
  // Another process may have made it meanwhile; anything else by that name is no root.
  if (!std::filesystem::is_directory(root, ec)) Fail("Cannot use the platform root", root, ENOTDIR);
  return root;
}

bool CheckRootFile(const std::filesystem::path& file) {
  struct stat found {};
  if (::lstat(file.c_str(), &found) != 0) {
    if (errno == ENOENT) return false;
    Fail("Cannot use", file, errno);
  }
  return true;
}

int OpenRootFile(const std::filesystem::path& file, int flags) {
  int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Fail("Cannot open", file, errno);
  return fd;
}

void EnsurePrivateFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) Fail("Cannot create", file, errno);
  ::close(fd);
}

}  // namespace Platform
