#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "folders/folders.hpp"
#include "support/system.hpp"

namespace {

namespace fs = std::filesystem;
using zelvo::folders::app_folders;
using zelvo::folders::install_layout;

// Sets the variables for one case and puts them back after.
class Env {
 public:
  Env(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      zelvo::test::set_env(name, value);
    }
  }
  ~Env() {
    for (const auto& [name, value] : saved_) zelvo::test::set_env(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A relative XDG value is ignored, as the base directories say: the whole run's state
// then lives under HOME, never half in a folder relative to where it started.
#ifdef _WIN32
constexpr const char* kNoXdg = "Windows has no XDG base directories: the known folders answer";
#endif

TEST(AppFolders, FollowTheXdgVariablesAndIgnoreRelativeOnes) {
#ifdef _WIN32
  GTEST_SKIP() << kNoXdg;
#else
  const fs::path home = fs::temp_directory_path() / ("zelvo-folders-" + std::to_string(getpid()));
  const fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::optional<std::string> data, cache, runtime;
    fs::path want_data, want_cache, want_runtime;
  } cases[] = {
      {"absolute values", elsewhere / "d", elsewhere / "c", elsewhere.string(),
       elsewhere / "d" / "app", elsewhere / "c" / "app", elsewhere},
      {"unset", std::nullopt, std::nullopt, elsewhere.string(), home / ".local/share/app",
       home / ".cache/app", elsewhere},
      {"relative", "rel/data", "rel/cache", elsewhere.string(), home / ".local/share/app",
       home / ".cache/app", elsewhere},
      {"empty", "", "", elsewhere.string(), home / ".local/share/app", home / ".cache/app",
       elsewhere},
  };
  for (const auto& c : cases) {
    Env env{{"HOME", home.string()},
            {"XDG_DATA_HOME", c.data},
            {"XDG_CACHE_HOME", c.cache},
            {"XDG_RUNTIME_DIR", c.runtime}};
    auto f = app_folders("app");
    ASSERT_TRUE(f) << c.name << ": " << f.error();
    EXPECT_EQ(f->data, c.want_data) << c.name;
    EXPECT_EQ(f->cache, c.want_cache) << c.name;
    EXPECT_EQ(f->runtime, c.want_runtime) << c.name;
  }
  {
    // A relative runtime folder is ignored too: a private one of this user instead.
    Env env{{"HOME", home.string()}, {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", home.string()}};
    auto f = app_folders("app");
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->runtime.parent_path(), home);
    struct stat st {};
    ASSERT_EQ(::stat(f->runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    // A relative HOME is not where the user lives: the account's own home is.
    Env env{{"HOME", "relative-home"}, {"XDG_DATA_HOME", std::nullopt}};
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_TRUE(pw && pw->pw_dir);
    auto f = app_folders("app");
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->data, fs::path(pw->pw_dir) / ".local/share/app");
  }
  fs::remove_all(home);
#endif
}

// The installer and the updater both place the app through this layout, so a value
// one of them would take as it is and the other ignore cannot split the install.
TEST(InstallLayout, FollowsTheBaseDirectoriesAndIgnoresRelativeOnes) {
#ifdef _WIN32
  GTEST_SKIP() << kNoXdg;
#else
  const fs::path root = fs::temp_directory_path() / ("zelvo-layout-" + std::to_string(getpid()));
  for (auto [data, want_data] :
       {std::pair<std::optional<std::string>, fs::path>{(root / "data").string(), root / "data"},
        {"relative/data", root / "home/.local/share"},
        {std::nullopt, root / "home/.local/share"}}) {
    Env env{{"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", data},
            {"XDG_CACHE_HOME", "relative/cache"}};
    auto l = install_layout("gg.zelvo.test");
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(l->versions, want_data / "gg.zelvo.test/versions");
    EXPECT_EQ(l->data, want_data / "gg.zelvo.test");
    EXPECT_EQ(l->applications, want_data / "applications");
    EXPECT_EQ(l->icons, want_data / "icons/hicolor");
    EXPECT_EQ(l->link, root / "home/.local/bin/zelvo");
    // A development build's install has a command of its own beside the release's.
    EXPECT_EQ(install_layout("gg.zelvo.test.dev")->link, root / "home/.local/bin/zelvo-dev");
    EXPECT_EQ(l->cache, root / "home/.cache/gg.zelvo.test");
    EXPECT_EQ(zelvo::folders::program_path(*l, "0.3.0"),
              want_data / "gg.zelvo.test/versions/0.3.0/zelvo");
    // The host's own folders are the same ones.
    Env runtime{{"XDG_RUNTIME_DIR", root.string()}};
    EXPECT_EQ(app_folders("gg.zelvo.test")->data, l->data);
  }
#endif
}

#ifdef _WIN32
// On Windows the user's local application data holds everything, the installers'
// program folder is the user's own Programs, and no XDG value moves any of it.
TEST(KnownFolders, LocalApplicationDataAndTheUsersPrograms) {
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_TRUE(local && *local) << "no LOCALAPPDATA in this environment";
  const fs::path base = fs::path(local) / "gg.zelvo.test";
  Env env{{"XDG_DATA_HOME", "C:\\elsewhere"}, {"XDG_RUNTIME_DIR", "C:\\elsewhere"}};
  auto f = app_folders("gg.zelvo.test");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->data, base);
  EXPECT_EQ(f->cache, base / "cache");
  EXPECT_EQ(f->runtime, base);
  auto l = install_layout("gg.zelvo.test");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->data, base);
  EXPECT_EQ(l->versions, base / "versions");
  EXPECT_EQ(l->cache, base / "cache");
  EXPECT_EQ(l->link, fs::path(local) / "Programs" / "Zelvo" / "zelvo.exe");
  EXPECT_TRUE(l->applications.empty() && l->icons.empty()) << "no desktop entry or icons here";
  EXPECT_EQ(zelvo::folders::program_path(*l, "0.3.0"), base / "versions" / "0.3.0" / "zelvo.exe");
  EXPECT_EQ(zelvo::folders::command_name("gg.zelvo.test.dev"), "zelvo-dev");
}
#endif

}  // namespace
