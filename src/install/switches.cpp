/*
 * Carries out the switches that need no window. handle() parses the arguments, answers --version
 * and --help at once, and otherwise installs, updates or uninstalls in the per-user folders. Its
 * result is the exit status (0 done, 1 failed, 2 misused), or nullopt when the host is to run. The
 * keyring, the tool runner and the program start come in through Switches, and text goes to the
 * two streams passed in.
 */
#include <algorithm>
#include <ostream>

#include "install/install.hpp"

extern "C" const char zelvo_bundle_type[];

namespace zelvo::install {

std::string_view bundle_type() { return zelvo_bundle_type; }

std::string help_text() {
  return "Usage: zelvo [--toggle]\n"
         "       zelvo --install [--update]\n"
         "       zelvo --uninstall [--purge]\n"
         "       zelvo --version | --help\n"
         "\n"
         "Without an option, starts Zelvo, or brings the running window forward.\n"
         "\n"
         "  --toggle              show or hide the running window (for a keyboard shortcut)\n"
         "  --install             install this file for the current user: ~/.local/bin/zelvo,\n"
         "                        the application menu entry and its icons\n"
         "  --install --update    the same, keeping the previous version, then start Zelvo\n"
         "  --uninstall           remove the per-user install; the sign-in and the web view's\n"
         "                        data stay\n"
         "  --uninstall --purge   also remove the sign-in from the keyring and the web view's\n"
         "                        data and cache\n"
         "  --version             print the version\n"
         "  --help                print this help\n";
}

std::optional<int> handle(std::span<const std::string> args, const Switches& sw, std::ostream& out,
                          std::ostream& err) {
  auto action = parse(args);
  if (!action) {
    err << "zelvo: " << action.error() << "\nTry 'zelvo --help'.\n";
    return 2;
  }
  // Only the actions that change an installation get past this switch, so --version and --help
  // work even where no install folders can be found.
  switch (*action) {
    case Action::run:
      return std::nullopt;
    case Action::version:
      out << sw.product.name << ' ' << sw.product.version << '\n';
      return 0;
    case Action::help:
      out << help_text();
      return 0;
    default:
      break;
  }
  // Uninstall and purge are not refused here, so the packaged program can still remove a per-user
  // install.
  if (sw.bundle_type == "deb" && (*action == Action::install || *action == Action::update)) {
    err << "zelvo: this program comes from the Debian package; apt installs and updates it\n";
    return 1;
  }
  auto layout = folders::install_layout(sw.product.app_id);
  if (!layout) {
    err << "zelvo: " << layout.error() << '\n';
    return 1;
  }
  Options o{sw.product, *layout, sw.self, sw.run_tool, nullptr};

  if (*action == Action::uninstall || *action == Action::purge) {
    const bool purge = *action == Action::purge;
    // False only for a purge whose presence check answers no; uninstall() then gets nullptr in
    // place of clear_keyring. Without a check a keyring is assumed. A plain uninstall gives true
    // as well, so read this together with purge, as the messages below do.
    const bool keyring = !purge || !sw.keyring_present || sw.keyring_present();
    if (auto r = uninstall(o, purge, keyring ? sw.clear_keyring : nullptr); !r) {
      err << "zelvo: " << r.error() << '\n';
      return 1;
    }
    if (purge && keyring)
      out << sw.product.name
          << " and its data were removed: the program, its menu entry and icons, the web "
             "view's data and cache, and the sign-in in the keyring\n";
    else if (purge)
      out << sw.product.name
          << " and its data were removed: the program, its menu entry and icons, the web "
             "view's data and cache; no keyring runs here, so no sign-in was kept in one\n";
    else
      out << sw.product.name << " was removed; the sign-in and the web view's data stay in "
          << layout->data.string() << " (--uninstall --purge removes them)\n";
    return 0;
  }

  auto done = install(o);
  // A plain install reports and ends here, on success or failure; an update goes on to start a
  // program in both cases.
  if (*action == Action::install) {
    if (!done) {
      err << "zelvo: the install failed: " << done.error() << '\n';
      return 1;
    }
    out << sw.product.name << ' ' << sw.product.version
        << " is installed: " << layout->link.string() << '\n';
    return 0;
  }
  // An update ends by starting the installed program: the new version, or after a
  // failure the one the link still points at, so the user is never left without one.
  if (!done)
    err << "zelvo: the update failed, the installed version stays: " << done.error() << '\n';
  // With an error code exists() does not throw; a failed lookup counts as no link, and the running
  // file is started instead.
  std::error_code ec;
  const fs::path program = fs::exists(layout->link, ec) ? layout->link : sw.self;
  // A return from exec counts as a failure whatever the string says: it is printed as the reason
  // and the status is 1, even when the update itself went well.
  const std::string why = sw.exec ? sw.exec(program) : std::string("no way to start a program");
  err << "zelvo: cannot start " << program.string() << ": " << why << '\n';
  return 1;
}

}  // namespace zelvo::install
