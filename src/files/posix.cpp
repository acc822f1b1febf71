// The file operations on Linux (POSIX calls, /proc).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "files/files.hpp"
#include "handles/handles.hpp"
#include "text/text.hpp"

namespace zelvo::files {
namespace {

using handles::Fd;

mode_t bits(Mode mode) {
  switch (mode) {
    case Mode::owner_only:
      return 0600;
    case Mode::readable:
      return 0644;
    case Mode::executable:
      return 0755;
  }
  return 0600;
}

std::string cause(int err) { return text::errno_text(err); }

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The shared steps: `fill` writes the contents into the fresh temporary file and
// answers the errno of a failure (0 when it worked).
template <class Fill>
std::expected<void, std::string> atomically(const fs::path& dest, Mode mode, Fill fill) {
  std::error_code ec;
  if (!dest.parent_path().empty()) {
    fs::create_directories(dest.parent_path(), ec);
    if (ec)
      return std::unexpected("cannot create " + dest.parent_path().string() + ": " + ec.message());
  }
  const fs::path tmp = dest.string() + std::string(kPartSuffix);
  // A stale name goes first, whatever it is; the new one is ours alone.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot write " + dest.string() + ": " + cause(errno));
  int err = 0;
  {
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f) return std::unexpected("cannot write " + dest.string() + ": " + cause(errno));
    err = fill(f.get());
    // fchmod: the umask does not decide the mode.
    if (err == 0 && (::fchmod(f.get(), bits(mode)) != 0 || ::fsync(f.get()) != 0)) err = errno;
    if (!f.close() && err == 0) err = errno;
  }
  if (err == 0 && ::rename(tmp.c_str(), dest.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("cannot write " + dest.string() + ": " + cause(err));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_atomic(const fs::path& dest,
                                              std::span<const unsigned char> bytes, Mode mode) {
  return atomically(dest, mode,
                    [&](int fd) { return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno; });
}

std::expected<void, std::string> write_atomic(const fs::path& dest, std::string_view text,
                                              Mode mode) {
  return write_atomic(dest, {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                      mode);
}

std::expected<void, std::string> copy_atomic(const fs::path& from, const fs::path& dest,
                                             Mode mode) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected("cannot read " + from.string() + ": " + cause(errno));
  std::string read_error;
  auto copied = atomically(dest, mode, [&](int out) {
    unsigned char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read_error = "cannot read " + from.string() + ": " + cause(errno);
        return errno ? errno : EIO;
      }
      if (n == 0) return 0;
      if (!write_all(out, buf, static_cast<std::size_t>(n))) return errno;
    }
  });
  if (!copied && !read_error.empty()) return std::unexpected(read_error);
  return copied;
}

// ---- descriptors for piecewise reading and writing ----

int open_for_reading(const fs::path& file) { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }

int create_private(const fs::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// ---- TempDir ----

namespace {

fs::path temp_base() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // A relative TMPDIR would put the folder wherever the program happens to run.
  if (ec || base.is_relative()) base = "/tmp";
  return base;
}

}  // namespace

void TempDir::remove_stale(std::string_view prefix) {
  if (prefix.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator e(temp_base(), ec), end; !ec && e != end; e.increment(ec)) {
    if (!e->path().filename().string().starts_with(prefix)) continue;
    // Only a real folder of this user's (the temporary folder is shared) that no live
    // owner holds.
    Fd dir(::open(e->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::getuid() ||
        ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    std::error_code rm;
    fs::remove_all(e->path(), rm);
  }
}

std::expected<std::unique_ptr<TempDir>, std::string> TempDir::create(std::string_view prefix) {
  fs::path base = temp_base();
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected("could not create a temporary folder: " + cause(errno));
  Fd lock(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Shared: whoever the owner hands the folder to can hold it too (a started installer).
  if (!lock || ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0) {
    const std::string why = cause(errno);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return std::unexpected("could not hold the temporary folder " + tmpl + ": " + why);
  }
  return std::make_unique<TempDir>(Key{}, tmpl, lock.release());
}

TempDir::~TempDir() {
  // Removed while still held, so no other run removes it meanwhile.
  if (!keep_) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  if (hold_ >= 0) ::close(static_cast<int>(hold_));
}

// ---- Lock ----

struct Lock::Held {
  Fd fd;
};

Lock::Lock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
Lock::Lock(Lock&&) noexcept = default;
Lock& Lock::operator=(Lock&&) noexcept = default;
Lock::~Lock() = default;

namespace {

std::expected<Fd, std::string> open_lock_file(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected("cannot open " + file.string() + ": " + cause(errno));
  return fd;
}

}  // namespace

std::expected<Lock, std::string> Lock::take(const fs::path& file) {
  auto fd = open_lock_file(file);
  if (!fd) return std::unexpected(fd.error());
  while (::flock(fd->get(), LOCK_EX) != 0)
    if (errno != EINTR)
      return std::unexpected("cannot lock " + file.string() + ": " + cause(errno));
  return Lock(std::make_unique<Held>(Held{std::move(*fd)}));
}

std::expected<std::optional<Lock>, std::string> Lock::try_take(const fs::path& file) {
  auto fd = open_lock_file(file);
  if (!fd) return std::unexpected(fd.error());
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<Lock>();
    return std::unexpected("cannot lock " + file.string() + ": " + cause(errno));
  }
  return std::optional<Lock>(Lock(std::make_unique<Held>(Held{std::move(*fd)})));
}

bool Lock::held_elsewhere(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  // Closing releases it again when we took it.
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// ---- a writable folder ----

std::expected<void, std::string> prepare_folder(const fs::path& path) {
  const std::string dir = path.string();
  auto because = [](const std::string& what, int err) {
    return std::unexpected(what + ": " + cause(err));
  };
  if (dir.empty() || dir.front() != '/') return std::unexpected(dir + ": not an absolute path");
  // One component at a time, so the error is the one mkdir gave for the folder that
  // could not be made (a later one would mislead).
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return because("cannot create " + part, errno);
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return because("cannot read " + dir, errno);
  if (!S_ISDIR(st.st_mode)) return because("cannot use " + dir, ENOTDIR);

  // A probe file shows a read-only mount, missing rights or a full disk.
  const std::string probe = dir + "/.write-probe";
  Fd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return because("cannot write in " + dir, errno);
  const char bytes[4096] = {};
  int err = 0;
  if (::write(fd.get(), bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
    err = errno ? errno : ENOSPC;
  else if (::fsync(fd.get()) != 0)
    err = errno;
  if (!fd.close() && err == 0) err = errno;
  ::unlink(probe.c_str());
  if (err != 0) return because("cannot write in " + dir, err);
  return {};
}

// ---- the own executable ----

fs::path own_executable() {
  std::error_code ec;
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  constexpr std::string_view kDeleted = " (deleted)";
  if (self.ends_with(kDeleted)) self.resize(self.size() - kDeleted.size());
  return self;
}

}  // namespace zelvo::files
