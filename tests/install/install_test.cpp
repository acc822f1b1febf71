// The per-user install in a temporary HOME: what a launch finds after each kind of
// run, including runs cut short at each step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "install/install.hpp"

namespace zelvo::install {
namespace {

// A file that is missing or can't be opened gives an empty string rather than an exception.
// Symlinks are followed, which launched() relies on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders and replaces any earlier content. The temporary stream closes at the
// end of the statement, so the text is on disk when this returns.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives each test its own folder under /tmp, with HOME and the data folder inside it. The layout
// is worked out once in SetUp and shared by the helpers, and TearDown removes the whole tree.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and is read
    // only after the call.
    char tmpl[] = "/tmp/zelvo-install-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The variables must be set before install_layout is asked for the paths; the final 1 replaces
    // values already in the environment.
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    // A cache folder set by whoever runs the tests would lie outside the temporary tree; without
    // the variable, the XDG default is below HOME.
    unsetenv("XDG_CACHE_HOME");
    auto l = folders::install_layout("gg.zelvo.test");
    ASSERT_TRUE(l) << l.error();
    layout_ = *l;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A stand-in program of one version: a file whose text names it.
  Options options(const std::string& version) {
    // The source lies outside the versions folder, as a downloaded program would, so an install
    // has to bring it there.
    const fs::path src = root_ / "downloads" / version / "zelvo";
    spit(src, "program " + version);
    Options o;
    o.product = {"gg.zelvo.test", "Zelvo", version};
    o.layout = layout_;
    o.self = src;
    // Only the tool's name is kept and nothing is run. The lambda holds this, so the options must
    // not outlive the fixture.
    o.run_tool = [this](const std::vector<std::string>& argv) { tools_.push_back(argv.front()); };
    return o;
  }

  // What a launch of ~/.local/bin/zelvo would run.
  std::string launched() { return slurp(layout_.link); }

  // Gives the entry names in the versions folder, or an empty list when the folder doesn't exist.
  // Directory order is unspecified, hence the sort: expected lists must be written in sorted
  // order.
  std::vector<std::string> versions() {
    std::vector<std::string> v;
    if (fs::exists(layout_.versions))
      for (const auto& e : fs::directory_iterator(layout_.versions))
        v.push_back(e.path().filename().string());
    std::ranges::sort(v);
    return v;
  }

  fs::path root_;
  Layout layout_;
  // Grows over all the installs of one test, so an exact comparison suits a test that installs
  // once.
  std::vector<std::string> tools_;
};

TEST_F(TempHome, FreshInstallPutsProgramEntryAndIconsInPlace) {
  auto done = install(options("0.2.3"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->program, layout_.versions / "0.2.3/zelvo");
  EXPECT_FALSE(done->previous);
  EXPECT_EQ(launched(), "program 0.2.3");
  EXPECT_EQ(fs::read_symlink(layout_.link), done->program);  // absolute, not a copy
  // The source was written as an ordinary file without execute permission, so this bit has to come
  // from the install.
  EXPECT_NE(fs::status(done->program).permissions() & fs::perms::owner_exec, fs::perms::none);

  const std::string entry = slurp(layout_.applications / "gg.zelvo.test.desktop");
  // The line breaks on both sides make this match a whole line: a key that merely ends in Exec, or
  // a longer path, would not pass.
  EXPECT_NE(entry.find("\nExec=" + layout_.link.string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=gg.zelvo.test\n"), std::string::npos);
  EXPECT_NE(entry.find("\nStartupWMClass=gg.zelvo.test\n"), std::string::npos);
  for (const char* icon : {"32x32/apps/gg.zelvo.test.png", "128x128/apps/gg.zelvo.test.png",
                           "256x256/apps/gg.zelvo.test.png", "scalable/apps/gg.zelvo.test.svg"})
    EXPECT_GT(fs::file_size(layout_.icons / icon), 100u) << icon;
  // A PNG file starts with one non-text byte followed by the letters PNG, so the check skips the
  // first character.
  EXPECT_EQ(slurp(layout_.icons / "32x32/apps/gg.zelvo.test.png").substr(1, 3), "PNG");
  EXPECT_EQ(tools_, (std::vector<std::string>{"update-desktop-database", "gtk-update-icon-cache"}));
  EXPECT_EQ(linked_version(layout_), "0.2.3");
}

TEST_F(TempHome, UpdatesKeepExactlyOnePreviousVersion) {
  // (installed in this order, expected versions folder afterwards, previous)
  struct Case {
    std::string version;
    std::vector<std::string> kept;
    std::optional<std::string> previous;
  } cases[] = {
      {"0.2.3", {"0.2.3"}, std::nullopt},
      {"0.3.0", {"0.2.3", "0.3.0"}, "0.2.3"},
      {"0.4.0-rc.1", {"0.3.0", "0.4.0-rc.1"}, "0.3.0"},
      // The same version again keeps the one step back it had.
      {"0.4.0-rc.1", {"0.3.0", "0.4.0-rc.1"}, "0.3.0"},
  };
  for (const auto& c : cases) {
    auto done = install(options(c.version));
    ASSERT_TRUE(done) << c.version << ": " << done.error();
    EXPECT_EQ(versions(), c.kept) << c.version;
    EXPECT_EQ(done->previous, c.previous) << c.version;
    EXPECT_EQ(launched(), "program " + c.version);
  }
}

TEST_F(TempHome, UpdateFromTheVersionsFolderInstallsInPlace) {
  // The updater writes the verified program there and starts it with --install --update.
  ASSERT_TRUE(install(options("0.2.3")));
  Options next = options("0.3.0");
  // The program is now already in the versions folder, and self points at that copy. The install
  // must cope with a source that is already in place and leave its content whole.
  auto staged = stage(layout_, "0.3.0", next.self);
  ASSERT_TRUE(staged) << staged.error();
  next.self = *staged;
  auto done = install(next);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(launched(), "program 0.3.0");
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.2.3", "0.3.0"}));
}

TEST_F(TempHome, AnInstallCutShortAtAnyStepLeavesTheOldVersionWorking) {
  // The steps in the order the install takes them. The cut comes before the named step, so
  // everything earlier in the list has been done.
  for (const char* at : {"stage", "link", "desktop", "prune"}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(install(options("0.2.3")));
    Options o = options("0.3.0");
    // An error returned here ends the install just before that step. The earlier install of 0.2.3
    // has no such hook and runs to its end.
    o.before_step = [at](std::string_view step) -> std::expected<void, std::string> {
      if (step == at) return std::unexpected(std::string("cut short"));
      return {};
    };
    EXPECT_FALSE(install(o));
    // The link step comes before desktop and prune, so a cut at either of those finds the link
    // already on 0.3.0; a cut at stage or link leaves it on 0.2.3.
    const bool swapped = std::string_view(at) == "desktop" || std::string_view(at) == "prune";
    EXPECT_EQ(launched(), swapped ? "program 0.3.0" : "program 0.2.3");
    // Whatever the cut, the old version is still there for the link or a step back.
    EXPECT_EQ(slurp(layout_.versions / "0.2.3/zelvo"), "program 0.2.3");
    // Each round needs an empty home, or the 0.3.0 left by one cut would be there at the start of
    // the next.
    fs::remove_all(root_ / "data");
    fs::remove_all(root_ / "home");
  }
}

// The updater saves the program under the version it asked for; a program of another
// version there (an older signed release behind a newer name) installs nothing.
TEST_F(TempHome, AProgramPlacedAsAnotherVersionIsRefused) {
  ASSERT_TRUE(install(options("0.3.0")));
  Options older = options("0.2.3");
  // Puts the 0.2.3 program in the folder for 0.4.0, while the options still say 0.2.3. That
  // mismatch between folder and product version is what install has to notice.
  auto placed = stage(layout_, "0.4.0", older.self);
  ASSERT_TRUE(placed) << placed.error();
  older.self = *placed;
  auto r = install(older);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "this program is version 0.2.3, not the version 0.4.0 it was installed as; nothing "
            "changed");
  EXPECT_EQ(launched(), "program 0.3.0");
  // The misplaced 0.4.0 folder is gone as well, so a refusal also clears away what was staged.
  EXPECT_EQ(versions(), std::vector<std::string>{"0.3.0"});
}

TEST_F(TempHome, LeftoversOfACrashAreClearedByTheNextInstall) {
  ASSERT_TRUE(install(options("0.2.3")));
  // A copy killed mid-write and a link candidate never renamed.
  spit(layout_.versions / "0.3.0/zelvo.part", "prog");
  // The target doesn't exist, so this is a dangling link beside the real one.
  fs::create_symlink("/nowhere", layout_.link.string() + ".new-999");
  EXPECT_EQ(launched(), "program 0.2.3");
  ASSERT_TRUE(install(options("0.2.4")));
  // The unfinished 0.3.0 is not taken for the previous version, although its number is higher than
  // both others; the version the link pointed to, 0.2.3, is kept.
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.2.3", "0.2.4"}));
  // symlink_status looks at the link itself. A plain exists() would follow it to the missing
  // target and say false even if the link were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(layout_.link.string() + ".new-999")));
}

TEST_F(TempHome, RefusesToReplaceAFileThatIsNotItsLink) {
  // An ordinary file where the link belongs, as another program or the user might have put it.
  spit(layout_.link, "someone else's zelvo");
  auto done = install(options("0.2.3"));
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("not a link made by Zelvo"), std::string::npos) << done.error();
  EXPECT_EQ(launched(), "someone else's zelvo");
  // Without purge the keyring callback isn't needed, so null is enough. Finding a foreign file at
  // the link's place doesn't make the uninstall fail.
  EXPECT_TRUE(uninstall(options("0.2.3"), false, nullptr));
  EXPECT_EQ(launched(), "someone else's zelvo");  // not ours: uninstall leaves it too
}

// Each row is a full install, uninstall and check. Without purge the data stays and the keyring is
// not asked. With purge the data goes and the keyring is asked once; if that fails, the result is
// an error although the files are already removed.
TEST_F(TempHome, UninstallKeepsTheDataAndPurgeRemovesIt) {
  struct Case {
    bool purge;
    bool keyring_fails;
    bool ok;
    bool data_left;
    int keyring_calls;
  } cases[] = {
      {false, false, true, true, 0},
      {true, false, true, false, 1},
      {true, true, false, false, 1},  // everything else still goes; the failure is said
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "purge " << c.purge << " keyring fails " << c.keyring_fails);
    ASSERT_TRUE(install(options("0.2.3")));
    // A second version, so that there are two program folders and the uninstall has to remove the
    // previous one too.
    ASSERT_TRUE(install(options("0.3.0")));
    // Samples of what the application leaves behind: a nested file and a hidden one in the data
    // folder, then one in the separate cache folder.
    spit(layout_.data / "webview/localstorage/x", "lang=fr");
    spit(layout_.data / ".cookies", "c");
    spit(layout_.cache / "WebKitCache/y", "z");
    int calls = 0;
    auto keyring = [&]() -> std::expected<void, std::string> {
      ++calls;
      if (c.keyring_fails) return std::unexpected(std::string("no Secret Service"));
      return {};
    };
    auto r = uninstall(options("0.3.0"), c.purge, keyring);
    EXPECT_EQ(bool(r), c.ok);
    if (!r) {
      EXPECT_NE(r.error().find("the program and its data were removed, but the sign-in in the "
                               "keyring could not be removed: no Secret Service"),
                std::string::npos)
          << r.error();
    }
    EXPECT_EQ(calls, c.keyring_calls);
    // The link is checked without following it: with the versions folder gone, a leftover link
    // would dangle and look absent to a plain exists().
    EXPECT_FALSE(fs::exists(fs::symlink_status(layout_.link)));
    EXPECT_FALSE(fs::exists(layout_.versions));
    EXPECT_FALSE(fs::exists(layout_.applications / "gg.zelvo.test.desktop"));
    EXPECT_FALSE(fs::exists(layout_.icons / "256x256/apps/gg.zelvo.test.png"));
    EXPECT_EQ(fs::exists(layout_.data / "webview/localstorage/x"), c.data_left);
    EXPECT_EQ(fs::exists(layout_.data / ".cookies"), c.data_left);
    EXPECT_EQ(fs::exists(layout_.cache / "WebKitCache/y"), c.data_left);
    // Clears what the row without purge kept, so the next row's checks on data see only its own
    // files.
    fs::remove_all(root_ / "data");
    fs::remove_all(root_ / "home");
  }
}

// A desktop entry escapes twice: quoting puts a backslash before characters such as $ and the
// double quote, then the rules for string values double each backslash. So $ is written with two
// backslashes before it, and one backslash in the path becomes four in the file. A percent sign is
// doubled because a single one starts a field code. A plain path stays unquoted.
TEST(DesktopEntry, ExecIsQuotedWhenThePathNeedsIt) {
  struct Case {
    const char* path;
    // The text expected in the file; the C++ literals add one more level of escaping on top.
    const char* exec;
  } cases[] = {
      {"/home/ana/.local/bin/zelvo", "/home/ana/.local/bin/zelvo"},
      {"/home/Ana Lima/.local/bin/zelvo", "\"/home/Ana Lima/.local/bin/zelvo\""},
      {"/home/a$b\"c/zelvo", "\"/home/a\\\\$b\\\\\"c/zelvo\""},
      {"/home/a\\b/zelvo", "\"/home/a\\\\\\\\b/zelvo\""},
      {"/home/100%/zelvo", "\"/home/100%%/zelvo\""},
  };
  for (const auto& c : cases) {
    const std::string entry = desktop_entry("gg.zelvo.test", c.path);
    EXPECT_NE(entry.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << entry;
  }
}

// A development build's install stands beside the release's: its own command, menu
// name, entry and icons, so neither takes the other's place.
TEST(DesktopEntry, DevelopmentBuildsHaveNamesOfTheirOwn) {
  struct Case {
    const char* app_id;
    const char* command;
    const char* name;
  };
  for (const Case& c : {Case{"gg.zelvo.desktop", "zelvo", "Zelvo"},
                        Case{"gg.zelvo.desktop.dev", "zelvo-dev", "Zelvo (development)"}}) {
    EXPECT_EQ(command_name(c.app_id), c.command);
    // The path plays no part in these checks; name and icon must follow from the app id alone.
    const std::string entry = desktop_entry(c.app_id, "/x");
    EXPECT_NE(entry.find(std::string("\nName=") + c.name + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find(std::string("\nIcon=") + c.app_id + "\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find('@'), std::string::npos) << entry;
  }
}

TEST(Switches, PathAdviceOnlyWhenTheLinksFolderIsNotOnPath) {
  const fs::path bin = "/home/ana/.local/bin";
  // Entries that name the same folder count as a match, also with a trailing slash or a /./
  // inside, and wherever they stand in the list.
  for (const char* path : {"/home/ana/.local/bin", "/usr/bin:/home/ana/.local/bin:/bin",
                           "/home/ana/.local/bin/", "/home/ana/.local/./bin:/usr/bin"})
    EXPECT_EQ(path_advice(bin, path, "zelvo"), "") << path;
  // Near misses: an empty PATH, a relative folder, the parent folder, and a name that only begins
  // with the wanted one. Whole entries must be compared, not parts of the text.
  for (const char* path : {"", "/usr/bin:/bin", "relative/.local/bin", "/home/ana/.local",
                           "/home/ana/.local/bin-old"}) {
    const std::string advice = path_advice(bin, path, "zelvo-dev");
    EXPECT_NE(advice.find("/home/ana/.local/bin is not on your PATH, so `zelvo-dev` alone"),
              std::string::npos)
        << path << ": " << advice;
    // One line break in all, so the advice stays a single line of output.
    EXPECT_EQ(std::count(advice.begin(), advice.end(), '\n'), 1) << advice;
  }
}

// The order of --install and --update doesn't matter, but repeating a switch is an error, as is
// --update or --purge without the switch it belongs to. Arguments meant for the application, such
// as --toggle, give run when alone and an error beside --version.
TEST(Switches, ParseTable) {
  using A = Action;
  struct Case {
    std::vector<std::string> args;
    std::optional<Action> action;  // nullopt: a usage error
  } cases[] = {
      {{}, A::run},
      {{"--toggle"}, A::run},
      {{"--automation", "x"}, A::run},
      {{"--install"}, A::install},
      {{"--install", "--update"}, A::update},
      {{"--update", "--install"}, A::update},
      {{"--uninstall"}, A::uninstall},
      {{"--uninstall", "--purge"}, A::purge},
      {{"--version"}, A::version},
      {{"--help"}, A::help},
      {{"-h"}, A::help},
      {{"--update"}, std::nullopt},
      {{"--purge"}, std::nullopt},
      {{"--install", "--uninstall"}, std::nullopt},
      {{"--install", "--install"}, std::nullopt},
      {{"--version", "--toggle"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse(c.args);
    // Joins the arguments for the failure message, since the rows have no names of their own.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    if (c.action)
      EXPECT_EQ(got, *c.action) << shown;
    else
      EXPECT_FALSE(got) << shown;
  }
}

// Runs one sequence of command lines against the same home and the same Switches, so later checks
// depend on earlier ones: the install made here is what the updates, refusals and final uninstall
// find.
TEST_F(TempHome, SwitchesReportAndExit) {
  Switches sw;
  sw.product = {"gg.zelvo.test", "Zelvo", "0.2.3"};
  sw.bundle_type = "local";
  sw.self = options("0.2.3").self;
  std::vector<fs::path> started;
  // Records the path and returns an error text, so handle gets control back and its status can be
  // checked.
  sw.exec = [&](const fs::path& p) {
    started.push_back(p);
    return std::string("test: not started");
  };
  // Holds sw by reference, so changes to it between calls take effect. The two texts are copied
  // out only where the caller asks for them.
  auto run = [&](std::vector<std::string> args, std::string* out_text = nullptr,
                 std::string* err_text = nullptr) {
    std::ostringstream out, err;
    auto status = handle(args, sw, out, err);
    if (out_text) *out_text = out.str();
    if (err_text) *err_text = err.str();
    return status;
  };
  std::string out, err;
  // No value means that handle did nothing with the arguments and the normal start should go on; a
  // number is the exit status.
  EXPECT_EQ(run({"--toggle"}), std::nullopt);
  EXPECT_EQ(run({"--version"}, &out), 0);
  EXPECT_EQ(out, "Zelvo 0.2.3\n");
  EXPECT_EQ(run({"--help"}, &out), 0);
  EXPECT_NE(out.find("--uninstall --purge"), std::string::npos);
  // A usage error ends with 2, apart from the 1 of an install that failed or was refused.
  EXPECT_EQ(run({"--purge"}, nullptr, &err), 2);
  EXPECT_NE(err.find("--purge goes with --uninstall"), std::string::npos);

  sw.path_env = "/usr/bin:/bin";
  EXPECT_EQ(run({"--install"}, &out), 0);
  // Without ~/.local/bin on PATH, one line says so and how to fix it.
  EXPECT_NE(out.find("is not on your PATH"), std::string::npos) << out;
  EXPECT_NE(out.find("echo 'export PATH=\"$HOME/.local/bin:$PATH\"' >> ~/.profile"), std::string::npos)
      << out;
  EXPECT_EQ(launched(), "program 0.2.3");
  EXPECT_TRUE(started.empty());

  // An update starts the link's program afterwards, also when the install failed.
  sw.product.version = "0.3.0";
  sw.self = options("0.3.0").self;
  EXPECT_EQ(run({"--install", "--update"}, nullptr, &err), 1);  // exec stood in for
  // The link is what gets started, not the path inside the versions folder, so the program that
  // runs is whichever one the link points to.
  EXPECT_EQ(started, std::vector<fs::path>{layout_.link});
  EXPECT_EQ(launched(), "program 0.3.0");
  // Used as a folder name, this version would lead out of the versions folder, so the install has
  // to fail.
  sw.product.version = "../x";
  EXPECT_EQ(run({"--install", "--update"}, nullptr, &err), 1);
  EXPECT_NE(err.find("the update failed, the installed version stays"), std::string::npos) << err;
  // The second start shows that a failed update still brings the installed program up again.
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(launched(), "program 0.3.0");

  // A package manager's kinds leave installing, updating and removing to it, and
  // touch nothing of a per-user install beside them.
  struct Refusal {
    const char* kind;
    std::vector<std::string> args;
    const char* says;
  };
  // The link from the update above is still in place, which lets each row show that a refusal
  // leaves it alone. Both kinds refuse with status 1, and each message names the way that does
  // work.
  for (const Refusal& r : {Refusal{"deb", {"--install"}, "apt installs and updates it"},
                           Refusal{"deb", {"--install", "--update"}, "apt installs and updates it"},
                           Refusal{"deb", {"--uninstall"}, "remove it with apt: sudo apt remove zelvo"},
                           Refusal{"deb", {"--uninstall", "--purge"}, "sudo apt remove zelvo"},
                           Refusal{"distro", {"--install"}, "package manager installs and updates it"},
                           Refusal{"distro", {"--uninstall"}, "package manager removes it"},
                           Refusal{"distro", {"--uninstall", "--purge"}, "package manager removes it"}}) {
    sw.bundle_type = r.kind;
    out.clear();
    EXPECT_EQ(run(r.args, &out, &err), 1) << r.kind << ' ' << r.args.back();
    EXPECT_NE(err.find(r.says), std::string::npos) << err;
    EXPECT_EQ(out, "") << "nothing reported as done";
    EXPECT_TRUE(fs::exists(fs::symlink_status(layout_.link))) << r.kind << ' ' << r.args.back();
  }
  // Still two: a refused --install --update starts nothing, unlike an update that was tried and
  // failed.
  EXPECT_EQ(started.size(), 2u);

  sw.bundle_type = "local";
  // The product version is still the bad one set above, which doesn't keep the uninstall from
  // succeeding.
  EXPECT_EQ(run({"--uninstall"}, &out), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(layout_.link)));
}

}  // namespace
}  // namespace zelvo::install
