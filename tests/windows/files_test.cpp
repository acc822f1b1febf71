// The file operations' Windows side under Wine: the atomic write replaces a file whole
// and leaves no temporary name, a failed write keeps the old file, the temporary
// folder goes with its owner, the lock is exclusive across handles, and the program's
// own path.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "files/files.hpp"

namespace {

namespace fs = std::filesystem;
using zelvo::files::Lock;
using zelvo::files::Mode;
using zelvo::files::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WindowsFiles, AtomicWriteReplacesWholeAndLeavesNoPart) {
  auto dir = TempDir::create("zelvo-files-");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path file = (*dir)->path() / "sub été" / "cookies";
  ASSERT_TRUE(zelvo::files::write_atomic(file, "first\r\n", Mode::owner_only));
  ASSERT_TRUE(zelvo::files::write_atomic(file, "second", Mode::owner_only));
  EXPECT_EQ(read(file), "second");
  EXPECT_FALSE(fs::exists(file.string() + std::string(zelvo::files::kPartSuffix)));
  // A leftover temporary name from an interrupted run is no obstacle.
  std::ofstream(file.string() + std::string(zelvo::files::kPartSuffix)) << "stale";
  ASSERT_TRUE(zelvo::files::copy_atomic(file, (*dir)->path() / "copy", Mode::readable));
  ASSERT_TRUE(zelvo::files::write_atomic(file, "third", Mode::readable));
  EXPECT_EQ(read(file), "third");
  EXPECT_EQ(read((*dir)->path() / "copy"), "second");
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

TEST(WindowsFiles, TemporaryFolderGoesWithItsOwnerUnlessKept) {
  fs::path gone, kept;
  {
    auto a = TempDir::create("zelvo-files-");
    auto b = TempDir::create("zelvo-files-");
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)->path(), (*b)->path());
    std::ofstream((*a)->path() / "x") << "x";
    gone = (*a)->path();
    kept = (*b)->path();
    (*b)->keep();
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(kept));
  // A later run sweeps what an ended one left under its prefix, never a folder a live
  // owner holds (another instance's download).
  auto live = TempDir::create("zelvo-files-");
  ASSERT_TRUE(live);
  TempDir::remove_stale("zelvo-files-");
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists((*live)->path()));
}

TEST(WindowsFiles, LockIsExclusive) {
  auto dir = TempDir::create("zelvo-files-");
  ASSERT_TRUE(dir);
  const fs::path file = (*dir)->path() / "install.lock";
  EXPECT_FALSE(Lock::held_elsewhere(file)) << "no file, no holder";
  auto held = Lock::take(file);
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(Lock::held_elsewhere(file));
  auto second = Lock::try_take(file);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  { Lock gone = std::move(*held); }
  auto third = Lock::try_take(file);
  ASSERT_TRUE(third && third->has_value());
}

TEST(WindowsFiles, PreparedFolderAndOwnExecutable) {
  auto dir = TempDir::create("zelvo-files-");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(zelvo::files::prepare_folder((*dir)->path() / "a" / "b"));
  EXPECT_TRUE(fs::is_directory((*dir)->path() / "a" / "b"));
  EXPECT_FALSE(zelvo::files::prepare_folder("relative"));
  EXPECT_EQ(zelvo::files::own_executable().filename(), "files_windows_test.exe");
}

}  // namespace
