// What Explorer and the loader read from vexnorcron.exe: its version resource
// (Properties, Details) and its application manifest, read back from the
// built file through the system's own calls. VEXNOR_PROGRAM names the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/WinHeaders.h"
#include "tests/win/WineSupport.h"

namespace {

// The program as a Windows path: Wine maps the Unix root to drive Z:.
std::string ProgramPath() {
  std::string path = TestSupport::Variable("VEXNOR_PROGRAM");
  // Turns "/opt/a.exe" into "Z:\opt\a.exe". An empty path or one in Windows form is returned
  // unchanged.
  if (!path.empty() && path.front() == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

class VersionResource : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string program = ProgramPath();
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on FData
    // being filled.
    ASSERT_FALSE(program.empty()) << "VEXNOR_PROGRAM names the program";
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(program.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in " << program << ": " << ::GetLastError();
    FData.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoA(program.c_str(), 0, size, FData.data()));
  }

  std::string Text(const std::string& name) {
    char* value = nullptr;
    UINT length = 0;
    // The table's name is a language and a code page in hexadecimal: 0409 is US English, 04B0 is
    // 1200, Unicode.
    const std::string path = "\\StringFileInfo\\040904B0\\" + name;
    if (!::VerQueryValueA(FData.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
      return "<none>";
    return std::string(value);
  }

  // VerQueryValueA returns pointers into this buffer, so it must not be resized or freed while
  // they are in use.
  std::vector<char> FData;
};

TEST_F(VersionResource, GivesTheProjectsVersionNameDescriptionAndCopyright) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The path "\" selects the root block, which holds the fixed binary version numbers, not the
  // strings.
  ASSERT_TRUE(::VerQueryValueA(FData.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Two 16-bit parts share each DWORD: version 2.3.4 would give 0x00020003 and 0x00040000, with
  // the fourth part left at 0.
  const DWORD ms = (VEXNOR_VERSION_MAJOR << 16) | VEXNOR_VERSION_MINOR, ls = VEXNOR_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const struct {
    const char* Name;
    std::string Expected;
  } texts[] = {
      {"ProductName", "Vexnor Cron"},
      {"FileVersion", VEXNOR_VERSION},
      {"ProductVersion", VEXNOR_VERSION},
      {"OriginalFilename", "vexnorcron.exe"},
      {"LegalCopyright", "Copyright (c) 2026 Vexnor Cron developers. All rights reserved."},
      {"FileDescription", "Vexnor Cron service: visits each site's cron.php every few minutes"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.Name);
    EXPECT_EQ(Text(t.Name), t.Expected);
  }
}

// Checks the manifest twice: first as text, for the settings it must contain, then by having the
// system build an activation context from it.
TEST(Manifest, AsksForNoElevationDeclaresTheSystemsDpiAndCommonControls6) {
  const std::string program = ProgramPath();
  // Mapped as data only, so the program's code isn't run and its imports aren't loaded.
  HMODULE module =
      ::LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << ::GetLastError();
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr) << "no manifest resource 1";
  HGLOBAL loaded = ::LoadResource(module, found);
  ASSERT_NE(loaded, nullptr);
  // The locked bytes belong to the module, so they are copied before FreeLibrary. The length comes
  // from SizeofResource because a resource needn't end in a zero byte.
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
  ::FreeLibrary(module);

  // These are plain substring searches, so the spelling, spacing and attribute order in the
  // manifest have to match exactly.
  for (const char* part : {
           "level=\"asInvoker\"",
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10, 11
           "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
           "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
           ">true/pm</dpiAware>",
           ">PerMonitorV2, PerMonitor</dpiAwareness>",
       }) {
    SCOPED_TRACE(part);
    EXPECT_NE(manifest.find(part), std::string::npos);
  }

  // The loader's own parser takes it, and its Common Controls 6 dependency
  // resolves.
  ACTCTXA context{};
  context.cbSize = sizeof context;
  // Without this flag lpResourceName is ignored; with it, the manifest is taken from that resource
  // of the file in lpSource.
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = program.c_str();
  context.lpResourceName = MAKEINTRESOURCEA(1);
  HANDLE activation = ::CreateActCtxA(&context);
  // CreateActCtxA reports failure with INVALID_HANDLE_VALUE, so a test against null would miss it.
  ASSERT_NE(activation, INVALID_HANDLE_VALUE) << "the manifest does not parse: " << ::GetLastError();
  ::ReleaseActCtx(activation);
}

}  // namespace
