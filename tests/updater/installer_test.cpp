// The Linux installer with stand-ins for the programs it starts: the new version of a
// per-user install, and apt-get (and pkexec) for the Debian kind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "folders/folders.hpp"
#include "linux/update_installer.hpp"
#include "updater/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvo;
using zelvo::test::read_text;
using zelvo::test::write_text;

// Waits for a file that a started program writes.
std::string wait_for(const fs::path& p) {
  for (int i = 0; i < 400 && !fs::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(p) ? read_text(p) : "(not written)";
}

class InstallerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-installer-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    root = tmpl;
    fs::create_directories(root / "bin");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const std::string path = (root / "bin").string() + ":" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    // Stand-ins that note their arguments (and, for apt-get, the package they got).
    for (const char* name : {"apt-get", "pkexec"}) {
      const fs::path p = root / "bin" / name;
      write_text(
          p, std::string("#!/bin/sh\n") +
                 (std::string(name) == "pkexec"
                      ? "echo pkexec >> \"$HOME/calls\"; exec \"$@\"\n"
                      : "cp \"$4\" \"$HOME/got.deb\"; echo \"apt-get $*\" >> \"$HOME/calls\"\n"));
      chmod(p.c_str(), 0755);
    }
  }
  static void TearDownTestSuite() { fs::remove_all(root); }

  linux_update::Installer installer(const std::string& kind) {
    linux_update::Options o;
    o.app_id = "gg.zelvo.test";
    o.bundle_type = kind;
    o.release_claim = [this] { events += "release "; };
    o.claim = [this] { events += "claim "; };
    return linux_update::Installer(o);
  }

  updater::Download download(const std::string& bytes) {
    auto dir = updater::TempDir::create("zelvo-installer-test-");
    EXPECT_TRUE(dir);
    updater::Download d{std::move(*dir), {}, bytes.size(), 1};
    d.file = d.dir->path() / "update";
    write_text(d.file, bytes);
    return d;
  }

  static updater::Release release(const char* version) {
    updater::Release r;
    r.version = *updater::Version::parse(version);
    return r;
  }

  static fs::path root;
  std::string events;
};
fs::path InstallerTest::root;

TEST_F(InstallerTest, PerUserWritesTheNewVersionAndStartsItsInstall) {
  const std::string program = "#!/bin/sh\necho \"$0 $*\" > \"$HOME/started\"\n";
  auto d = download(program);
  ASSERT_TRUE(installer("local").install(release("0.3.0-rc.1"), d));
  const fs::path placed = root / "data/gg.zelvo.test/versions/0.3.0-rc.1/zelvo";
  EXPECT_EQ(read_text(placed), program);
  EXPECT_EQ(fs::status(placed).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(placed.string() + ".part"));
  EXPECT_EQ(wait_for(root / "started"), placed.string() + " --install --update\n");
  EXPECT_EQ(events, "release ");
}

// The updater places the program where --install (and the next update) look for it: a
// relative XDG_DATA_HOME is ignored by both, never taken as relative to the folder the
// app happens to run in.
TEST_F(InstallerTest, ARelativeDataHomeIsIgnoredAsTheInstallerIgnoresIt) {
  const fs::path cwd = fs::current_path();
  fs::create_directories(root / "cwd");
  fs::current_path(root / "cwd");
  setenv("XDG_DATA_HOME", "relative-data", 1);
  auto d = download("#!/bin/sh\necho \"$0\" > \"$HOME/started-relative\"\n");
  auto r = installer("local").install(release("0.3.1"), d);
  const std::string started = wait_for(root / "started-relative");
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error();
  const fs::path placed = root / ".local/share/gg.zelvo.test/versions/0.3.1/zelvo";
  EXPECT_EQ(started, placed.string() + "\n");
  EXPECT_FALSE(fs::exists(root / "cwd/relative-data"));
  setenv("XDG_DATA_HOME", "relative-data", 1);
  auto layout = folders::install_layout("gg.zelvo.test");
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(folders::program_path(*layout, "0.3.1"), placed) << "where the installer looks";
}

TEST_F(InstallerTest, DebianPackageGoesToAptGetAndItsFolderGoesAfter) {
  // A relative temporary folder that apt-get would read as an option.
  setenv("TMPDIR", "-oDebug::NoLocking=1", 1);
  auto d = download("a package");
  unsetenv("TMPDIR");
  const fs::path dir = d.dir->path();
  ASSERT_TRUE(dir.is_absolute()) << dir;
  ASSERT_TRUE(installer("deb").install(release("0.3.0"), d));
  const std::string calls = wait_for(root / "calls");
  const std::string apt =
      "apt-get install -y --reinstall " + (dir / "zelvo_0.3.0.deb").string() + "\n";
  EXPECT_EQ(calls, geteuid() == 0 ? apt : "pkexec\n" + apt);
  EXPECT_EQ(read_text(root / "got.deb"), "a package");
  d.dir.reset();  // the process would end here; the started script still owns the folder
  for (int i = 0; i < 200 && fs::exists(dir); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(events, "release ");
}

TEST_F(InstallerTest, AFileThatCannotBePlacedStartsNothing) {
  // Cannot be placed: a file stands where the version's folder would go.
  fs::create_directories(root / "data/gg.zelvo.test/versions");
  write_text(root / "data/gg.zelvo.test/versions/0.4.0", "not a folder");
  auto d = download("#!/bin/sh\n");
  auto r = installer("local").install(release("0.4.0"), d);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not install the update: cannot create ")) << r.error();
  EXPECT_EQ(events, "");  // nothing was started, so nothing was given up

  // Nor through a versions folder that is a link: what it points at stays as it was.
  fs::remove_all(root / "data/gg.zelvo.test/versions");
  fs::create_directories(root / "Documents");
  fs::create_directory_symlink(root / "Documents", root / "data/gg.zelvo.test/versions");
  auto linked = installer("local").install(release("0.4.1"), d);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("is a symbolic link"), std::string::npos) << linked.error();
  EXPECT_TRUE(fs::is_empty(root / "Documents"));
  EXPECT_EQ(events, "");
  fs::remove(root / "data/gg.zelvo.test/versions");
}

}  // namespace
