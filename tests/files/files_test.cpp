// The file operations on this system, in a throwaway folder.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "files/files.hpp"
#include "support/system.hpp"

namespace zelvo::files {
namespace {

using test::kPosixFiles;

// The variable that names the temporary folder.
#ifdef _WIN32
constexpr const char* kTempVariable = "TMP";
#else
constexpr const char* kTempVariable = "TMPDIR";
#endif

// Another run of the program holding a temporary folder of `prefix` until it ends: a
// child process (on Windows this test program again, started to hold one).
class OtherRun {
 public:
  explicit OtherRun(const std::string& prefix);
  ~OtherRun() { end(); }
  const std::string& folder() const { return folder_; }
  void end();

 private:
  std::string folder_;
#ifdef _WIN32
  HANDLE process_ = nullptr;
  HANDLE lifeline_ = nullptr;  // the other run ends when this closes (also if this one dies)
#else
  pid_t pid_ = -1;
#endif
};

#ifdef _WIN32
constexpr const char* kHoldVariable = "ZELVO_TEST_HOLD_FOLDER";

// Started as the other run: hold a folder, say its name, and wait to be ended; it then
// ends without removing the folder, as a run that crashed would.
const bool kIsOtherRun = [] {
  const char* prefix = std::getenv(kHoldVariable);
  if (!prefix) return false;
  auto theirs = TempDir::create(prefix);
  if (!theirs) std::_Exit(1);
  std::cout << (*theirs)->path().filename().string() << std::endl;
  char c = 0;
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1) {
  }
  std::_Exit(0);
}();

OtherRun::OtherRun(const std::string& prefix) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr, their_input = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0) ||
      !::CreatePipe(&their_input, &lifeline_, &inherit, 0))
    throw std::runtime_error("CreatePipe");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(lifeline_, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = their_input;
  si.hStdOutput = write_end;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + own_executable().wstring() + L"\"";
  test::set_env(kHoldVariable, prefix);
  const BOOL started =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  test::set_env(kHoldVariable, std::nullopt);
  ::CloseHandle(write_end);
  ::CloseHandle(their_input);
  if (!started) {
    ::CloseHandle(read_end);
    throw std::runtime_error("cannot start the other run");
  }
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  char c = 0;
  DWORD n = 0;
  while (::ReadFile(read_end, &c, 1, &n, nullptr) && n == 1 && c != '\n')
    if (c != '\r') folder_ += c;
  ::CloseHandle(read_end);
}

void OtherRun::end() {
  if (!process_) return;
  ::CloseHandle(std::exchange(lifeline_, nullptr));
  ::WaitForSingleObject(process_, INFINITE);
  ::CloseHandle(std::exchange(process_, nullptr));
}
#else
OtherRun::OtherRun(const std::string& prefix) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    auto theirs = TempDir::create(prefix);
    if (!theirs) ::_exit(1);
    const std::string name = (*theirs)->path().filename().string();
    (void)!::write(ready[1], name.data(), name.size());
    ::close(ready[1]);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char name[64] = {};
  if (::read(ready[0], name, sizeof name - 1) > 0) folder_ = name;
  ::close(ready[0]);
}

void OtherRun::end() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(std::exchange(pid_, -1), nullptr, 0);
}
#endif

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<test::TempFolder>("zelvo-files-");
    root_ = dir_->path();
  }
  std::unique_ptr<test::TempFolder> dir_;
  fs::path root_;
};

TEST_F(Files, AtomicWriteReplacesWholeAndNeverFollowsALeftoverName) {
  const fs::path dest = root_ / fs::path(u8"sub été") / "entry.desktop";
  fs::path part = dest;
  part += std::string(kPartSuffix);
  ASSERT_TRUE(write_atomic(dest, "old", Mode::owner_only));
  // A link planted at the temporary name must not carry the write elsewhere; where
  // links need a privilege (Windows), a stale file of an interrupted run stands there.
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "precious";
  if (kPosixFiles)
    fs::create_symlink(victim, part);
  else
    std::ofstream(part) << "stale";
#ifndef _WIN32
  ::umask(0077);  // the mode asked for holds whatever the umask
#endif
  auto w = write_atomic(dest, "new text\r\n", Mode::readable);
#ifndef _WIN32
  ::umask(0022);
#endif
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(slurp(dest), "new text\r\n");
  EXPECT_EQ(slurp(victim), "precious");
  if (kPosixFiles) {
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms(0644));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));

  ASSERT_TRUE(copy_atomic(dest, root_ / "copy", Mode::executable));
  EXPECT_EQ(slurp(root_ / "copy"), "new text\r\n");
  if (kPosixFiles) {
    EXPECT_EQ(fs::status(root_ / "copy").permissions() & fs::perms::all, fs::perms(0755));
  }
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
  // The cause in the system's own words.
  const std::string head = "cannot read " + (root_ / "missing").string() + ": ";
  EXPECT_TRUE(c.error().starts_with(head) && c.error().size() > head.size() + 4) << c.error();
  if (kPosixFiles) {
    EXPECT_EQ(c.error(), head + "No such file or directory");
  }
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
  if (kPosixFiles) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
  }
}

TEST_F(Files, TemporaryFolderIsPrivateAndGoesWithItsOwner) {
  fs::path made, kept;
  std::vector<std::string> tmpdirs{root_.string()};
  // On Windows the system's temporary folder (GetTempPathW) is taken as it answers, as
  // every program there takes it.
  if (kPosixFiles) tmpdirs.push_back("relative-tmp");
  for (const std::string& tmpdir : tmpdirs) {
    test::ScopedEnv env(kTempVariable, tmpdir);
    auto dir = TempDir::create("zelvo-test-");
    ASSERT_TRUE(dir) << dir.error();
    made = (*dir)->path();
    EXPECT_TRUE(made.is_absolute())
        << made << ": a relative " << kTempVariable << " is not followed";
    if (kPosixFiles) {
      EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms(0700));
    }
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
}

// Only folders no live owner holds are stale: a folder in use by another run (another
// process here, as another instance or build of the program would be) stays.
TEST_F(Files, StaleTemporaryFoldersGoAndFoldersInUseStay) {
  test::ScopedEnv env(kTempVariable, root_.string());
  fs::create_directories(root_ / "zelvo-stale-left1");
  std::ofstream(root_ / "zelvo-stale-left1" / "update") << "half";
  fs::create_directories(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere" / "mine") << "x";
  // Links need a privilege on Windows; the sweep passes over them there too.
  if (kPosixFiles) fs::create_directory_symlink(root_ / "elsewhere", root_ / "zelvo-stale-link");
  auto live = TempDir::create("zelvo-stale-");
  ASSERT_TRUE(live) << live.error();
  // A folder another process holds, as its owner would.
  OtherRun other("zelvo-stale-");
  const std::string name = other.folder();
  ASSERT_FALSE(name.empty());

  TempDir::remove_stale("zelvo-stale-");
  EXPECT_FALSE(fs::exists(root_ / "zelvo-stale-left1"));
  EXPECT_TRUE(fs::exists((*live)->path()));
  EXPECT_TRUE(fs::exists(root_ / name)) << "another process's folder in use";
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "mine")) << "a link was followed";

  other.end();
  // Its owner is gone without removing it: now it is stale.
  TempDir::remove_stale("zelvo-stale-");
  EXPECT_FALSE(fs::exists(root_ / name));
  EXPECT_TRUE(fs::exists((*live)->path()));
}

TEST_F(Files, PrepareFolderMakesItPrivateOrNamesThePartThatFailed) {
  ASSERT_TRUE(prepare_folder(root_ / "a/b/c"));
  if (kPosixFiles) {
    EXPECT_EQ(fs::status(root_ / "a/b").permissions() & fs::perms::all, fs::perms(0700));
  }
  EXPECT_TRUE(fs::is_empty(root_ / "a/b/c")) << "the probe file is gone";
  std::ofstream(root_ / "file") << "x";
  auto r = prepare_folder(root_ / "file/sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot create " + (root_ / "file/sub").string() + ": Not a directory");
  EXPECT_FALSE(prepare_folder("relative"));
}

TEST(OwnExecutable, IsThisProgram) { EXPECT_EQ(own_executable().stem(), "files_test"); }

}  // namespace
}  // namespace zelvo::files
