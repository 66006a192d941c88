/*
 * Checks which folders, files and sockets the platform accepts as its root and as entries of it,
 * by building good and bad cases on the real file system and comparing error codes and full
 * messages. The cases live in or beside a TTempRoot, or point VEXNOR_ROOT at a path of their own.
 * Outcome turns a thrown EOSError into a value to compare, and OutcomeAsNobody does the same in a
 * forked child that has given up root. Tests that give things to another user, or become one, are
 * skipped unless run as root.
 */
#include "platform/runtime/PlatformRoot.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"
#include "platform/runtime/ScopeGuard.h"

#include "tests/support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// What a check did: the code and message of the EOSError it raised, or code 0.
struct TOutcome {
  DWORD Code = 0;
  std::string Message;
};

// Only an EOSError becomes an outcome; another exception passes through to the caller. A check
// that returns gives code 0 and an empty message.
TOutcome Outcome(const std::function<void()>& check) {
  try {
    check();
    return {};
  } catch (const EOSError& error) {
    return {error.ErrorCode, error.Message()};
  }
}

// The same, in a child process that has become the user nobody first.
TOutcome OutcomeAsNobody(const std::function<void()>& check) {
  // The pipe brings the outcome back, since nothing the child changes in its memory reaches the
  // parent. A gtest failure recorded in the child stays there too, so a check run this way has to
  // report by throwing.
  int fds[2];
  // Failures of this helper carry ~0u, which no test expects as a code, so they cannot pass for an
  // outcome of the check.
  if (::pipe(fds) != 0) return {~0u, "pipe failed"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The groups go first and the user last: after setuid the process is no longer root and may
    // not change its groups. Leaving through _exit keeps the child from running the exit handlers
    // and flushing the buffers it copied from the test program.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    TOutcome outcome = Outcome(check);
    // The code, a newline, then the message: code 5 with "denied" travels as "5\ndenied". The
    // parent splits at the first newline, so the message may hold more of them.
    std::string text = std::to_string(outcome.Code) + "\n" + outcome.Message;
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(98);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  // The read gives 0 only when no write end is open any more, so without the parent's own close
  // above this loop would not end. Reading before waitpid also lets a child finish whose text is
  // larger than the pipe can hold.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {~0u, "the child failed: " + std::to_string(status)};
  auto newline = text.find('\n');
  return {static_cast<DWORD>(std::stoul(text.substr(0, newline))), text.substr(newline + 1)};
}

// The parents are made as needed, but the folder itself must be new, since mkdir fails on an
// existing one. A failed ASSERT leaves only this helper, and the calling test goes on.
void MakeFolder(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);  // past the umask
}

// The inner block closes the stream, so the content is written before the mode changes.
void MakeFile(const fs::path& path, mode_t mode) {
  { std::ofstream(path) << "x"; }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Binding makes the entry in the file system, and the entry outlives the descriptor, so the checks
// find a socket although nobody listens on it.
void MakeSocket(const fs::path& path, mode_t mode) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is not copied to, so the path stays terminated. A
  // path too long for the field would be cut, so this suits short paths only.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(PlatformRoot, CreatedOwnerOnly) {
  TestSupport::TTempRoot root;
  EXPECT_EQ(Platform::RootPath(), root.Path());
  Platform::EnsureRoot();
  Platform::EnsurePrivateFile(root.Path() / "f.db");
  struct stat st {};
  ASSERT_EQ(::stat(root.Path().c_str(), &st), 0);
  // The mask drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root.Path() / "f.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // What the platform made passes its own checks.
  EXPECT_TRUE(Platform::CheckRoot(Platform::TRootUse::ExistingOnly));
  EXPECT_TRUE(Platform::CheckRootFile(root.Path() / "f.db"));
}

// Record locks belong to the process, and closing any descriptor of a file
// drops them all. A store file ensured by one thread while another thread's
// connection holds its lock keeps that lock: another process still sees it.
TEST(PlatformRoot, EnsuringAFileKeepsTheLocksHeldOnIt) {
  TestSupport::TTempRoot root;
  Platform::EnsureRoot();
  const auto file = root.Path() / "locked.db";
  Platform::EnsurePrivateFile(file);
  int holder = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A record lock may cover bytes past the end of the file, so the file need not be anywhere near
  // that long.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 1073741825;  // where SQLite takes its write lock
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(holder, F_SETLK, &lock), 0);

  // The file is already there, and this runs in the process that owns the lock, so an open and
  // close of the file in here would show in the probe below.
  Platform::EnsurePrivateFile(file);

  // F_GETLK reports only locks of other processes, so the owner would not see its own. A forked
  // child does not inherit record locks and can therefore ask as a stranger.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The call overwrites the probe: with the lock in the way, or with type F_UNLCK if the byte is
    // free. The child exits with 0 if it sees the write lock, 1 if it does not and 2 if it could
    // not ask.
    struct flock probe = lock;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(2);
    ::_exit(probe.l_type == F_WRLCK ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was dropped";
  ::close(holder);
}

TEST(PlatformRoot, AFileInTheRootsPlaceIsRefused) {
  TestSupport::TTempRoot root;
  std::filesystem::create_directories(root.Path().parent_path());
  { std::ofstream(root.Path()) << "not a folder"; }
  EXPECT_THROW(Platform::EnsureRoot(), EOSError);
}

TEST(PlatformRoot, AMissingRootIsLeftMissingByReaders) {
  TestSupport::TTempRoot root;
  // A missing root is answered with false here, not with an error.
  EXPECT_FALSE(Platform::CheckRoot(Platform::TRootUse::ExistingOnly));
  EXPECT_FALSE(fs::exists(root.Path()));
}

// Make prepares what stands at the root's path before the check. If it makes nothing, the platform
// has to create the root.
struct TRootCase {
  const char* Name;
  std::function<void(const fs::path& root)> Make;
  std::string Fault;  // after "The platform root '<root>' "; empty: the root passes
};

TEST(PlatformRoot, TheRootMustBeARealFolderOfTheCallerThatNobodyElseMayWrite) {
  // Others may read the root, as 0755 shows, but a single write bit for others is enough to refuse
  // it, as in 0702. The sticky bit of 1777 does not excuse the root itself, unlike a folder above
  // it.
  const TRootCase cases[] = {
      {"made by the platform", [](const fs::path&) {}, ""},
      {"0755", [](const fs::path& root) { MakeFolder(root, 0755); }, ""},
      {"0777", [](const fs::path& root) { MakeFolder(root, 0777); }, "is writable by group or others (mode 0777)"},
      {"0770", [](const fs::path& root) { MakeFolder(root, 0770); }, "is writable by group or others (mode 0770)"},
      {"1777", [](const fs::path& root) { MakeFolder(root, 01777); }, "is writable by group or others (mode 1777)"},
      {"0702", [](const fs::path& root) { MakeFolder(root, 0702); }, "is writable by group or others (mode 0702)"},
      {"owned by nobody",
       [](const fs::path& root) {
         MakeFolder(root, 0700);
         ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
       },
       "is owned by user 65534, not by root"},
      {"a symbolic link to a good folder",
       [](const fs::path& root) {
         // The target has no fault of its own, so the refusal can only be about the link.
         MakeFolder(root.parent_path() / "real", 0700);
         fs::create_symlink(root.parent_path() / "real", root);
       },
       "is a symbolic link"},
      {"a regular file",
       [](const fs::path& root) {
         fs::create_directories(root.parent_path());
         MakeFile(root, 0600);
       },
       "is a regular file, not a folder"},
      {"a FIFO",
       [](const fs::path& root) {
         fs::create_directories(root.parent_path());
         ASSERT_EQ(::mkfifo(root.c_str(), 0600), 0);
       },
       "is a FIFO, not a folder"},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::TTempRoot root;
    c.Make(root.Path());
    // The order matters for the case that makes nothing: MayCreate creates the root, and
    // ExistingOnly then finds it. The other way round, ExistingOnly would return false and fail
    // the expectation.
    for (auto use : {Platform::TRootUse::MayCreate, Platform::TRootUse::ExistingOnly}) {
      // A refusal throws before EXPECT_TRUE gets a value, so true is demanded only where the check
      // returns.
      TOutcome outcome = Outcome([&] { EXPECT_TRUE(Platform::CheckRoot(use)); });
      if (c.Fault.empty()) {
        EXPECT_EQ(outcome.Code, 0u) << outcome.Message;
      } else {
        EXPECT_EQ(outcome.Code, ERROR_CANT_ACCESS_FILE);
        EXPECT_EQ(outcome.Message, "The platform root '" + root.Path().string() + "' " + c.Fault);
      }
    }
  }
}

TEST(PlatformRoot, ACallerThatMayNotReadTheRootHearsOnlyThat) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as nobody";
  const std::string denied = "': Access is denied";
  // None of these modes lets nobody read the folder: 0711 gives others only the right to pass
  // through, and 0700 and 0750 give them nothing.
  for (mode_t mode : {0700, 0711, 0750}) {
    SCOPED_TRACE(mode);
    TestSupport::TTempRoot root;
    MakeFolder(root.Path(), mode);
    ::chmod(root.Path().parent_path().c_str(), 0711);
    // With the folder above at 0711 nobody gets as far as the root, so the denial comes from the
    // root's own mode.
    TOutcome outcome = OutcomeAsNobody([] { Platform::EnsureRoot(); });
    EXPECT_EQ(outcome.Code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(outcome.Message, "Cannot read the platform root '" + root.Path().string() + denied);
  }
  // Nor may it look into the folder above.
  TestSupport::TTempRoot root;
  // Mode 0777 would be a fault in itself, but a caller that cannot get past the folder above is
  // told only that access is denied.
  MakeFolder(root.Path(), 0777);
  TOutcome outcome = OutcomeAsNobody([] { Platform::CheckRoot(Platform::TRootUse::ExistingOnly); });
  EXPECT_EQ(outcome.Code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(outcome.Message, "Cannot read the platform root '" + root.Path().string() + denied);
  // Nor create it there.
  fs::remove(root.Path());
  ::chmod(root.Path().parent_path().c_str(), 0755);
  // At 0755 the folder above lets nobody see that the root is missing but not make it, so the
  // message now speaks of creating instead of reading.
  outcome = OutcomeAsNobody([] { Platform::EnsureRoot(); });
  EXPECT_EQ(outcome.Code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(outcome.Message, "Cannot create the platform root '" + root.Path().string() + denied);
  outcome = OutcomeAsNobody([] {
    // A root that is found is turned into an error, so code 0 in the parent means that the check
    // returned false.
    if (Platform::CheckRoot(Platform::TRootUse::ExistingOnly)) throw EOSError("found", 1);
  });
  EXPECT_EQ(outcome.Code, 0u) << outcome.Message;
}

TEST(PlatformRoot, ARootReadableByAnotherUserIsStillNotItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as nobody";
  TestSupport::TTempRoot root;
  // Nobody may read a folder of mode 0755, so the owner is the only thing left to refuse.
  MakeFolder(root.Path(), 0755);
  ::chmod(root.Path().parent_path().c_str(), 0711);
  TOutcome outcome = OutcomeAsNobody([] { Platform::EnsureRoot(); });
  EXPECT_EQ(outcome.Code, ERROR_CANT_ACCESS_FILE);
  // The owner is given by number and the expected user by name.
  EXPECT_EQ(outcome.Message, "The platform root '" + root.Path().string() + "' is owned by user 0, not by nobody");
  // Its own root passes; a file of root's in it does not.
  ASSERT_EQ(::chown(root.Path().c_str(), 65534, 65534), 0);
  MakeFile(root.Path() / "registry.db", 0644);
  // The root passes although it holds a file of another user: this call judges the folder, and the
  // file is refused only when it is checked itself.
  outcome = OutcomeAsNobody([] { Platform::EnsureRoot(); });
  EXPECT_EQ(outcome.Code, 0u) << outcome.Message;
  outcome = OutcomeAsNobody([] { Platform::CheckRootFile(Platform::RootPath() / "registry.db"); });
  EXPECT_EQ(outcome.Code, ERROR_CANT_ACCESS_FILE);
  EXPECT_EQ(outcome.Message,
            "The file '" + (root.Path() / "registry.db").string() + "' is owned by user 0, not by nobody");
}

struct TFileCase {
  const char* Name;
  std::function<void(const fs::path& file)> Make;
  std::string Fault;  // after "The file '<file>' "; empty: the file passes
};

TEST(PlatformRoot, AFileOfTheRootMustBeARegularFileOfTheCallerThatNobodyElseMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  const TFileCase cases[] = {
      {"0600", [](const fs::path& file) { MakeFile(file, 0600); }, ""},
      {"0644", [](const fs::path& file) { MakeFile(file, 0644); }, ""},
      {"0666", [](const fs::path& file) { MakeFile(file, 0666); }, "is writable by group or others (mode 0666)"},
      {"0620", [](const fs::path& file) { MakeFile(file, 0620); }, "is writable by group or others (mode 0620)"},
      {"owned by nobody",
       [](const fs::path& file) {
         MakeFile(file, 0600);
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       },
       "is owned by user 65534, not by root"},
      {"a symbolic link to a file",
       [](const fs::path& file) {
         // Going up two levels puts the target beside the root and not in it. The target is a good
         // file, so the link is the only fault.
         MakeFile(file.parent_path().parent_path() / "elsewhere", 0600);
         fs::create_symlink(file.parent_path().parent_path() / "elsewhere", file);
       },
       "is a symbolic link, not a regular file"},
      {"a dangling symbolic link",
       [](const fs::path& file) { fs::create_symlink(file.parent_path().parent_path() / "planted", file); },
       "is a symbolic link, not a regular file"},
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "is a FIFO, not a regular file"},
      {"a folder", [](const fs::path& file) { MakeFolder(file, 0700); }, "is a folder, not a regular file"},
      {"a socket", [](const fs::path& file) { MakeSocket(file, 0600); }, "is a socket, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::TTempRoot root;
    // EnsureRoot makes the folder and returns its path, so Make can put the entry straight into
    // it.
    const fs::path file = Platform::EnsureRoot() / "registry.db";
    c.Make(file);
    const std::string refusal = "The file '" + file.string() + "' " + c.Fault;
    // The two checks run before the opening, because O_CREAT may make a file. If the dangling link
    // were followed, the opening would create its target, and the last expectation of the loop
    // looks for that.
    TOutcome checked = Outcome([&] { EXPECT_TRUE(Platform::CheckRootFile(file)); });
    TOutcome stored = Outcome([&] { EXPECT_TRUE(Platform::CheckRootStore(file)); });
    // Opening refuses the same, and a FIFO is refused without waiting for a writer.
    TOutcome opened = Outcome([&] { Platform::OpenRootFile(file, O_RDWR | O_CREAT); });
    for (const TOutcome* outcome : {&checked, &stored, &opened}) {
      if (c.Fault.empty()) {
        EXPECT_EQ(outcome->Code, 0u) << outcome->Message;
      } else {
        EXPECT_EQ(outcome->Code, ERROR_CANT_ACCESS_FILE);
        EXPECT_EQ(outcome->Message, refusal);
      }
    }
    // Nothing was made where a link pointed.
    EXPECT_FALSE(fs::exists(root.Path().parent_path() / "planted"));
  }
}

TEST(PlatformRoot, AMissingFileIsNoFaultAndIsCreatedOwnerOnly) {
  TestSupport::TTempRoot root;
  const fs::path file = Platform::EnsureRoot() / "scm.lock";
  EXPECT_FALSE(Platform::CheckRootFile(file));
  EXPECT_FALSE(Platform::CheckRootStore(file));
  EXPECT_FALSE(Platform::CheckRootSocket(file));
  ::umask(0);
  // The umask is cleared for this call, so it cannot hide a mode that is too wide: the 0600
  // expected below has to come from the opening itself.
  Platform::TUniqueFd opened = Platform::OpenRootFile(file, O_RDWR | O_CREAT);
  ::umask(022);
  const int fd = opened.Get();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The descriptor handed out must block as usual, even though opening must not wait on a FIFO.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  opened.Reset();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // This mask is wider than 0777 and also shows a setuid, setgid or sticky bit.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(PlatformRoot, TheFilesSqliteKeepsBesideAStoreAreCheckedWithIt) {
  for (const char* companion : {"-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(companion);
    TestSupport::TTempRoot root;
    const fs::path store = Platform::EnsureRoot() / "eventlog.db";
    MakeFile(store, 0600);
    // The ending is added to the whole name, so eventlog.db gives eventlog.db-wal.
    const fs::path beside = store.string() + companion;
    // The store itself is good and the link leads to an existing file, so the refusal has to come
    // from the companion being a link, and the message has to name the companion and not the
    // store.
    fs::create_symlink("/etc/passwd", beside);
    TOutcome outcome = Outcome([&] { Platform::CheckRootStore(store); });
    EXPECT_EQ(outcome.Code, ERROR_CANT_ACCESS_FILE);
    EXPECT_EQ(outcome.Message, "The file '" + beside.string() + "' is a symbolic link, not a regular file");
  }
}

TEST(PlatformRoot, TheSocketMustBeASocketOfTheCallerThatNobodyElseMayWrite) {
  // No case here changes an owner, so unlike the file test this one also runs without root.
  const TFileCase cases[] = {
      {"0600 socket", [](const fs::path& file) { MakeSocket(file, 0600); }, ""},
      {"0666 socket", [](const fs::path& file) { MakeSocket(file, 0666); },
       "is writable by group or others (mode 0666)"},
      {"a regular file", [](const fs::path& file) { MakeFile(file, 0600); }, "is a regular file, not a socket"},
      {"a symbolic link to a socket",
       [](const fs::path& file) {
         MakeSocket(file.parent_path().parent_path() / "other.sock", 0600);
         fs::create_symlink(file.parent_path().parent_path() / "other.sock", file);
       },
       "is a symbolic link, not a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::TTempRoot root;
    const fs::path socket = Platform::EnsureRoot() / "scm.sock";
    c.Make(socket);
    TOutcome outcome = Outcome([&] { EXPECT_TRUE(Platform::CheckRootSocket(socket)); });
    if (c.Fault.empty()) {
      EXPECT_EQ(outcome.Code, 0u) << outcome.Message;
    } else {
      EXPECT_EQ(outcome.Code, ERROR_CANT_ACCESS_FILE);
      EXPECT_EQ(outcome.Message, "The socket '" + socket.string() + "' " + c.Fault);
    }
  }
}

// Asks for the path without making the root, so the default folder need not exist on the machine.
TEST(PlatformRoot, DefaultWithoutEnvironment) {
  ::unsetenv("VEXNOR_ROOT");
  EXPECT_EQ(Platform::RootPath(), "/var/lib/vexnor");
}

// A relative root names the folder below the working folder of its first
// read, however the working folder changes later.
TEST(PlatformRoot, ARelativeRootIsMadeAbsoluteOnce) {
  TestSupport::TTempRoot root;
  const fs::path work = root.Path().parent_path();
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back even if something below
  // throws. The guard is declared after the temporary root and therefore runs before that root is
  // destroyed.
  Platform::TScopeGuard back([&] { fs::current_path(before); });
  fs::current_path(work);
  ::setenv("VEXNOR_ROOT", "root", 1);
  EXPECT_EQ(Platform::RootPath(), root.Path());
  fs::current_path("/");
  // If the relative value were resolved again from here, it would give /root.
  EXPECT_EQ(Platform::RootPath(), root.Path());
  EXPECT_EQ(Platform::EnsureRoot(), root.Path());
  EXPECT_TRUE(fs::is_directory(root.Path()));
  fs::current_path(work);
  ::setenv("VEXNOR_ROOT", "./sub/../other", 1);
  // A new value of the variable is taken up even though the old one had been settled. The dots are
  // worked out without the folder sub having to exist: work/./sub/../other becomes work/other.
  EXPECT_EQ(Platform::RootPath(), work / "other");
}

// The folders above the root, from / down: owned by root or the caller and
// writable by nobody else, a sticky folder aside.
struct TMadeFolder {
  const char* Path;  // below the case's folder
  mode_t Mode;
  // Used as the group as well.
  uid_t Owner = 0;
  // If set, Mode and Owner are ignored. The target counts from the folder that holds the link, so
  // "../elsewhere" at up/mid means the folder elsewhere beside up.
  const char* LinkTo = nullptr;  // a symbolic link to this instead of a folder
};

// The folders are made in the order listed, so a parent has to come before what it holds:
// MakeFolder would otherwise create the parent itself and then fail on its own entry.
struct TAncestorCase {
  const char* Name;
  std::vector<TMadeFolder> Folders;  // up to up/mid, which holds the root
  const char* Refused;               // the folder refused, below the case's folder; empty: passes
  std::string Fault;
};

TEST(PlatformRoot, EveryFolderAboveTheRootIsCheckedFromTheTopDown) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  // In a sticky folder users cannot rename or remove what others own, so its write bits are
  // forgiven, but the folder held in it still needs a good owner. For a link the refusal names the
  // folder it leads to: with up/mid pointing to ../open, the message speaks of open.
  const TAncestorCase cases[] = {
      {"root's own folders", {{"up", 0755}, {"up/mid", 0755}}, "", ""},
      {"a folder of nobody's", {{"up", 0755, 65534}, {"up/mid", 0755}}, "up", "is owned by user 65534, not by root"},
      {"a folder all may write", {{"up", 0777}, {"up/mid", 0755}}, "up", "is writable by group or others (mode 0777)"},
      {"a folder its group may write",
       {{"up", 0755}, {"up/mid", 0775}},
       "up/mid",
       "is writable by group or others (mode 0775)"},
      {"a sticky folder all may write, holding root's folder", {{"up", 01777}, {"up/mid", 0755}}, "", ""},
      {"a sticky folder all may write, holding nobody's folder",
       {{"up", 01777}, {"up/mid", 0755, 65534}},
       "up/mid",
       "is owned by user 65534, not by root"},
      {"a link in a good folder to a good folder",
       {{"up", 0755}, {"elsewhere", 0755}, {"up/mid", 0, 0, "../elsewhere"}},
       "",
       ""},
      {"a link in a good folder to a folder all may write",
       {{"up", 0755}, {"open", 0777}, {"up/mid", 0, 0, "../open"}},
       "open",
       "is writable by group or others (mode 0777)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::TTempRoot temp;
    const fs::path work = temp.Path().parent_path();
    // This folder lies above the root as well, so it has to pass for the case's own folders to
    // decide the outcome.
    ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
    for (const auto& folder : c.Folders) {
      if (folder.LinkTo != nullptr) {
        fs::create_symlink(folder.LinkTo, work / folder.Path);
        continue;
      }
      MakeFolder(work / folder.Path, folder.Mode);
      ASSERT_EQ(::chown((work / folder.Path).c_str(), folder.Owner, folder.Owner), 0);
    }
    const fs::path root = work / "up/mid/root";
    ::setenv("VEXNOR_ROOT", root.c_str(), 1);
    // With a fault above, a missing root must be refused just as an existing one is, and must stay
    // missing.
    for (bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "the root exists" : "the root is missing");
      if (existing) MakeFolder(work / "up/mid/root", 0700);
      for (auto use : {Platform::TRootUse::MayCreate, Platform::TRootUse::ExistingOnly}) {
        TOutcome outcome = Outcome([&] { Platform::CheckRoot(use); });
        if (*c.Refused == '\0') {
          EXPECT_EQ(outcome.Code, 0u) << outcome.Message;
          continue;
        }
        EXPECT_EQ(outcome.Code, ERROR_CANT_ACCESS_FILE);
        EXPECT_EQ(outcome.Message, "The folder '" + (work / c.Refused).string() + "' above the platform root '" +
                                       root.string() + "' " + c.Fault);
        // Nothing is made below a folder that was refused.
        EXPECT_EQ(fs::exists(work / "up/mid/root"), existing);
      }
      // In a case that passes, MayCreate has just made the root. It has to go again, or the mkdir
      // of the second round would fail on the existing folder.
      if (*c.Refused == '\0' && !existing) fs::remove(work / "up/mid/root");
    }
  }
}

// Roots nobody could use get a clear refusal naming them, whatever the way
// there holds; nothing is made on the way.
struct THostileRootCase {
  const char* Name;
  std::function<fs::path(const fs::path& work)> Make;  // returns the root
  DWORD Code;
  std::string Reason;  // after "Cannot read the platform root '<root>': "
};

TEST(PlatformRoot, ARootThatCannotBeReachedIsRefusedWithItsReason) {
  // The code does not tell these cases fully apart: a file in the way and a name that is too long
  // both give ERROR_FILE_NOT_FOUND, and only the reason differs. A name of 300 characters is over
  // the 255 bytes that common Linux file systems allow.
  const THostileRootCase cases[] = {
      {"a link above it that points at itself",
       [](const fs::path& work) {
         fs::create_symlink("loop", work / "loop");
         return work / "loop/root";
       },
       ERROR_CANT_ACCESS_FILE, "Too many levels of symbolic links"},
      {"two links above it that point at each other",
       [](const fs::path& work) {
         fs::create_symlink("b", work / "a");
         fs::create_symlink("a", work / "b");
         return work / "a/root";
       },
       ERROR_CANT_ACCESS_FILE, "Too many levels of symbolic links"},
      {"a file above it",
       [](const fs::path& work) {
         MakeFile(work / "file", 0600);
         return work / "file/root";
       },
       ERROR_FILE_NOT_FOUND, "Not a directory"},
      {"a name longer than a folder's name may be",
       [](const fs::path& work) { return work / std::string(300, 'n') / "root"; }, ERROR_FILE_NOT_FOUND,
       "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::TTempRoot temp;
    const fs::path root = c.Make(temp.Path().parent_path());
    ::setenv("VEXNOR_ROOT", root.c_str(), 1);
    // Both uses give the same message: even a caller that may create the root fails while reading
    // the way to it.
    for (auto use : {Platform::TRootUse::MayCreate, Platform::TRootUse::ExistingOnly}) {
      TOutcome outcome = Outcome([&] { Platform::CheckRoot(use); });
      EXPECT_EQ(outcome.Code, c.Code);
      EXPECT_EQ(outcome.Message, "Cannot read the platform root '" + root.string() + "': " + c.Reason);
    }
  }
}

TEST(PlatformRoot, AFolderAboveTheRootMayBeTheCallersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a check as nobody";
  TestSupport::TTempRoot temp;
  const fs::path work = temp.Path().parent_path();
  // Nobody has to pass through this folder to reach up, which it owns and may therefore create the
  // root in.
  ASSERT_EQ(::chmod(work.c_str(), 0711), 0);
  MakeFolder(work / "up", 0755);
  ASSERT_EQ(::chown((work / "up").c_str(), 65534, 65534), 0);
  ::setenv("VEXNOR_ROOT", (work / "up/root").c_str(), 1);
  TOutcome outcome = OutcomeAsNobody([] { Platform::EnsureRoot(); });
  EXPECT_EQ(outcome.Code, 0u) << outcome.Message;
  // Another user's folder is named with both users it could have been.
  ASSERT_EQ(::chown((work / "up").c_str(), 12345, 12345), 0);
  // The root made by the first run is still there and belongs to nobody, so the owner of the
  // folder above is all there is to refuse.
  outcome = OutcomeAsNobody([] { Platform::EnsureRoot(); });
  EXPECT_EQ(outcome.Code, ERROR_CANT_ACCESS_FILE);
  EXPECT_EQ(outcome.Message, "The folder '" + (work / "up").string() + "' above the platform root '" +
                                 (work / "up/root").string() + "' is owned by user 12345, not by root or nobody");
}

// A socket bound as `name` in `folder`, through its address there.
Platform::TUniqueFd BoundSocket(const Platform::TRootFolder& folder, const std::string& name) {
  Platform::TUniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = folder.SocketAddress(name);
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  EXPECT_EQ(::listen(listener.Get(), 1), 0);
  return listener;
}

// The root's files are reached through the folder as it was checked: moved
// away and replaced, it is still the folder the held descriptor names.
TEST(PlatformRoot, TheFilesAreReachedThroughTheFolderThatWasChecked) {
  TestSupport::TTempRoot temp;
  // This creates the root and keeps it open. From here on the test reaches its entries through
  // this object and not through the path.
  auto folder = Platform::TRootFolder::Open(temp.Path(), Platform::TRootUse::MayCreate);
  ASSERT_TRUE(folder.has_value());
  const fs::path moved = temp.Path().parent_path() / "moved";
  fs::rename(temp.Path(), moved);
  // The replacement is a good root itself, so work done through the path would succeed there
  // unnoticed. Only the place where the entries end up can show the difference.
  MakeFolder(temp.Path(), 0700);

  folder->EnsurePrivateFile("registry.db");
  Platform::TUniqueFd lock = folder->OpenFile("scm.lock", O_RDWR | O_CREAT);
  EXPECT_TRUE(lock.Valid());
  EXPECT_TRUE(folder->CheckFile("registry.db"));
  { std::ofstream(fs::path(folder->EntryName("named"))) << "x"; }

  Platform::TUniqueFd listener = BoundSocket(*folder, "scm.sock");
  EXPECT_TRUE(folder->CheckSocket("scm.sock"));
  sockaddr_un address = folder->SocketAddress("scm.sock");
  Platform::TUniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The connection succeeds without an accept, because the listening socket queues it.
  EXPECT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);

  // symlink_status looks at the entry itself without following a link. Each entry has to be in the
  // folder that was moved and absent from the one now at the old path.
  for (const char* name : {"registry.db", "scm.lock", "named", "scm.sock"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(fs::symlink_status(moved / name)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp.Path() / name)));
  }
}

// The socket's address goes through the descriptor, so a root whose path
// is longer than a socket address can hold still has a manager socket.
TEST(PlatformRoot, ASocketIsReachedWhateverTheLengthOfTheRootsPath) {
  TestSupport::TTempRoot temp;
  // On Linux a socket address holds 108 bytes of path, so this one name of 120 characters is
  // already too long for it, yet it is still valid as a folder's name. Neither this folder nor the
  // root exists, so EnsureRoot has to make both.
  const fs::path root = temp.Path().parent_path() / std::string(120, 'r') / "root";
  ::setenv("VEXNOR_ROOT", root.c_str(), 1);
  Platform::EnsureRoot();
  auto folder = Platform::TRootFolder::Open(root, Platform::TRootUse::ExistingOnly);
  ASSERT_TRUE(folder.has_value());
  Platform::TUniqueFd listener = BoundSocket(*folder, "scm.sock");
  // The check takes the full path, since the limit applies to socket addresses and not to ordinary
  // file calls.
  EXPECT_TRUE(Platform::CheckRootSocket(root / "scm.sock"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(root / "scm.sock")));
}

}  // namespace
