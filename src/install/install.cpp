#include "install/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "files/files.hpp"
#include "text/text.hpp"

namespace zelvo::install {
namespace {

constexpr std::string_view kProgram = "zelvo";
constexpr std::string_view kPart = files::kPartSuffix;

// Serialises installs and uninstalls of one user: a second one waits.
std::expected<files::Lock, std::string> take_install_lock(const Layout& l) {
  std::error_code ec;
  fs::create_directories(l.data, ec);
  if (ec) return std::unexpected("cannot create " + l.data.string() + ": " + ec.message());
  fs::permissions(l.data, fs::perms::owner_all, fs::perm_options::replace, ec);
  return files::Lock::take(l.data / "install.lock");
}

// What the installer makes inside the versions folder: real folders holding a regular
// file `zelvo` (or its half-written `zelvo.part`). Anything else there is not ours:
// a link is never followed, a user's own file never removed.
bool real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Removes what the installer made in one version's folder, and the folder once empty.
void remove_version(const fs::path& dir) {
  if (!real_folder(dir)) return;
  std::error_code ec;
  for (const std::string& name :
       {std::string(kProgram), std::string(kProgram) + std::string(kPart)})
    if (regular_file(dir / name)) fs::remove(dir / name, ec);
  if (fs::is_empty(dir, ec)) fs::remove(dir, ec);
}

// A versions folder that is a link would have the sweep and the prune work in the
// folder it points at (a user's documents).
std::expected<void, std::string> check_versions_folder(const Layout& l) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(l.versions, ec)))
    return std::unexpected(l.versions.string() +
                           " is a symbolic link; Zelvo keeps its versions in a folder of its "
                           "own and does not follow it: move the link away and try again");
  return {};
}

// Leftovers of an interrupted run: half-written files and link candidates.
void sweep(const Layout& l, std::string_view app_id) {
  std::error_code ec;
  for (fs::directory_iterator v(l.versions, ec), end; !ec && v != end; v.increment(ec)) {
    if (!real_folder(v->path())) continue;
    const fs::path part = v->path() / (std::string(kProgram) + std::string(kPart));
    std::error_code rm;
    if (regular_file(part)) fs::remove(part, rm);
    if (fs::is_empty(v->path(), rm)) fs::remove(v->path(), rm);
  }
  ec.clear();
  for (fs::directory_iterator e(l.link.parent_path(), ec), end; !ec && e != end; e.increment(ec))
    if (e->path().filename().string().starts_with(l.link.filename().string() + ".new-"))
      fs::remove(e->path(), ec);
  // The desktop entry's and the icons' temporary names, of every size ever written.
  const std::string ours = std::string(app_id) + ".";
  const auto leftover = [&](const fs::path& p) {
    const std::string name = p.filename().string();
    return name.starts_with(ours) && name.ends_with(kPart);
  };
  ec.clear();
  for (fs::directory_iterator e(l.applications, ec), end; !ec && e != end; e.increment(ec))
    if (leftover(e->path())) fs::remove(e->path(), ec);
  ec.clear();
  for (fs::directory_iterator size(l.icons, ec), end; !ec && size != end; size.increment(ec)) {
    if (!real_folder(size->path()) || !real_folder(size->path() / "apps")) continue;
    std::error_code inner;
    for (fs::directory_iterator e(size->path() / "apps", inner), stop; !inner && e != stop;
         e.increment(inner))
      if (leftover(e->path())) fs::remove(e->path(), inner);
  }
}

// The link on PATH, replaced by a rename so that a launch sees the old or the new one.
std::expected<void, std::string> swap_link(const Layout& l, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(l.link.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + l.link.parent_path().string() + ": " + ec.message());
  // A file, or a link to anything but our versions folder, is another program's.
  auto st = fs::symlink_status(l.link, ec);
  if (fs::exists(st) && (!fs::is_symlink(st) || !linked_version(l)))
    return std::unexpected(l.link.string() +
                           " exists and is not a link made by Zelvo; move it away and try again");
  const fs::path tmp = l.link.string() + ".new-" + std::to_string(::getpid());
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  if (ec) return std::unexpected("cannot create the link " + tmp.string() + ": " + ec.message());
  if (fs::rename(tmp, l.link, ec); ec) {
    std::string why = ec.message();
    fs::remove(tmp, ec);
    return std::unexpected("cannot replace " + l.link.string() + ": " + why);
  }
  return {};
}

fs::path icon_path(const Layout& l, std::string_view app_id, const Icon& icon) {
  return l.icons / icon.size / "apps" / (std::string(app_id) + "." + icon.ext);
}

fs::path entry_path(const Layout& l, std::string_view app_id) {
  return l.applications / (std::string(app_id) + ".desktop");
}

void refresh_caches(const Options& o) {
  if (!o.run_tool) return;
  o.run_tool({"update-desktop-database", "-q", o.layout.applications.string()});
  std::error_code ec;
  if (fs::exists(o.layout.icons, ec))
    o.run_tool({"gtk-update-icon-cache", "-q", "-t", "-f", o.layout.icons.string()});
}

std::expected<void, std::string> step(const Options& o, std::string_view name) {
  if (o.before_step) return o.before_step(name);
  return {};
}

bool inside(const fs::path& p, const fs::path& dir) {
  auto rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

}  // namespace

std::expected<fs::path, std::string> stage(const Layout& layout, std::string_view version,
                                           const fs::path& from) {
  if (version.empty() || version.find('/') != std::string_view::npos || version == "." ||
      version == "..")
    return std::unexpected("not a version: " + std::string(version));
  const fs::path dest = program_path(layout, version);
  std::error_code ec;
  if (fs::equivalent(from, dest, ec)) return dest;  // already in place (an update)
  const auto size = fs::file_size(from, ec);
  if (ec) return std::unexpected("cannot read " + from.string() + ": " + ec.message());
  if (size == 0) return std::unexpected(from.string() + " is empty");
  if (auto w = files::copy_atomic(from, dest, files::Mode::executable); !w)
    return std::unexpected(w.error());
  return dest;
}

std::optional<std::string> linked_version(const Layout& layout) {
  std::error_code ec;
  fs::path target = fs::read_symlink(layout.link, ec);
  if (ec) return std::nullopt;
  if (target.is_relative()) target = layout.link.parent_path() / target;
  if (!inside(target, layout.versions) || target.filename() != kProgram) return std::nullopt;
  auto rel = target.lexically_normal().lexically_relative(layout.versions.lexically_normal());
  if (std::distance(rel.begin(), rel.end()) != 2) return std::nullopt;
  return rel.begin()->string();
}

std::string desktop_entry(std::string_view app_id, const fs::path& exec) {
  // The Exec key's rules: an argument with other characters goes in double quotes,
  // inside which ", `, $ and \ take a backslash; the file format then doubles every
  // backslash, and a literal % is written %%.
  const std::string path = exec.string();
  bool plain = true;
  for (char c : path)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+", c))) plain = false;
  std::string value = plain ? "" : "\"";
  for (char c : path) {
    if (c == '%') {
      value += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') value += "\\\\";  // two in the file
    if (c == '\\') {
      value += "\\\\\\\\";  // four in the file
      continue;
    }
    value += c;
  }
  if (!plain) value += '"';
  std::string text(builtin_desktop_template());
  auto put = [&text](std::string_view key, const std::string& with) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + with.size()))
      text.replace(at, key.size(), with);
  };
  put("@APP_ID@", std::string(app_id));
  put("@EXEC@", value);
  return text;
}

std::expected<Installed, std::string> install(const Options& o) {
  const Layout& l = o.layout;
  auto lock = take_install_lock(l);
  if (!lock) return std::unexpected(lock.error());
  if (auto ok = check_versions_folder(l); !ok) return std::unexpected(ok.error());
  sweep(l, o.product.app_id);
  // A program placed in the versions folder (by the updater) must be the version it was
  // placed as: an older signed program saved under a newer name would go back in time.
  const auto rel = o.self.lexically_normal().lexically_relative(l.versions.lexically_normal());
  if (std::distance(rel.begin(), rel.end()) == 2 && *rel.begin() != ".." &&
      rel.filename() == kProgram && rel.begin()->string() != o.product.version) {
    const std::string asked = rel.begin()->string();
    remove_version(l.versions / asked);
    return std::unexpected("this program is version " + o.product.version + ", not the version " +
                           asked + " it was installed as; nothing changed");
  }

  const auto before = linked_version(l);
  if (auto s = step(o, "stage"); !s) return std::unexpected(s.error());
  auto program = stage(l, o.product.version, o.self);
  if (!program) return std::unexpected(program.error());

  if (auto s = step(o, "link"); !s) return std::unexpected(s.error());
  if (auto r = swap_link(l, *program); !r) return std::unexpected(r.error());

  if (auto s = step(o, "desktop"); !s) return std::unexpected(s.error());
  for (const Icon& icon : builtin_icons())
    if (auto r = files::write_atomic(icon_path(l, o.product.app_id, icon), icon.bytes,
                                     files::Mode::readable);
        !r)
      return std::unexpected(r.error());
  const std::string entry = desktop_entry(o.product.app_id, l.link);
  if (auto r = files::write_atomic(entry_path(l, o.product.app_id), entry, files::Mode::readable);
      !r)
    return std::unexpected(r.error());

  // One step back: the version the link pointed at before, or on a reinstall of the
  // same version the one kept last time.
  if (auto s = step(o, "prune"); !s) return std::unexpected(s.error());
  Installed done{*program, std::nullopt};
  if (before && *before != o.product.version) done.previous = before;
  std::error_code ec;
  if (!done.previous) {
    fs::file_time_type newest{};
    for (fs::directory_iterator v(l.versions, ec), end; !ec && v != end; v.increment(ec)) {
      const std::string name = v->path().filename().string();
      if (name == o.product.version || !real_folder(v->path()) ||
          !regular_file(v->path() / kProgram))
        continue;
      auto t = fs::last_write_time(v->path() / kProgram, ec);
      if (!ec && (!done.previous || t > newest)) done.previous = name, newest = t;
    }
  }
  ec.clear();
  std::vector<fs::path> old;
  for (fs::directory_iterator v(l.versions, ec), end; !ec && v != end; v.increment(ec)) {
    const std::string name = v->path().filename().string();
    if (name != o.product.version && (!done.previous || name != *done.previous))
      old.push_back(v->path());
  }
  for (const auto& p : old) remove_version(p);
  refresh_caches(o);
  return done;
}

std::expected<void, std::string> uninstall(
    const Options& o, bool purge,
    const std::function<std::expected<void, std::string>()>& clear_keyring) {
  const Layout& l = o.layout;
  std::vector<std::string> failures;
  auto note = [&failures](const fs::path& p, const std::error_code& ec) {
    if (ec) failures.push_back("cannot remove " + p.string() + ": " + ec.message());
  };
  {
    auto lock = take_install_lock(l);
    if (!lock) return std::unexpected(lock.error());
    std::error_code ec;
    // The link only when it is ours: another program of that name stays.
    if (linked_version(l)) {
      fs::remove(l.link, ec);
      note(l.link, ec);
    }
    fs::remove_all(l.versions, ec);
    note(l.versions, ec);
    fs::remove(entry_path(l, o.product.app_id), ec);
    note(entry_path(l, o.product.app_id), ec);
    for (const Icon& icon : builtin_icons()) {
      fs::remove(icon_path(l, o.product.app_id, icon), ec);
      note(icon_path(l, o.product.app_id, icon), ec);
    }
    if (purge) fs::remove(l.data / "install.lock", ec);
  }
  refresh_caches(o);
  if (purge) {
    std::error_code ec;
    for (const auto& dir : {l.data, l.cache}) {
      fs::remove_all(dir, ec);
      note(dir, ec);
    }
    // Said apart from the files: they went whatever the keyring answers.
    if (clear_keyring)
      if (auto r = clear_keyring(); !r) {
        const std::string files_part =
            failures.empty() ? "the program and its data were removed, but " : "";
        failures.push_back(files_part +
                           "the sign-in in the keyring could not be removed: " + r.error());
      }
  }
  if (failures.empty()) return {};
  std::string all;
  for (const auto& f : failures) all += (all.empty() ? "" : "; ") + f;
  return std::unexpected(all);
}

}  // namespace zelvo::install
