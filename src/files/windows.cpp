// The file operations on Windows (Win32 calls): the atomic write through a temporary
// name replaced with MoveFileExW, a private temporary folder under the user's own
// temporary folder, LockFileEx for the lock, GetModuleFileNameW for the own path.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "files/files.hpp"

namespace zelvo::files {
namespace {

// One line for a Win32 error, in the system's words.
std::string cause(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n) {
    text = fs::path(std::wstring(buf, n)).string();
    ::LocalFree(buf);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

std::string name(const fs::path& p) { return p.string(); }

class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  File(File&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool close() {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    return ::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE h_;
};

bool write_all(HANDLE h, const unsigned char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
    DWORD n = 0;
    if (!::WriteFile(h, data + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

// `fill` writes the contents into the fresh temporary file and answers the Win32
// error of a failure (0 when it worked). The mode has no Windows counterpart beyond
// the user's own folders' rights, which the new file inherits.
template <class Fill>
std::expected<void, std::string> atomically(const fs::path& dest, Fill fill) {
  std::error_code ec;
  if (!dest.parent_path().empty()) {
    fs::create_directories(dest.parent_path(), ec);
    if (ec)
      return std::unexpected("cannot create " + name(dest.parent_path()) + ": " + ec.message());
  }
  fs::path tmp = dest;
  tmp += std::string(kPartSuffix);
  // A stale name goes first, whatever it is; the new one is ours alone.
  if (!::DeleteFileW(tmp.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND &&
      ::GetLastError() != ERROR_PATH_NOT_FOUND)
    return std::unexpected("cannot write " + name(dest) + ": " + cause(::GetLastError()));
  DWORD err = 0;
  {
    File f(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f.ok()) return std::unexpected("cannot write " + name(dest) + ": " + cause(::GetLastError()));
    err = fill(f.get());
    if (err == 0 && !::FlushFileBuffers(f.get())) err = ::GetLastError();
    if (!f.close() && err == 0) err = ::GetLastError();
  }
  if (err == 0 && !::MoveFileExW(tmp.c_str(), dest.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = ::GetLastError();
  if (err != 0) {
    ::DeleteFileW(tmp.c_str());
    return std::unexpected("cannot write " + name(dest) + ": " + cause(err));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_atomic(const fs::path& dest,
                                              std::span<const unsigned char> bytes, Mode) {
  return atomically(dest, [&](HANDLE h) -> DWORD {
    return write_all(h, bytes.data(), bytes.size()) ? 0 : ::GetLastError();
  });
}

std::expected<void, std::string> write_atomic(const fs::path& dest, std::string_view text,
                                              Mode mode) {
  return write_atomic(dest, {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                      mode);
}

std::expected<void, std::string> copy_atomic(const fs::path& from, const fs::path& dest, Mode) {
  File in(::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.ok()) return std::unexpected("cannot read " + name(from) + ": " + cause(::GetLastError()));
  std::string read_error;
  auto copied = atomically(dest, [&](HANDLE out) -> DWORD {
    static thread_local unsigned char buf[1 << 16];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(in.get(), buf, sizeof buf, &n, nullptr)) {
        const DWORD e = ::GetLastError();
        read_error = "cannot read " + name(from) + ": " + cause(e);
        return e ? e : ERROR_READ_FAULT;
      }
      if (n == 0) return 0;
      if (!write_all(out, buf, n)) return ::GetLastError();
    }
  });
  if (!copied && !read_error.empty()) return std::unexpected(read_error);
  return copied;
}

// ---- descriptors for piecewise reading and writing ----

int open_for_reading(const fs::path& file) {
  return ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int create_private(const fs::path& file) {
  return ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

// ---- TempDir ----

std::expected<std::unique_ptr<TempDir>, std::string> TempDir::create(std::string_view prefix) {
  std::error_code ec;
  // The user's own temporary folder (GetTempPathW), which others cannot enter.
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("could not create a temporary folder: " + ec.message());
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 10; ++i) suffix += kChars[rd() % (sizeof kChars - 1)];
    const fs::path dir = base / (std::string(prefix) + suffix);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) {
      // Held open while the owner lives (sharing everything, so the owner can still
      // remove it), which keeps another run's sweep from taking it for a stale one.
      HANDLE hold = ::CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (hold == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        ::RemoveDirectoryW(dir.c_str());
        return std::unexpected("could not hold the temporary folder " + name(dir) + ": " +
                               cause(why));
      }
      return std::make_unique<TempDir>(Key{}, dir, reinterpret_cast<std::intptr_t>(hold));
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      return std::unexpected("could not create a temporary folder: " + cause(::GetLastError()));
  }
  return std::unexpected(std::string("could not create a temporary folder: no free name"));
}

// The user's own temporary folder is not shared with other users on Windows; only real
// folders (not links or junctions) that no live owner holds are removed.
void TempDir::remove_stale(std::string_view prefix) {
  if (prefix.empty()) return;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
  for (fs::directory_iterator e(base, ec), end; !ec && e != end; e.increment(ec)) {
    if (!e->path().filename().string().starts_with(prefix)) continue;
    const DWORD attrs = ::GetFileAttributesW(e->path().c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    // Opening it with no sharing fails while a live owner holds it: only then is it stale.
    HANDLE probe = ::CreateFileW(e->path().c_str(), FILE_LIST_DIRECTORY, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) continue;
    ::CloseHandle(probe);
    std::error_code rm;
    fs::remove_all(e->path(), rm);
  }
}

TempDir::~TempDir() {
  if (!keep_) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  if (hold_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(hold_));
}

// ---- Lock ----

struct Lock::Held {
  File file;
};

Lock::Lock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
Lock::Lock(Lock&&) noexcept = default;
Lock& Lock::operator=(Lock&&) noexcept = default;
Lock::~Lock() = default;

namespace {

std::expected<File, std::string> open_lock_file(const fs::path& file, DWORD disposition) {
  File f(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.ok()) return std::unexpected("cannot open " + name(file) + ": " + cause(::GetLastError()));
  return f;
}

// The whole file's range, as one lock.
bool lock(HANDLE h, DWORD flags) {
  OVERLAPPED o{};
  return ::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &o);
}

}  // namespace

std::expected<Lock, std::string> Lock::take(const fs::path& file) {
  auto f = open_lock_file(file, OPEN_ALWAYS);
  if (!f) return std::unexpected(f.error());
  if (!lock(f->get(), LOCKFILE_EXCLUSIVE_LOCK))
    return std::unexpected("cannot lock " + name(file) + ": " + cause(::GetLastError()));
  return Lock(std::make_unique<Held>(Held{std::move(*f)}));
}

std::expected<std::optional<Lock>, std::string> Lock::try_take(const fs::path& file) {
  auto f = open_lock_file(file, OPEN_ALWAYS);
  if (!f) return std::unexpected(f.error());
  if (!lock(f->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return std::optional<Lock>();
    return std::unexpected("cannot lock " + name(file) + ": " + cause(::GetLastError()));
  }
  return std::optional<Lock>(Lock(std::make_unique<Held>(Held{std::move(*f)})));
}

bool Lock::held_elsewhere(const fs::path& file) {
  auto f = open_lock_file(file, OPEN_EXISTING);
  if (!f) return false;
  // Closing releases it again when we took it.
  return !lock(f->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY) &&
         ::GetLastError() == ERROR_LOCK_VIOLATION;
}

// ---- a writable folder ----

std::expected<void, std::string> prepare_folder(const fs::path& dir) {
  if (!dir.is_absolute()) return std::unexpected(name(dir) + ": not an absolute path");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + name(dir) + ": " + ec.message());
  if (!fs::is_directory(dir, ec)) return std::unexpected("cannot use " + name(dir) + ": not a folder");
  // A probe file shows a read-only volume, missing rights or a full disk.
  const fs::path probe = dir / ".write-probe";
  File f(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!f.ok()) return std::unexpected("cannot write in " + name(dir) + ": " + cause(::GetLastError()));
  const unsigned char bytes[4096] = {};
  DWORD err = 0;
  if (!write_all(f.get(), bytes, sizeof bytes) || !::FlushFileBuffers(f.get())) err = ::GetLastError();
  f.close();
  if (err) return std::unexpected("cannot write in " + name(dir) + ": " + cause(err));
  return {};
}

// ---- the own executable ----

fs::path own_executable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace zelvo::files
