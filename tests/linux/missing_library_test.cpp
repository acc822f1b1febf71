/*
 * Passes missing_library_text a loader error and the text of an os-release file, then compares the
 * whole message that comes back. A known library on a recognised distribution gives one install
 * command, an unrecognised system gives one command per family, and other errors give an empty
 * result. The comparisons are exact, so a change of wording or package name has to be made here as
 * well.
 */
#include "linux/missing_library.hpp"

#include <gtest/gtest.h>

namespace {

using zelvo::posix::missing_library_text;

constexpr const char* kWebKit =
    "libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or directory";

TEST(MissingLibrary, NamesTheLibraryAndThisDistributionsCommand) {
  struct Case {
    const char* os_release;
    const char* command;
  };
  // Covers quoted and bare values, and derivatives that are placed through ID_LIKE: ID=linuxmint
  // with ID_LIKE="ubuntu debian" must give the apt command.
  for (const Case& c : {
           Case{"ID=debian\nVERSION_ID=\"12\"\n", "sudo apt install libwebkit2gtk-4.1-0"},
           Case{"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", "sudo apt install libwebkit2gtk-4.1-0"},
           Case{"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "sudo apt install libwebkit2gtk-4.1-0"},
           Case{"ID=fedora\n", "sudo dnf install webkit2gtk4.1"},
           Case{"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "sudo dnf install webkit2gtk4.1"},
           Case{"ID=arch\n", "sudo pacman -S webkit2gtk-4.1"},
           Case{"ID=endeavouros\nID_LIKE=arch\n", "sudo pacman -S webkit2gtk-4.1"},
           Case{"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n",
                "sudo zypper install libwebkit2gtk-4_1-0"},
       }) {
    auto text = missing_library_text(kWebKit, c.os_release);
    // The next check dereferences the result, so an empty one has to stop the test here.
    ASSERT_TRUE(text) << c.os_release;
    EXPECT_EQ(*text,
              "Zelvo cannot start: it needs WebKitGTK 4.1 (libwebkit2gtk-4.1.so.0), which is not "
              "installed.\nInstall it with: " +
                  std::string(c.command) + "\n")
        << c.os_release;
  }
}

TEST(MissingLibrary, AnUnknownSystemGetsEveryFamilysCommand) {
  for (const char* os_release : {"", "ID=gentoo\n", "garbage without lines"}) {
    auto text = missing_library_text(
        "libsodium.so.23: cannot open shared object file: No such file or directory", os_release);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "Zelvo cannot start: it needs libsodium (libsodium.so.23), which is not installed.\n"
              "Install it with your distribution's package manager:\n"
              "  Debian and Ubuntu: sudo apt install libsodium23\n"
              "  Fedora: sudo dnf install libsodium\n"
              "  Arch Linux: sudo pacman -S libsodium\n"
              "  openSUSE: sudo zypper install libsodium23\n");
  }
}

// A library name alone is not enough: libsodium.so.23 is recognised in the test above, yet "file
// too short" after it gives no text, because installing the package is not the answer to that
// error.
TEST(MissingLibrary, OtherLoaderErrorsAreLeftToTheLoadersOwnLine) {
  for (const char* error : {"libunknown.so.1: cannot open shared object file: No such file",
                            "/proc/self/fd/3: undefined symbol: zelvo_gui_main",
                            "libsodium.so.23: file too short", ""})
    EXPECT_FALSE(missing_library_text(error, "ID=debian\n")) << error;
}

}  // namespace
