// The executable's resources, read from zelvo.exe under Wine: the icon group 32512 with
// its six sizes, the version block, and the manifest's common controls v6 and
// per-monitor DPI awareness (v2).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Set by main before the tests run; each test opens the executable from it.
std::wstring g_exe;

// Holds the executable open for one test. Loading may fail, so a test asserts on `h` before it
// reads resources.
struct Module {
  HMODULE h = nullptr;
  Module() {
    // Loaded as data: the file is mapped for its resources, but its code isn't run and its imports
    // aren't loaded.
    h = ::LoadLibraryExW(g_exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  ~Module() {
    if (h) ::FreeLibrary(h);
  }
};

// Returns a copy that outlasts the module, or an empty string if the resource is absent. The
// length comes from the resource, so zero bytes in binary data are kept.
std::string resource(HMODULE h, LPCWSTR name, LPCWSTR type) {
  HRSRC r = ::FindResourceW(h, name, type);
  if (!r) return {};
  HGLOBAL g = ::LoadResource(h, r);
  return std::string(static_cast<const char*>(::LockResource(g)), ::SizeofResource(h, r));
}

TEST(Resources, IconGroupHoldsSixSizes) {
  Module m;
  ASSERT_TRUE(m.h) << ::GetLastError();
  const std::string group = resource(m.h, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  // The header takes 6 bytes, and the count is read from bytes 4 and 5.
  ASSERT_GE(group.size(), 6u);
  // GRPICONDIR: reserved, type, count; then 14-byte entries whose first byte is the width.
  const auto count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
  ASSERT_EQ(count, 6);
  std::vector<int> widths;
  for (int i = 0; i < count; ++i) {
    // Entry i starts at 6 + 14 * i, so the third (i = 2) is at 34. A width of 256 doesn't fit in
    // one byte and is stored as 0, which the next line turns back.
    const int w = static_cast<unsigned char>(group[6 + 14 * i]);
    widths.push_back(w ? w : 256);
    // Byte 6 of an entry is the low byte of its bit count.
    EXPECT_EQ(static_cast<unsigned char>(group[6 + 14 * i + 6]), 32) << "32-bit images";
  }
  EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(Resources, VersionBlock) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(g_exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(g_exe.c_str(), 0, size, block.data()));
  // The query answers a pointer into `block`, so the text is copied out. A missing name gives an
  // empty string, which fails the comparison with a readable message.
  auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT len = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &len)) return std::wstring();
    return std::wstring(text);
  };
  EXPECT_EQ(value(L"CompanyName"), L"Zelvo");
  EXPECT_EQ(value(L"FileDescription"), L"Zelvo");
  EXPECT_EQ(value(L"ProductName"), L"Zelvo");
  EXPECT_EQ(value(L"FileVersion"), L"0.2.3");
  EXPECT_EQ(value(L"ProductVersion"), L"0.2.3");
}

TEST(Resources, ManifestAsksForCommonControls6AndPerMonitorDpi) {
  Module m;
  ASSERT_TRUE(m.h);
  // Windows looks for an executable's own manifest under id 1. It is plain text, so the checks
  // below are simple searches.
  const std::string manifest = resource(m.h, MAKEINTRESOURCEW(1), RT_MANIFEST);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Checked after InitGoogleTest, which takes its own flags out of argv, so the path is argument 1
  // even when such flags are given.
  if (argc < 2) {
    std::fprintf(stderr, "usage: resources_test ZELVO_EXE\n");
    return 2;
  }
  std::string exe = argv[1];
  g_exe.assign(exe.begin(), exe.end());
  return RUN_ALL_TESTS();
}
