#include "install/install.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "handles/handles.hpp"

namespace zelvo::install {
namespace {

using handles::Fd;

constexpr std::string_view kProgram = "zelvo";
constexpr std::string_view kPart = ".part";

std::string errno_text() { return std::strerror(errno); }

std::expected<fs::path, std::string> home() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return fs::path(pw->pw_dir);
  return std::unexpected(std::string("cannot find the home folder: HOME is not set"));
}

fs::path xdg(const char* var, const fs::path& home, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return fs::path(v);
  return home / fallback;
}

// Writes `bytes` to `dest` through dest + ".part": synced, with `mode`, then renamed.
std::expected<void, std::string> write_file(const fs::path& dest,
                                            std::span<const unsigned char> bytes, mode_t mode) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + dest.parent_path().string() + ": " + ec.message());
  const fs::path tmp = dest.string() + std::string(kPart);
  std::string why;
  {
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!f) return std::unexpected("cannot write " + tmp.string() + ": " + errno_text());
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        why = errno_text();
        break;
      }
      done += std::size_t(n);
    }
    if (why.empty() && (::fchmod(f.get(), mode) != 0 || ::fsync(f.get()) != 0)) why = errno_text();
  }
  if (why.empty() && ::rename(tmp.c_str(), dest.c_str()) != 0) why = errno_text();
  if (!why.empty()) {
    fs::remove(tmp, ec);
    return std::unexpected("cannot write " + dest.string() + ": " + why);
  }
  return {};
}

std::expected<std::vector<unsigned char>, std::string> read_file(const fs::path& p) {
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return std::unexpected("cannot read " + p.string() + ": " + errno_text());
  std::vector<unsigned char> out;
  unsigned char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot read " + p.string() + ": " + errno_text());
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Serialises installs and uninstalls of one user: a second one waits.
class InstallLock {
 public:
  static std::expected<InstallLock, std::string> take(const Layout& l) {
    std::error_code ec;
    fs::create_directories(l.data, ec);
    if (ec) return std::unexpected("cannot create " + l.data.string() + ": " + ec.message());
    ::chmod(l.data.c_str(), 0700);
    const fs::path p = l.data / "install.lock";
    Fd fd(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected("cannot open " + p.string() + ": " + errno_text());
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return std::unexpected("cannot lock " + p.string() + ": " + errno_text());
    return InstallLock(std::move(fd));
  }

 private:
  explicit InstallLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;  // the lock goes with it
};

// Leftovers of an interrupted run: half-written files and link candidates.
void sweep(const Layout& l) {
  std::error_code ec;
  for (fs::directory_iterator v(l.versions, ec), end; !ec && v != end; v.increment(ec)) {
    fs::remove(v->path() / (std::string(kProgram) + std::string(kPart)), ec);
    if (fs::is_empty(v->path(), ec)) fs::remove(v->path(), ec);
  }
  ec.clear();
  for (fs::directory_iterator e(l.link.parent_path(), ec), end; !ec && e != end; e.increment(ec))
    if (e->path().filename().string().starts_with(l.link.filename().string() + ".new-"))
      fs::remove(e->path(), ec);
}

// The link on PATH, replaced by a rename so that a launch sees the old or the new one.
std::expected<void, std::string> swap_link(const Layout& l, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(l.link.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + l.link.parent_path().string() + ": " + ec.message());
  auto st = fs::symlink_status(l.link, ec);
  if (fs::exists(st) && !fs::is_symlink(st))
    return std::unexpected(l.link.string() +
                           " exists and is not a link made by Zelvo; move it away and try again");
  const fs::path tmp = l.link.string() + ".new-" + std::to_string(::getpid());
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  if (ec) return std::unexpected("cannot create the link " + tmp.string() + ": " + ec.message());
  if (::rename(tmp.c_str(), l.link.c_str()) != 0) {
    std::string why = errno_text();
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

std::string command_name(std::string_view app_id) {
  return app_id.ends_with(".dev") ? std::string(kProgram) + "-dev" : std::string(kProgram);
}

std::string menu_name(std::string_view app_id) {
  return app_id.ends_with(".dev") ? "Zelvo (development)" : "Zelvo";
}

std::expected<Layout, std::string> user_layout(std::string_view app_id) {
  auto h = home();
  if (!h) return std::unexpected(h.error());
  const fs::path data_home = xdg("XDG_DATA_HOME", *h, ".local/share");
  const fs::path cache_home = xdg("XDG_CACHE_HOME", *h, ".cache");
  Layout l;
  l.data = data_home / app_id;
  l.versions = l.data / "versions";
  l.link = *h / ".local" / "bin" / kProgram;
  l.applications = data_home / "applications";
  l.icons = data_home / "icons" / "hicolor";
  l.cache = cache_home / app_id;
  return l;
}

fs::path program_path(const Layout& layout, std::string_view version) {
  return layout.versions / version / kProgram;
}

std::expected<fs::path, std::string> stage(const Layout& layout, std::string_view version,
                                           const fs::path& from) {
  if (version.empty() || version.find('/') != std::string_view::npos || version == "." ||
      version == "..")
    return std::unexpected("not a version: " + std::string(version));
  const fs::path dest = program_path(layout, version);
  std::error_code ec;
  if (fs::equivalent(from, dest, ec)) return dest;  // already in place (an update)
  auto bytes = read_file(from);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::unexpected(from.string() + " is empty");
  if (auto w = write_file(dest, *bytes, 0755); !w) return std::unexpected(w.error());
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
  put("@NAME@", menu_name(app_id));
  put("@EXEC@", value);
  return text;
}

std::expected<Installed, std::string> install(const Options& o) {
  const Layout& l = o.layout;
  auto lock = InstallLock::take(l);
  if (!lock) return std::unexpected(lock.error());
  sweep(l);

  const auto before = linked_version(l);
  if (auto s = step(o, "stage"); !s) return std::unexpected(s.error());
  auto program = stage(l, o.product.version, o.self);
  if (!program) return std::unexpected(program.error());

  if (auto s = step(o, "link"); !s) return std::unexpected(s.error());
  if (auto r = swap_link(l, *program); !r) return std::unexpected(r.error());

  if (auto s = step(o, "desktop"); !s) return std::unexpected(s.error());
  for (const Icon& icon : builtin_icons())
    if (auto r = write_file(icon_path(l, o.product.app_id, icon), icon.bytes, 0644); !r)
      return std::unexpected(r.error());
  const std::string entry = desktop_entry(o.product.app_id, l.link);
  if (auto r =
          write_file(entry_path(l, o.product.app_id),
                     {reinterpret_cast<const unsigned char*>(entry.data()), entry.size()}, 0644);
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
      if (name == o.product.version || !fs::exists(v->path() / kProgram)) continue;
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
  for (const auto& p : old) fs::remove_all(p, ec);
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
    auto lock = InstallLock::take(l);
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
    if (clear_keyring)
      if (auto r = clear_keyring(); !r)
        failures.push_back("the keyring item could not be removed: " + r.error());
  }
  if (failures.empty()) return {};
  std::string all;
  for (const auto& f : failures) all += (all.empty() ? "" : "; ") + f;
  return std::unexpected(all);
}

fs::path self_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace zelvo::install
