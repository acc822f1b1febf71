#include "linux/user_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "handles/handles.hpp"

namespace zelvo::platform::gtk {
namespace {

std::string because(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

std::expected<void, std::string> prepare_writable_dir(const std::string& dir) {
  if (dir.empty() || dir.front() != '/') return std::unexpected(dir + ": not an absolute path");
  // One component at a time, so the error is the one mkdir gave for the folder that
  // could not be made (g_mkdir_with_parents reports a later, misleading one).
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(because("cannot create " + part, errno));
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(because("cannot read " + dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(because("cannot use " + dir, ENOTDIR));

  // A probe file shows a read-only mount, missing rights or a full disk.
  const std::string probe = dir + "/.write-probe";
  handles::Fd fd(
      ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(because("cannot write in " + dir, errno));
  const char bytes[4096] = {};
  int err = 0;
  if (::write(fd.get(), bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
    err = errno ? errno : ENOSPC;
  else if (::fsync(fd.get()) != 0)
    err = errno;
  if (!fd.close() && err == 0) err = errno;
  ::unlink(probe.c_str());
  if (err != 0) return std::unexpected(because("cannot write in " + dir, err));
  return {};
}

}  // namespace zelvo::platform::gtk
