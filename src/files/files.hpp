// The file operations the host needs from the system, behind one header that names no
// system type: the atomic write, a private temporary folder, an exclusive lock, a
// writable folder made ready, and the running program's own path. posix.cpp implements it on Linux;
// another system brings its own implementation of the same header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvo::files {

namespace fs = std::filesystem;

// Who may read a written file.
enum class Mode {
  owner_only,  // 0600: cookies, the user's own records
  readable,    // 0644: desktop entries, icons
  executable,  // 0755: a program
};

// The suffix of the temporary name the atomic write uses beside its destination; a
// sweep after an interrupted run removes such names.
inline constexpr std::string_view kPartSuffix = ".part";

// Writes `bytes` to `dest` through dest + kPartSuffix: the temporary name is created
// afresh (a leftover or planted name there, link or not, is removed first and never
// followed), written, given `mode`, synced, and renamed over `dest`, so a reader sees
// the old file or the new one, whole. Missing parent folders are created. On failure
// nothing is left behind and the text names the file and the system's cause.
std::expected<void, std::string> write_atomic(const fs::path& dest,
                                              std::span<const unsigned char> bytes, Mode mode);
std::expected<void, std::string> write_atomic(const fs::path& dest, std::string_view text,
                                              Mode mode);
// The same with the contents of the file `from`, streamed.
std::expected<void, std::string> copy_atomic(const fs::path& from, const fs::path& dest, Mode mode);

// Descriptors for callers that read or write a file in pieces (the relay's cookie file,
// a download): not inherited by programs started later, binary on every system. -1
// with errno set when the file cannot be opened.
int open_for_reading(const fs::path& file);
// A new file, private to the user; fails when the name exists (a link included).
int create_private(const fs::path& file);

// A folder of its own under the system's temporary folder, private to the user, made
// with a fresh name from `prefix`; removed with everything in it when the owner goes,
// unless kept (a program started from it removes it itself).
class TempDir {
 public:
  static std::expected<std::unique_ptr<TempDir>, std::string> create(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

  // Only create() can make the key, so only create() builds folders.
  class Key {
    friend class TempDir;
    Key() = default;
  };
  // `hold`: what keeps the folder held while this owner lives (a descriptor or handle).
  TempDir(Key, fs::path p, std::intptr_t hold) : path_(std::move(p)), hold_(hold) {}

  // Removes this user's folders of `prefix` that no live owner holds: those left in the
  // temporary folder by runs that ended without removing them (a crash, a power cut).
  // An owner holds its folder for as long as it lives (kept or not), so another run of
  // the program, or another build of it, never loses a folder in use.
  static void remove_stale(std::string_view prefix);

 private:
  fs::path path_;
  std::intptr_t hold_ = -1;  // the folder itself, held while this owner lives
  bool keep_ = false;
};

// An exclusive lock on a file (created, private to the user, when missing), held until
// the Lock goes. Links are not followed.
class Lock {
 public:
  // Waits while another process holds it.
  static std::expected<Lock, std::string> take(const fs::path& file);
  // nullopt when another process holds it; an error when the file cannot be locked.
  static std::expected<std::optional<Lock>, std::string> try_take(const fs::path& file);
  // Whether another process holds the lock on an existing file. Any doubt (no file, an
  // unreadable one) answers false.
  static bool held_elsewhere(const fs::path& file);

  Lock(Lock&&) noexcept;
  Lock& operator=(Lock&&) noexcept;
  ~Lock();

  struct Held;

 private:
  explicit Lock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Creates `dir` (and its parents, private to the user) and makes sure a file can be
// written in it. On failure, the reason names the step and the system's own cause (a
// read-only file system, a full disk, a missing or unwritable parent).
std::expected<void, std::string> prepare_folder(const fs::path& dir);

// The running program's own file; " (deleted)" is not part of the name when the file
// was replaced since it started. Empty when the system cannot say.
fs::path own_executable();

}  // namespace zelvo::files
