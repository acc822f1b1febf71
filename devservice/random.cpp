/*
 * Fills a caller's buffer with random bytes from the kernel. system_random loops on getrandom,
 * which may deliver less than asked, and hands only the unfilled rest to read_urandom when the
 * call does not exist. Either one throws on failure, so a normal return means the whole span is
 * filled.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "devservice/service.hpp"

namespace devservice {
namespace {

// Fallback for kernels without getrandom(2).
void read_urandom(std::span<unsigned char> out) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("/dev/urandom: ") + std::strerror(errno));
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file counts as failure too; retrying it would loop forever.
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("/dev/urandom: short read");
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void system_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return read_urandom(out.subspan(done));
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace devservice
