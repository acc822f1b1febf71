// The file operations on this system, in a throwaway folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "files/files.hpp"

namespace zelvo::files {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvo-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(Files, AtomicWriteReplacesWholeAndNeverFollowsALeftoverName) {
  const fs::path dest = root_ / "sub/entry.desktop";
  ASSERT_TRUE(write_atomic(dest, "old", Mode::owner_only));
  // A link planted at the temporary name must not carry the write elsewhere.
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, dest.string() + std::string(kPartSuffix));
  ::umask(0077);  // the mode asked for holds whatever the umask
  auto w = write_atomic(dest, "new text", Mode::readable);
  ::umask(0022);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(slurp(dest), "new text");
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest.string() + std::string(kPartSuffix))));

  ASSERT_TRUE(copy_atomic(dest, root_ / "copy", Mode::executable));
  EXPECT_EQ(slurp(root_ / "copy"), "new text");
  EXPECT_EQ(fs::status(root_ / "copy").permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(Files, AFailedWriteLeavesTheOldFileAndNothingElse) {
  // The rename cannot replace a folder: the write fails at its last step.
  const fs::path dest = root_ / "dir";
  fs::create_directories(dest / "inside");
  auto w = write_atomic(dest, "x", Mode::owner_only);
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().find("cannot write " + dest.string() + ": "), std::string::npos) << w.error();
  EXPECT_TRUE(fs::is_directory(dest / "inside"));
  EXPECT_FALSE(fs::exists(dest.string() + std::string(kPartSuffix)));

  auto c = copy_atomic(root_ / "missing", root_ / "out", Mode::owner_only);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(),
            "cannot read " + (root_ / "missing").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(Files, ALockIsExclusiveUntilItGoes) {
  const fs::path file = root_ / "install.lock";
  EXPECT_FALSE(Lock::held_elsewhere(file)) << "no file: no holder";
  {
    auto held = Lock::take(file);
    ASSERT_TRUE(held) << held.error();
    auto second = Lock::try_take(file);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second) << "a second holder while the first holds it";
    EXPECT_TRUE(Lock::held_elsewhere(file));
  }
  auto again = Lock::try_take(file);
  ASSERT_TRUE(again && *again) << "free again once the holder went";
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(Files, TemporaryFolderIsPrivateAndGoesWithItsOwner) {
  const char* saved = std::getenv("TMPDIR");
  const std::string old = saved ? saved : "";
  fs::path made, kept;
  for (const char* tmpdir : {root_.c_str(), "relative-tmp"}) {
    ::setenv("TMPDIR", tmpdir, 1);
    auto dir = TempDir::create("zelvo-test-");
    ASSERT_TRUE(dir) << dir.error();
    made = (*dir)->path();
    EXPECT_TRUE(made.is_absolute()) << made << ": a relative TMPDIR is not followed";
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms(0700));
    std::ofstream(made / "file") << "x";
  }
  EXPECT_FALSE(fs::exists(made));
  {
    auto dir = TempDir::create("zelvo-test-");
    ASSERT_TRUE(dir);
    (*dir)->keep();
    kept = (*dir)->path();
  }
  EXPECT_TRUE(fs::exists(kept));
  fs::remove_all(kept);
  if (saved)
    ::setenv("TMPDIR", old.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// Only folders no live owner holds are stale: a folder in use by another run (another
// process here, as another instance or build of the program would be) stays.
TEST_F(Files, StaleTemporaryFoldersGoAndFoldersInUseStay) {
  const char* saved = std::getenv("TMPDIR");
  const std::string old = saved ? saved : "";
  ::setenv("TMPDIR", root_.c_str(), 1);
  fs::create_directories(root_ / "zelvo-stale-left1");
  std::ofstream(root_ / "zelvo-stale-left1" / "update") << "half";
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "zelvo-stale-link");
  std::ofstream(root_ / "elsewhere" / "mine") << "x";
  auto live = TempDir::create("zelvo-stale-");
  ASSERT_TRUE(live) << live.error();
  // A folder another process holds, as its owner would.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    auto theirs = TempDir::create("zelvo-stale-");
    if (!theirs) ::_exit(1);
    const std::string name = (*theirs)->path().filename().string();
    (void)!::write(ready[1], name.data(), name.size());
    ::close(ready[1]);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char name[64] = {};
  ASSERT_GT(::read(ready[0], name, sizeof name - 1), 0);
  ::close(ready[0]);

  TempDir::remove_stale("zelvo-stale-");
  EXPECT_FALSE(fs::exists(root_ / "zelvo-stale-left1"));
  EXPECT_TRUE(fs::exists((*live)->path()));
  EXPECT_TRUE(fs::exists(root_ / name)) << "another process's folder in use";
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "mine")) << "a link was followed";

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  // Its owner is gone without removing it: now it is stale.
  TempDir::remove_stale("zelvo-stale-");
  EXPECT_FALSE(fs::exists(root_ / name));
  EXPECT_TRUE(fs::exists((*live)->path()));
  if (saved)
    ::setenv("TMPDIR", old.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST_F(Files, PrepareFolderMakesItPrivateOrNamesThePartThatFailed) {
  ASSERT_TRUE(prepare_folder(root_ / "a/b/c"));
  EXPECT_EQ(fs::status(root_ / "a/b").permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_TRUE(fs::is_empty(root_ / "a/b/c")) << "the probe file is gone";
  std::ofstream(root_ / "file") << "x";
  auto r = prepare_folder(root_ / "file/sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot create " + (root_ / "file/sub").string() + ": Not a directory");
  EXPECT_FALSE(prepare_folder("relative"));
}

}  // namespace
}  // namespace zelvo::files
