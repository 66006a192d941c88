#pragma once
// The registry's Windows-style calls, over the store `registry.db` in the
// platform root. Every call returns a Windows error code (ERROR_SUCCESS on
// success) and leaves the last error alone, as the Windows calls do.
//
// Semantics: keys below HKEY_LOCAL_MACHINE, names case-insensitive and
// case-preserving, values stored as the exact bytes written with their type,
// values enumerated in creation order (rewriting keeps the place), the default
// value under the empty name (or nullptr), access masks checked on handles,
// RegDeleteKeyA refusing a key that still has subkeys (ERROR_ACCESS_DENIED),
// a handle to a deleted key failing with ERROR_KEY_DELETED. Every write is one
// durable transaction; several processes may use the store at once. Handles are
// safe to use from one thread at a time; distinct handles from any thread.

// On Windows these are advapi32's own calls.
#ifdef _WIN32
#include "platform/win/WinHeaders.h"
#else

#include "platform/runtime/WinTypes.h"

struct TRegKeyHandle;
using HKEY = TRegKeyHandle*;
using REGSAM = DWORD;

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM REG_DELETE = 0x00010000;  // Windows' DELETE
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Dispositions of RegCreateKeyExA.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM access,
                     void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// As on Windows: with `data` null only type and size are returned; a buffer
// that is too small gives ERROR_MORE_DATA with the needed size in *dataSize.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValueA(HKEY key, const char* valueName);
LONG RegDeleteKeyA(HKEY key, const char* subKey);

// Enumeration in creation order; ERROR_NO_MORE_ITEMS past the end. *nameLength
// is in characters, without the terminating NUL.
LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* dataSize);
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* keyClass,
                   DWORD* classLength, void* lastWriteTime);
LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptor, void* lastWriteTime);

#endif  // _WIN32
