// GIO's default handler, with a handler of our own registered in private XDG folders:
// the address reaches the handler as one argument, with no shell in between.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "linux/gio_launcher.hpp"

namespace {

namespace fs = std::filesystem;

class GioLauncher : public ::testing::Test {
 protected:
  // Builds a small desktop once for the whole suite: a script that records its arguments, a
  // desktop entry that runs it, and a mimeapps.list that makes the entry the default for http and
  // https.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zelvo-gio-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    const auto script = root_ / "record.sh";
    // The script writes one line per argument, so an address that was split on the way would show
    // up as several lines.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                          << (root_ / "opened").string() << "'\n";
    // The Exec line names the script directly, so it needs the execute bit.
    fs::permissions(script, fs::perms::owner_all);
    // %u stands for a single address in an Exec line.
    std::ofstream(root_ / "data/applications/zelvo-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=zelvo-test-browser.desktop\n"
           "x-scheme-handler/http=zelvo-test-browser.desktop\n";
    // Before GIO reads anything, so that only our handler exists.
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GIO_USE_VFS", "local", 1);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Launches and runs the default main context until GIO answers.
  zelvo::opener::Opened launch(const std::string& uri) {
    zelvo::gio::Launcher launcher;
    std::optional<zelvo::opener::Opened> out;
    launcher.launch(uri, [&](zelvo::opener::Opened r) { out = std::move(r); });
    // The iteration does not block, so the deadline is still checked when GIO stays silent. The
    // sleep happens only when there was nothing to dispatch.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!out && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A timeout becomes an ordinary error, so the caller's assertion reports it.
    return out.value_or(std::unexpected(std::string("GIO never answered")));
  }

  // The lines the handler has written so far, once `count` of them are there.
  static std::vector<std::string> opened(std::size_t count) {
    // The handler is a separate process and may write after GIO has answered, so the file is read
    // afresh on each round. After 30 seconds the lines found so far are returned, and the caller
    // has to check how many there are.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      lines.clear();
      std::ifstream in(root_ / "opened");
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }

  static inline fs::path root_;
};

TEST_F(GioLauncher, HandsTheAddressToTheDefaultHandlerAsOneArgument) {
  // The space, &, ; and $(...) all mean something to a shell: one that saw this text would split
  // it and run touch. The handler must get it unchanged, and no file named pwned may appear.
  const std::string tricky = "https://zelvo.gg/login?next=%2Fdashboard&x=$(touch pwned);echo";
  auto r = launch(tricky);
  ASSERT_TRUE(r) << r.error();
  auto lines = opened(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], tricky);
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(GioLauncher, FailsWhenNoHandlerTakesTheScheme) {
  // The private folders register a handler for http and https and for no other scheme, so GIO
  // finds nothing to start.
  auto r = launch("zelvo-unknown-scheme://x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to open url: ")) << r.error();
}

}  // namespace
