#include "platform/registry/WinReg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/RegKey.h"
#include "platform/registry/RegistryTransaction.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"

namespace {

using TestSupport::TTempRoot;

LONG Create(const char* path, HKEY* key, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, key, disposition);
}

LONG Open(const char* path, HKEY* key, REGSAM access = KEY_ALL_ACCESS) {
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, key);
}

LONG Set(HKEY key, const char* name, DWORD type, const std::string& bytes) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

struct TValue {
  LONG Code;
  DWORD Type;
  std::string Bytes;
};

TValue Get(HKEY key, const char* name) {
  DWORD type = 0, size = 0;
  LONG code = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (code != ERROR_SUCCESS) return {code, 0, {}};
  std::string bytes(size, '\0');
  code = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
  bytes.resize(size);
  return {code, type, bytes};
}

std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> names;
  char name[20000];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    if (RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::string> SubKeyNames(HKEY key) {
  std::vector<std::string> names;
  char name[300];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

TEST(WinReg, CreateReportsDispositionAndOpenFindsKeyInAnyCase) {
  TTempRoot root;
  Registry::TRegKey first, second, third;
  DWORD disposition = 0;
  ASSERT_EQ(Create("Software\\MixedCase\\Inner", first.Out(), KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(Create("SOFTWARE\\mixedcase\\INNER", second.Out(), KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(Open("software\\MIXEDCASE", third.Out()), ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(third.Get()), std::vector<std::string>{"Inner"});

  Registry::TRegKey missing;
  EXPECT_EQ(Open("Software\\Nowhere", missing.Out()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.Get(), nullptr);
}

TEST(WinReg, ValuesKeepTypeBytesAndNameCase) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Values", key.Out()), ERROR_SUCCESS);
  const std::string binary("\x00\x01\xff\x80\x00", 5);
  struct {
    const char* Name;
    DWORD Type;
    std::string Bytes;
  } cases[] = {
      {"Dword", REG_DWORD, std::string("\x2a\x00\x00\x00", 4)},
      {"Qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"Text", REG_SZ, std::string("hello\0", 6)},
      {"NoNul", REG_SZ, "no terminator"},
      {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 16)},
      {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"Binary", REG_BINARY, binary},
      {"Empty", REG_NONE, ""},
      {"Odd type", 0x12345678, "x"},
  };
  for (const auto& c : cases) ASSERT_EQ(Set(key.Get(), c.Name, c.Type, c.Bytes), ERROR_SUCCESS) << c.Name;
  for (const auto& c : cases) {
    TValue value = Get(key.Get(), c.Name);
    EXPECT_EQ(value.Code, ERROR_SUCCESS) << c.Name;
    EXPECT_EQ(value.Type, c.Type) << c.Name;
    EXPECT_EQ(value.Bytes, c.Bytes) << c.Name;
  }
  EXPECT_EQ(Get(key.Get(), "DWORD").Bytes, cases[0].Bytes);
  EXPECT_EQ(Get(key.Get(), "nothere").Code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ValueNames(key.Get()).front(), "Dword");
}

TEST(WinReg, DefaultValueIsTheEmptyNameOrNull) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Default", key.Out()), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), nullptr).Code, ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Set(key.Get(), nullptr, REG_SZ, std::string("d\0", 2)), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), "").Bytes, std::string("d\0", 2));
  ASSERT_EQ(Set(key.Get(), "", REG_SZ, std::string("e\0", 2)), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), nullptr).Bytes, std::string("e\0", 2));
  EXPECT_EQ(ValueNames(key.Get()), std::vector<std::string>{""});
  EXPECT_EQ(RegDeleteValueA(key.Get(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key.Get(), ""), ERROR_FILE_NOT_FOUND);
}

TEST(WinReg, EnumerationKeepsCreationOrderAcrossRewrites) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Order", key.Out()), ERROR_SUCCESS);
  for (const char* name : {"zeta", "Alpha", "10", "2", "mid"})
    ASSERT_EQ(Set(key.Get(), name, REG_SZ, "x"), ERROR_SUCCESS);
  // Rewriting, even with another type and another case of the name, keeps the place and the first spelling.
  ASSERT_EQ(Set(key.Get(), "ALPHA", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.Get(), "zeta", REG_SZ, "longer data"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"zeta", "Alpha", "10", "2", "mid"}));
  EXPECT_EQ(Get(key.Get(), "alpha").Type, REG_DWORD);
  // A deleted and re-created value goes to the end.
  ASSERT_EQ(RegDeleteValueA(key.Get(), "10"), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.Get(), "10", REG_SZ, "y"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"zeta", "Alpha", "2", "mid", "10"}));
}

TEST(WinReg, BuffersFollowTheWindowsSizeRules) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Sizes", key.Out()), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.Get(), "LongName", REG_BINARY, "12345678"), ERROR_SUCCESS);
  BYTE small[4];
  DWORD size = sizeof small, type = 0;
  EXPECT_EQ(RegQueryValueExA(key.Get(), "LongName", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(RegQueryValueExA(key.Get(), "LongName", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);

  char name[4];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumValueA(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = 8;  // exactly the name, no room for the NUL
  char exact[9];
  EXPECT_EQ(RegEnumValueA(key.Get(), 0, exact, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(RegEnumValueA(key.Get(), 1, exact, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 9, maxSub = 9, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(maxSub, 0u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(maxName, 8u);
  EXPECT_EQ(maxData, 8u);
}

TEST(WinReg, ReadHandleCannotWrite) {
  TTempRoot root;
  Registry::TRegKey writer, reader;
  ASSERT_EQ(Create("Software\\Guarded", writer.Out()), ERROR_SUCCESS);
  ASSERT_EQ(Set(writer.Get(), "Kept", REG_SZ, "old"), ERROR_SUCCESS);
  ASSERT_EQ(Open("Software\\Guarded", reader.Out(), KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(Set(reader.Get(), "Kept", REG_SZ, "new"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(reader.Get(), "Other", REG_SZ, "new"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(reader.Get(), "Kept"), ERROR_ACCESS_DENIED);
  Registry::TRegKey child;
  EXPECT_EQ(RegCreateKeyExA(reader.Get(), "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.Out(), nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Get(reader.Get(), "Kept").Bytes, "old");

  // A handle with only the right to set values cannot read them.
  Registry::TRegKey setOnly;
  ASSERT_EQ(Open("Software\\Guarded", setOnly.Out(), KEY_SET_VALUE), ERROR_SUCCESS);
  EXPECT_EQ(Get(setOnly.Get(), "Kept").Code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(setOnly.Get(), "Kept", REG_SZ, "set"), ERROR_SUCCESS);
}

TEST(WinReg, DeleteKeyRefusesKeysWithSubkeys) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Tree\\Leaf", key.Out()), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.Get(), "v", REG_SZ, "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\TREE\\leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree\\Leaf"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // the root stays
  // Re-creating the key gives a fresh, empty key.
  Registry::TRegKey again;
  ASSERT_EQ(Create("Software\\Tree\\Leaf", again.Out()), ERROR_SUCCESS);
  EXPECT_TRUE(ValueNames(again.Get()).empty());
}

TEST(WinReg, HandleToDeletedKeyFailsCleanly) {
  TTempRoot root;
  Registry::TRegKey stale;
  ASSERT_EQ(Create("Software\\Doomed", stale.Out()), ERROR_SUCCESS);
  ASSERT_EQ(Set(stale.Get(), "v", REG_SZ, "x"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Doomed"), ERROR_SUCCESS);
  EXPECT_EQ(Get(stale.Get(), "v").Code, ERROR_KEY_DELETED);
  EXPECT_EQ(Set(stale.Get(), "v", REG_SZ, "y"), ERROR_KEY_DELETED);
  char name[10];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumValueA(stale.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  Registry::TRegKey child;
  EXPECT_EQ(RegCreateKeyExA(stale.Get(), "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.Out(), nullptr),
            ERROR_KEY_DELETED);
  // A key of the same name created later is a different key.
  Registry::TRegKey fresh;
  ASSERT_EQ(Create("Software\\Doomed", fresh.Out()), ERROR_SUCCESS);
  EXPECT_EQ(Get(stale.Get(), "v").Code, ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(stale.Get()), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(stale.Get()), ERROR_INVALID_HANDLE);  // a closed handle is known to be gone
  *stale.Out() = nullptr;                                     // closed above: its end closes nothing
  EXPECT_EQ(Get(nullptr, "v").Code, ERROR_INVALID_HANDLE);
}

// A closed handle stays closed: whatever was opened since, every call through
// it is refused and touches no key. So does a handle never handed out, while
// the predefined key goes on working.
TEST(WinReg, ClosedOrUnknownHandlesAreRefusedAndReachNoKey) {
  TTempRoot root;
  for (const char* path : {"Software\\A", "Software\\B"}) {
    Registry::TRegKey made;
    ASSERT_EQ(Create(path, made.Out()), ERROR_SUCCESS);
  }
  // A key held open all along, so the store stays open as in a running program.
  Registry::TRegKey held;
  ASSERT_EQ(Open("Software", held.Out()), ERROR_SUCCESS);
  HKEY closed = nullptr;
  ASSERT_EQ(Open("Software\\A", &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // Keys opened after the close: enough that a handle freed at the close would
  // be handed out again among them.
  std::vector<Registry::TRegKey> later(200);
  for (auto& key : later) ASSERT_EQ(Open("Software\\B", key.Out()), ERROR_SUCCESS);

  const struct {
    const char* Name;
    HKEY Handle;
  } cases[] = {
      {"closed", closed},
      {"never handed out", reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234))},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Set(c.Handle, "v", REG_SZ, "stale"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Get(c.Handle, "v").Code, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueA(c.Handle, "v"), ERROR_INVALID_HANDLE);
    Registry::TRegKey child;
    EXPECT_EQ(RegCreateKeyExA(c.Handle, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.Out(), nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(c.Handle), ERROR_INVALID_HANDLE);
  }
  Registry::TRegKey a, b;
  ASSERT_EQ(Open("Software\\A", a.Out()), ERROR_SUCCESS);
  ASSERT_EQ(Open("Software\\B", b.Out()), ERROR_SUCCESS);
  EXPECT_TRUE(ValueNames(a.Get()).empty());
  EXPECT_TRUE(ValueNames(b.Get()).empty());
  EXPECT_TRUE(SubKeyNames(a.Get()).empty());
  EXPECT_TRUE(SubKeyNames(b.Get()).empty());

  EXPECT_EQ(Set(HKEY_LOCAL_MACHINE, "root", REG_SZ, "kept"), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "root").Bytes, "kept");
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "root").Bytes, "kept");
}

TEST(WinReg, OutOfRangeArgumentsAreRefused) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Limits", key.Out()), ERROR_SUCCESS);
  std::string longPart(256, 'k');
  Registry::TRegKey bad;
  EXPECT_EQ(Create(("Software\\" + longPart).c_str(), bad.Out()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Create(("Software\\" + longPart.substr(1)).c_str(), bad.Out()), ERROR_SUCCESS);
  bad = Registry::TRegKey();
  for (const char* path : {"Software\\\\Twice", "\\Leading", "\\"}) {
    EXPECT_EQ(Create(path, bad.Out()), ERROR_INVALID_PARAMETER) << path;
  }
  EXPECT_EQ(Create(nullptr, bad.Out(), KEY_ALL_ACCESS), ERROR_SUCCESS);  // the key itself
  bad = Registry::TRegKey();
  EXPECT_EQ(Create("Software\\x", nullptr), ERROR_INVALID_PARAMETER);

  std::string longName(16384, 'n');
  EXPECT_EQ(Set(key.Get(), longName.c_str(), REG_SZ, "x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Set(key.Get(), longName.c_str() + 1, REG_SZ, "x"), ERROR_SUCCESS);
  EXPECT_EQ(Set(key.Get(), "big", REG_BINARY, std::string(1024 * 1024 + 1, 'b')), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Set(key.Get(), "big", REG_BINARY, std::string(1024 * 1024, 'b')), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key.Get(), "null", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(key.Get(), "null", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), "null").Bytes, "");
}

TEST(WinReg, NamesAndDataStayDataInSql) {
  TTempRoot root;
  const std::vector<std::string> hostile = {
      "x'); DROP TABLE RegValue; --", "\"quoted\"", "semi;colon", "percent %s %d", "back'tick`", "%", "_", "é\xff\x01"};
  for (const auto& name : hostile) {
    Registry::TRegKey key;
    std::string path = "Software\\Hostile\\" + name;
    ASSERT_EQ(Create(path.c_str(), key.Out()), ERROR_SUCCESS) << name;
    ASSERT_EQ(Set(key.Get(), name.c_str(), REG_SZ, name), ERROR_SUCCESS) << name;
  }
  Registry::TRegKey parent;
  ASSERT_EQ(Open("Software\\Hostile", parent.Out()), ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(parent.Get()).size(), hostile.size());
  for (const auto& name : hostile) {
    Registry::TRegKey key;
    ASSERT_EQ(Open(("Software\\Hostile\\" + name).c_str(), key.Out()), ERROR_SUCCESS) << name;
    EXPECT_EQ(ValueNames(key.Get()), std::vector<std::string>{name});
    EXPECT_EQ(Get(key.Get(), name.c_str()).Bytes, name);
  }
  // LIKE-style wildcards match only themselves.
  Registry::TRegKey wild;
  EXPECT_EQ(Open("Software\\Hostile\\x%", wild.Out()), ERROR_FILE_NOT_FOUND);
}

TEST(WinReg, StoreFilesArePrivate) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Private", key.Out()), ERROR_SUCCESS);
  struct stat info {};
  ASSERT_EQ(::stat(root.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root.Path() / "registry.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A root or store that fails its checks, or is no database, is an error of
// its own at every call (never an empty registry), and is never followed,
// waited on or created elsewhere; once mended, the registry works again.
TEST(WinReg, AStoreThatIsNotSafeOrNoDatabaseFailsEveryCallWithItsCode) {
  namespace fs = std::filesystem;
  const struct {
    const char* Name;
    void (*Make)(const fs::path& root);
    LONG Code;
  } cases[] = {
      {"a root anyone may write",
       [](const fs::path& root) {
         fs::create_directories(root);
         fs::permissions(root, fs::perms::all);
       },
       ERROR_CANT_ACCESS_FILE},
      {"a store that links elsewhere",
       [](const fs::path& root) {
         fs::create_directories(root);
         fs::create_symlink(root.parent_path() / "planted.db", root / "registry.db");
       },
       ERROR_CANT_ACCESS_FILE},
      {"a FIFO as the store",
       [](const fs::path& root) {
         fs::create_directories(root);
         ::mkfifo((root / "registry.db").c_str(), 0600);
       },
       ERROR_CANT_ACCESS_FILE},
      {"a store that is no database",
       [](const fs::path& root) {
         fs::create_directories(root);
         int fd = ::open((root / "registry.db").c_str(), O_WRONLY | O_CREAT, 0600);
         std::string junk(4096, 'x');
         if (::write(fd, junk.data(), junk.size()) != static_cast<ssize_t>(junk.size())) std::abort();
         ::close(fd);
       },
       ERROR_FILE_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempRoot root;
    c.Make(root.Path());
    Registry::TRegKey key;
    EXPECT_EQ(Open("Software", key.Out(), KEY_READ), c.Code);
    EXPECT_EQ(Create("Software\\New", key.Out()), c.Code);
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), c.Code);
    EXPECT_FALSE(fs::exists(root.Path().parent_path() / "planted.db"));
    fs::remove_all(root.Path());
    EXPECT_EQ(Create("Software\\New", key.Out()), ERROR_SUCCESS);
  }
}

TEST(WinReg, ThreadsShareTheConnection) {
  TTempRoot root;
  constexpr int Threads = 4, Count = 40;
  std::vector<std::thread> workers;
  std::vector<int> failures(Threads, 0);
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([t, &failures] {
      Registry::TRegKey key;
      if (Create("Software\\Threads", key.Out()) != ERROR_SUCCESS) ++failures[t];
      for (int i = 0; i < Count; ++i) {
        std::string name = std::to_string(t) + "-" + std::to_string(i);
        if (Set(key.Get(), name.c_str(), REG_SZ, name) != ERROR_SUCCESS) ++failures[t];
        if (Get(key.Get(), name.c_str()).Bytes != name) ++failures[t];
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures, std::vector<int>(Threads, 0));
  Registry::TRegKey key;
  ASSERT_EQ(Open("Software\\Threads", key.Out(), KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key.Get()).size(), static_cast<std::size_t>(Threads * Count));
}

// Whether this process has `file` open (a link of /proc/self/fd names it).
bool HoldsOpen(const std::filesystem::path& file) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == file) return true;
  }
  return false;
}

// Waits until this process no longer has `file` open, woken by each close of
// it that inotify reports; false when that has not happened within `bound`.
bool LetsGoOf(const std::filesystem::path& file, std::chrono::milliseconds bound) {
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || ::inotify_add_watch(watch, file.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    if (watch >= 0) ::close(watch);
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + bound;
  bool released = true;
  while (HoldsOpen(file)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      released = false;
      break;
    }
    pollfd ready{watch, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left.count()));
    alignas(inotify_event) char events[4096];
    while (::read(watch, events, sizeof events) > 0) {}
  }
  ::close(watch);
  return released;
}

// `first` and `levels - 1` keys "k" below it, as one path.
std::string Levels(const std::string& first, int levels) {
  std::string path = first;
  for (int i = 1; i < levels; ++i) path += "\\k";
  return path;
}

// Keys nest at most 512 levels below HKEY_LOCAL_MACHINE, whether one path
// names them all or a call adds levels below a key opened deep already; a
// refused call creates none of its keys.
TEST(WinReg, KeysNestAtMost512LevelsInAll) {
  TTempRoot root;
  const struct {
    const char* Name;
    int Base;   // levels of the open key the call is made on (0: HKEY_LOCAL_MACHINE)
    int Added;  // levels the call's path names
    LONG Code;
  } cases[] = {
      {"Below", 0, 512, ERROR_SUCCESS},
      {"OneTooMany", 0, 513, ERROR_BADKEY},
      {"Thousand", 0, 1000, ERROR_BADKEY},
      {"BelowOpen", 500, 12, ERROR_SUCCESS},
      {"OneTooManyOpen", 500, 13, ERROR_BADKEY},
      {"ThousandOpen", 500, 500, ERROR_BADKEY},
      {"ThousandOpenDeep", 512, 488, ERROR_BADKEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Registry::TRegKey base;
    std::string added = c.Added == 0 ? std::string() : Levels("k", c.Added);
    if (c.Base > 0) {
      ASSERT_EQ(Create(Levels(c.Name, c.Base).c_str(), base.Out()), ERROR_SUCCESS);
    } else {
      added = Levels(c.Name, c.Added);
    }
    const HKEY parent = c.Base > 0 ? base.Get() : HKEY_LOCAL_MACHINE;
    Registry::TRegKey made;
    EXPECT_EQ(RegCreateKeyExA(parent, added.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, made.Out(), nullptr),
              c.Code);
    Registry::TRegKey opened;
    EXPECT_EQ(RegOpenKeyExA(parent, added.c_str(), 0, KEY_READ, opened.Out()), c.Code == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                               : c.Added > 512         ? ERROR_BADKEY
                                                                                               : ERROR_FILE_NOT_FOUND);
    if (c.Code != ERROR_SUCCESS) {
      Registry::TRegKey first;
      EXPECT_EQ(RegOpenKeyExA(parent, c.Base > 0 ? "k" : c.Name, 0, KEY_READ, first.Out()), ERROR_FILE_NOT_FOUND);
    }
  }

  // One level at a time, each below the key the call before made.
  Registry::TRegKey key;
  ASSERT_EQ(Create("Stairs", key.Out()), ERROR_SUCCESS);
  for (int depth = 2; depth <= 1000; ++depth) {
    Registry::TRegKey next;
    const LONG code = RegCreateKeyExA(key.Get(), "k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, next.Out(), nullptr);
    ASSERT_EQ(code, depth <= 512 ? ERROR_SUCCESS : ERROR_BADKEY) << depth;
    if (code != ERROR_SUCCESS) continue;
    std::swap(key, next);
  }
  Registry::TRegKey deepest;
  EXPECT_EQ(Open(Levels("Stairs", 512).c_str(), deepest.Out(), KEY_READ), ERROR_SUCCESS);
  Registry::TRegKey beyond;
  EXPECT_EQ(RegOpenKeyExA(deepest.Get(), "k", 0, KEY_READ, beyond.Out()), ERROR_FILE_NOT_FOUND);
}

// Sets the store's layout number with SQLite itself, as a newer program would.
void SetLayout(const std::filesystem::path& file, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(version)).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// A store laid out by a newer program is refused by every call, reading or
// writing, and left exactly as it was; this program's own layout is taken.
TEST(WinReg, AStoreOfANewerLayoutIsRefusedAndLeftAsItIs) {
  TTempRoot root;
  auto tool = TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg").string();
  ASSERT_EQ(TestSupport::TChildProcess(tool, {"add", "HKLM\\Software\\Kept", "/v", "v", "/d", "x", "/f"})
                .WaitForExit(std::chrono::seconds(30)),
            0);
  const auto file = root.Path() / "registry.db";
  SetLayout(file, 2);
  const std::string before = TestSupport::ReadFile(file);
  const auto written = std::filesystem::last_write_time(file);

  Registry::TRegKey key;
  EXPECT_EQ(Open("Software\\Kept", key.Out(), KEY_READ), ERROR_REVISION_MISMATCH);
  EXPECT_EQ(Create("Software\\New", key.Out()), ERROR_REVISION_MISMATCH);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "v").Code, ERROR_REVISION_MISMATCH);
  EXPECT_EQ(Set(HKEY_LOCAL_MACHINE, "v", REG_SZ, "y"), ERROR_REVISION_MISMATCH);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Kept"), ERROR_REVISION_MISMATCH);
  TestSupport::TChildProcess query(tool, {"query", "HKLM\\Software\\Kept"});
  EXPECT_EQ(query.WaitForExit(std::chrono::seconds(30)), 1);
  EXPECT_EQ(query.Err(), "ERROR: The registry store '" + file.string() +
                             "' was made by a newer version of this program and cannot be used.\n");

  EXPECT_EQ(TestSupport::ReadFile(file), before);
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
  EXPECT_FALSE(std::filesystem::exists(root.Path() / "registry.db-journal"));

  SetLayout(file, 1);
  ASSERT_EQ(Open("Software\\Kept", key.Out(), KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), "v").Bytes, std::string("x\0", 2));
}

// A process done with the registry (its keys closed, its last read over, as
// a service after reading its settings) keeps nothing of the store open; the
// next call opens it again and finds every value.
TEST(WinReg, AProcessDoneWithTheRegistryLetsGoOfTheStore) {
  using namespace std::chrono_literals;
  TTempRoot root;
  {
    Registry::TRegKey key;
    ASSERT_EQ(Create("Software\\Idle", key.Out()), ERROR_SUCCESS);
    ASSERT_EQ(Set(key.Get(), "Value", REG_SZ, "kept"), ERROR_SUCCESS);
    EXPECT_EQ(Get(key.Get(), "Value").Bytes, "kept");
  }
  const auto file = std::filesystem::canonical(root.Path() / "registry.db");
  ASSERT_TRUE(LetsGoOf(file, 10s)) << "the store is still open";
  Registry::TRegKey key;
  ASSERT_EQ(Open("Software\\Idle", key.Out(), KEY_READ), ERROR_SUCCESS);
  EXPECT_TRUE(HoldsOpen(file));
  EXPECT_EQ(Get(key.Get(), "Value").Bytes, "kept");
}

// ---------------------------------------------------------------------------
// Several processes: the writers are the registry_stress helper.

std::string Stress() { return TestSupport::BuiltProgram("tests/platform/registry/registry_stress").string(); }

using TestSupport::TChildProcess;

// The exit code of a program run to its end.
int RunToEnd(const std::string& program, const std::vector<std::string>& args) {
  return TChildProcess(program, args).WaitForExit(std::chrono::seconds(60));
}

TEST(WinRegProcesses, ConcurrentWritersLoseNoWrite) {
  TTempRoot root;
  constexpr int Count = 150;
  TChildProcess first(Stress(), {"distinct", "Software\\Shared", "a", std::to_string(Count)});
  TChildProcess second(Stress(), {"distinct", "Software\\Shared", "b", std::to_string(Count)});
  EXPECT_EQ(first.WaitForExit(std::chrono::seconds(60)), 0) << first.Err();
  EXPECT_EQ(second.WaitForExit(std::chrono::seconds(60)), 0) << second.Err();
  Registry::TRegKey key;
  ASSERT_EQ(Open("Software\\Shared", key.Out(), KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key.Get()).size(), 2u * Count);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < Count; ++i) {
      TValue value = Get(key.Get(), (prefix + std::to_string(i)).c_str());
      ASSERT_EQ(value.Code, ERROR_SUCCESS) << prefix << i;
      DWORD stored = 0;
      std::memcpy(&stored, value.Bytes.data(), 4);
      EXPECT_EQ(stored, static_cast<DWORD>(i));
    }
  }
}

TEST(WinRegProcesses, WriterKilledMidWriteLeavesOldOrNewValue) {
  TTempRoot root;
  constexpr std::size_t Size = 256 * 1024;
  for (int round = 0; round < 8; ++round) {
    TChildProcess writer(Stress(), {"flip", "Software\\Killed", std::to_string(Size)});
    // Let it commit a few writes (one '.' each), then kill it during the next one.
    ASSERT_TRUE(writer.WaitForOutput(std::string(1 + round % 4, '.')))
        << "writer ended before writing " << writer.Err();
    writer.Signal(SIGKILL);
    EXPECT_EQ(writer.WaitForExit(), 128 + SIGKILL);

    Registry::TRegKey key;
    ASSERT_EQ(Open("Software\\Killed", key.Out(), KEY_READ), ERROR_SUCCESS);
    TValue value = Get(key.Get(), "v");
    ASSERT_EQ(value.Code, ERROR_SUCCESS);
    ASSERT_EQ(value.Bytes.size(), Size);
    EXPECT_TRUE(value.Bytes == std::string(Size, 'A') || value.Bytes == std::string(Size, 'B'))
        << "torn value in round " << round;
  }
}

}  // namespace

namespace {

std::string NameAt(HKEY key, DWORD index) {
  char name[64];
  DWORD length = sizeof name;
  if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return "(none)";
  return std::string(name, length);
}

// A walk by index that the store changes under, from this process or another
// one, goes on by the indexes as they are now.
TEST(WinRegProcesses, EnumerationByIndexSeesChangesMadeBetweenCalls) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Walk", key.Out()), ERROR_SUCCESS);
  for (const char* name : {"v0", "v1", "v2", "v3", "v4", "v5"})
    ASSERT_EQ(Set(key.Get(), name, REG_SZ, "x"), ERROR_SUCCESS);

  EXPECT_EQ(NameAt(key.Get(), 0), "v0");
  EXPECT_EQ(NameAt(key.Get(), 1), "v1");
  ASSERT_EQ(RegDeleteValueA(key.Get(), "v1"), ERROR_SUCCESS);
  EXPECT_EQ(NameAt(key.Get(), 2), "v3");  // v0 v2 v3 v4 v5

  EXPECT_EQ(NameAt(key.Get(), 0), "v0");
  EXPECT_EQ(NameAt(key.Get(), 1), "v2");
  auto tool = TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg").string();
  ASSERT_EQ(RunToEnd(tool, {"delete", "HKLM\\Software\\Walk", "/v", "v2", "/f"}), 0);
  EXPECT_EQ(NameAt(key.Get(), 2), "v4");  // v0 v3 v4 v5
  EXPECT_EQ(NameAt(key.Get(), 3), "v5");
  EXPECT_EQ(NameAt(key.Get(), 4), "(none)");
}

// A key larger than the store keeps in memory at once (2 MiB) is read in
// runs: walked by index and by name in creation order, by name backwards and
// here and there, and changed by this process or another one between two
// calls, every call gives what the key holds at that moment.
TEST(WinRegProcesses, AKeyTooLargeToKeepWholeReadsRightInEveryOrder) {
  TTempRoot root;
  constexpr int Count = 3000;
  const std::string filler(1000, 'f');
  auto nameOf = [](int i) { return "Site" + std::to_string(i); };
  auto dataOf = [&](int i) { return std::to_string(i) + filler; };
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Large", key.Out()), ERROR_SUCCESS);
  {
    Registry::TRegistryTransaction transaction;  // one commit for all
    for (int i = 0; i < Count; ++i) ASSERT_EQ(Set(key.Get(), nameOf(i).c_str(), REG_SZ, dataOf(i)), ERROR_SUCCESS);
    transaction.Commit();
  }

  std::vector<std::string> expected;
  for (int i = 0; i < Count; ++i) expected.push_back(nameOf(i));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(ValueNames(key.Get()), expected);
    for (int i = 0; i < Count; ++i) ASSERT_EQ(Get(key.Get(), nameOf(i).c_str()).Bytes, dataOf(i)) << i;
    for (int i = Count; i-- > 0;) ASSERT_EQ(Get(key.Get(), nameOf(i).c_str()).Bytes, dataOf(i)) << i;
    for (int i = 0; i < Count; i += 7)
      ASSERT_EQ(Get(key.Get(), nameOf((i * 31) % Count).c_str()).Bytes, dataOf((i * 31) % Count));
    // Two walks by name at once, one forwards and one backwards: each step
    // of one lands at a run's end at times, with the other asking next.
    for (int i = 0; i < Count; ++i) {
      ASSERT_EQ(Get(key.Get(), nameOf(i).c_str()).Bytes, dataOf(i)) << i;
      ASSERT_EQ(Get(key.Get(), nameOf(Count - 1 - i).c_str()).Bytes, dataOf(Count - 1 - i)) << i;
    }
    EXPECT_EQ(Get(key.Get(), "Site").Code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(NameAt(key.Get(), Count), "(none)");
  }

  // Changes between two calls of a walk in order, by index and by name.
  auto tool = TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg").string();
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(Get(key.Get(), nameOf(i).c_str()).Bytes, dataOf(i));
  ASSERT_EQ(RunToEnd(tool, {"add", "HKLM\\Software\\Large", "/v", nameOf(2500), "/d", "changed", "/f"}), 0);
  EXPECT_EQ(Get(key.Get(), nameOf(2500).c_str()).Bytes, std::string("changed\0", 8));
  ASSERT_EQ(RegDeleteValueA(key.Get(), nameOf(2501).c_str()), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), nameOf(2501).c_str()).Code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(key.Get(), nameOf(2502).c_str()).Bytes, dataOf(2502));
  for (DWORD i = 0; i < 2600; ++i) ASSERT_EQ(NameAt(key.Get(), i), nameOf(static_cast<int>(i) + (i > 2500 ? 1 : 0)));
  ASSERT_EQ(RunToEnd(tool, {"delete", "HKLM\\Software\\Large", "/v", nameOf(0), "/f"}), 0);
  EXPECT_EQ(NameAt(key.Get(), 2600), nameOf(2602));  // Site0 and Site2501 gone
  ASSERT_EQ(Set(key.Get(), "Last", REG_SZ, "x"), ERROR_SUCCESS);
  EXPECT_EQ(NameAt(key.Get(), Count - 2), "Last");
  EXPECT_EQ(NameAt(key.Get(), Count - 1), "(none)");
}

std::string SubKeyAt(HKEY key, DWORD index) {
  char name[64];
  DWORD length = sizeof name;
  if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return "(none)";
  return std::string(name, length);
}

// Subkeys listed by index, one call after the other, go on from the last
// one while nothing changes; a key created or deleted between two indexes,
// by this process or another one, before or after the last one listed, gives
// the subkey at that index as the key is now (in folded-name order).
TEST(WinRegProcesses, SubKeysByIndexSeeChangesMadeBetweenCalls) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Listed", key.Out()), ERROR_SUCCESS);
  for (const char* name : {"b", "D", "f", "h"}) {
    Registry::TRegKey sub;
    ASSERT_EQ(RegCreateKeyExA(key.Get(), name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.Out(), nullptr),
              ERROR_SUCCESS);
  }
  auto tool = TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg").string();
  auto create = [&](const char* name) {
    Registry::TRegKey sub;
    ASSERT_EQ(RegCreateKeyExA(key.Get(), name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.Out(), nullptr),
              ERROR_SUCCESS);
  };
  auto createElsewhere = [&](const char* name) {
    ASSERT_EQ(RunToEnd(tool, {"add", std::string("HKLM\\Software\\Listed\\") + name}), 0);
  };
  auto deleteElsewhere = [&](const char* name) {
    ASSERT_EQ(RunToEnd(tool, {"delete", std::string("HKLM\\Software\\Listed\\") + name, "/f"}), 0);
  };
  EXPECT_EQ(SubKeyAt(key.Get(), 0), "b");
  EXPECT_EQ(SubKeyAt(key.Get(), 1), "D");
  create("a");  // a b D f h: before the last one listed
  EXPECT_EQ(SubKeyAt(key.Get(), 2), "D");
  createElsewhere("C");  // a b C D f h
  EXPECT_EQ(SubKeyAt(key.Get(), 3), "D");
  EXPECT_EQ(SubKeyAt(key.Get(), 4), "f");
  ASSERT_EQ(RegDeleteKeyA(key.Get(), "b"), ERROR_SUCCESS);  // a C D f h
  EXPECT_EQ(SubKeyAt(key.Get(), 5), "(none)");
  EXPECT_EQ(SubKeyAt(key.Get(), 4), "h");
  deleteElsewhere("a");  // C D f h
  EXPECT_EQ(SubKeyAt(key.Get(), 4), "(none)");
  EXPECT_EQ(SubKeyAt(key.Get(), 0), "C");
  createElsewhere("e");  // C D e f h: after the last one listed
  EXPECT_EQ(SubKeyAt(key.Get(), 1), "D");
  EXPECT_EQ(SubKeyAt(key.Get(), 2), "e");
  EXPECT_EQ(SubKeyAt(key.Get(), 3), "f");
  // The same index again, and a short buffer before it, give the same key.
  char small[1];
  DWORD length = sizeof small;
  EXPECT_EQ(RegEnumKeyExA(key.Get(), 4, small, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(SubKeyAt(key.Get(), 4), "h");
  EXPECT_EQ(SubKeyAt(key.Get(), 4), "h");
  EXPECT_EQ(SubKeyAt(key.Get(), 5), "(none)");
}

// A key's values read again and again (the store keeps them between calls)
// show each change at the very next call, whether another process or this
// one made it, and stay in creation order.
TEST(WinRegProcesses, RepeatedReadsSeeEachChangeAtTheNextCall) {
  TTempRoot root;
  Registry::TRegKey key;
  ASSERT_EQ(Create("Software\\Kept", key.Out()), ERROR_SUCCESS);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Set(key.Get(), name, REG_SZ, "old"), ERROR_SUCCESS);
  auto readTwice = [&] {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Get(key.Get(), "a").Bytes, "old");
      (void)ValueNames(key.Get());
    }
  };
  readTwice();

  auto tool = TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg").string();
  ASSERT_EQ(RunToEnd(tool, {"delete", "HKLM\\Software\\Kept", "/v", "b", "/f"}), 0);
  EXPECT_EQ(Get(key.Get(), "b").Code, ERROR_FILE_NOT_FOUND);
  readTwice();
  ASSERT_EQ(RunToEnd(tool, {"add", "HKLM\\Software\\Kept", "/v", "B", "/d", "new", "/f"}), 0);
  EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"a", "c", "B"}));
  EXPECT_EQ(Get(key.Get(), "b").Bytes, std::string("new", 4));
  readTwice();

  ASSERT_EQ(Set(key.Get(), "C", REG_SZ, "mine"), ERROR_SUCCESS);  // an existing value keeps its place and name
  EXPECT_EQ(Get(key.Get(), "c").Bytes, "mine");
  ASSERT_EQ(Set(key.Get(), "d", REG_SZ, "last"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"a", "c", "B", "d"}));
  ASSERT_EQ(RegDeleteValueA(key.Get(), "a"), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), "a").Code, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"c", "B", "d"}));
}

}  // namespace
