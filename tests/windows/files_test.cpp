// The file operations' Windows side beyond the shared suite (tests/files, which runs
// here too): a replacement that Windows refuses while another handle holds the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "files/files.hpp"

namespace {

namespace fs = std::filesystem;
using zelvo::files::Mode;
using zelvo::files::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WindowsFiles, FailedWriteKeepsTheOldFileAndNamesIt) {
  auto dir = TempDir::create("zelvo-files-");
  ASSERT_TRUE(dir);
  const fs::path file = (*dir)->path() / "kept";
  ASSERT_TRUE(zelvo::files::write_atomic(file, "old", Mode::owner_only));
  // Open without sharing deletion: the replacement cannot happen.
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto r = zelvo::files::write_atomic(file, "new", Mode::owner_only);
  ::CloseHandle(h);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("kept"), std::string::npos) << r.error();
  EXPECT_EQ(read(file), "old");
  EXPECT_FALSE(fs::exists(file.string() + std::string(zelvo::files::kPartSuffix)));
}

}  // namespace
