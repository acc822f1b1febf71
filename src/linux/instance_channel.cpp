/*
 * Lets one process at a time be the app's running instance and receive later launches over a Unix
 * socket. claim takes the lock file, binds the socket and puts the listener on GLib's main loop;
 * from there on_accept opens a Connection, on_readable gathers its bytes, and finish decodes them,
 * calls the handler and answers with one byte. hand_over is the other end: it connects, sends one
 * length-prefixed frame and waits for that byte. The lock decides who owns the socket path, so the
 * path is unlinked only while the lock is held.
 */
#include "linux/instance_channel.hpp"

#include "files/files.hpp"
#include "folders/folders.hpp"
#include "handles/handles.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <thread>
#include <utility>

namespace zelvo::posix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char ack = 'k';
// A peer that connects and never finishes its message is dropped after this.
constexpr guint stalled_connection_seconds = 10;

std::string errno_text(const char* what) { return std::string(what) + ": " + text::errno_text(); }

using handles::Fd;

// Used at both ends: the instance ignores connections from other users, and hand_over sends no
// launch to a socket that another user serves. A failed query counts as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: sun_path has 108 bytes on Linux, so 107 characters is the
  // longest path that passes.
  if (path.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

std::string frame(std::string_view payload) {
  std::string out;
  // The length goes first, high byte first: a payload of 300 bytes starts with 00 00 01 2c.
  // frame_length is the inverse.
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(payload);
  return out;
}

// Never negative, because poll takes a negative timeout as no limit. Past the deadline it gives 0,
// and poll then returns at once.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

struct InstanceChannel::Impl {
  struct Connection {
    Impl* owner = nullptr;
    Fd fd;
    std::string buffer;
    guint read_source = 0;
    guint timeout_source = 0;
  };

  std::string app_id;
  std::string dir;
  Timing timing;
  presence::LaunchHandler on_launch;
  std::optional<files::Lock> lock;
  Fd listener;
  guint accept_source = 0;
  bool listening = false;
  // A list, since GLib's sources hold pointers to its elements, which must stay put while others
  // come and go.
  std::list<Connection> connections;

  std::expected<void, std::string> resolve_dir() {
    if (!dir.empty()) return {};
    auto d = folders::runtime_dir(app_id);
    if (!d) return std::unexpected(d.error());
    dir = d->string();
    return {};
  }
  std::string lock_path() const { return dir + "/" + app_id + ".lock"; }
  std::string socket_path() const { return dir + "/" + app_id + ".sock"; }

  void drop(Connection& c) {
    // An id is set to 0 once its source is gone or about to end, so no source is removed twice.
    if (c.read_source) g_source_remove(c.read_source);
    if (c.timeout_source) g_source_remove(c.timeout_source);
    connections.remove_if([&](const Connection& x) { return &x == &c; });
  }

  static gboolean on_accept(gint, GIOCondition, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    for (;;) {
      Fd fd(accept4(d->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) break;
      if (!peer_is_us(fd.get())) continue;
      auto& c = d->connections.emplace_back();
      c.owner = d;
      c.fd = std::move(fd);
      c.read_source = g_unix_fd_add(c.fd.get(), G_IO_IN, &on_readable, &c);
      c.timeout_source = g_timeout_add_seconds(stalled_connection_seconds, &on_stalled, &c);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_stalled(gpointer conn) {
    auto* c = static_cast<Connection*>(conn);
    c->timeout_source = 0;  // this source ends by returning REMOVE
    c->owner->drop(*c);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer conn) {
    auto* c = static_cast<Connection*>(conn);
    Impl* d = c->owner;
    char chunk[16384];
    for (;;) {
      const ssize_t n = read(c->fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        c->buffer.append(chunk, static_cast<std::size_t>(n));
        // A frame never needs more than its length and the largest message.
        if (c->buffer.size() > 4 + presence::max_launch_message) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return keep_reading(*c);
      break;  // end of stream or error: whatever is there is final
    }
    return finish(*c, d);
  }

  // Still waiting for the rest of the frame, unless what arrived already settles it.
  static gboolean keep_reading(Connection& c) {
    // The launcher keeps its end open while it waits for the answer, so the length, not the end of
    // the stream, tells that a frame is complete. With 300 announced, 204 bytes in the buffer wait
    // for more and 304 finish.
    if (c.buffer.size() >= 4 && c.buffer.size() >= 4 + frame_length(c.buffer))
      return finish(c, c.owner);
    // More bytes cannot make an oversized length valid, so the connection goes now instead of at
    // the timeout.
    if (c.buffer.size() >= 4 && frame_length(c.buffer) > presence::max_launch_message)
      return finish(c, c.owner);
    return G_SOURCE_CONTINUE;
  }

  static std::size_t frame_length(const std::string& b) {
    std::uint32_t n = 0;
    // Without the cast, a byte from 0x80 up could turn negative and set all the higher bits. For
    // 00 00 01 2c the last step is 1 * 256 + 44 = 300.
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(b[i]);
    return n;
  }

  // Decodes a complete frame and hands it to the handler; anything malformed,
  // oversized or incomplete is dropped without an answer.
  static gboolean finish(Connection& c, Impl* d) {
    c.read_source = 0;  // this source ends by returning REMOVE
    std::optional<presence::Launch> launch;
    if (c.buffer.size() >= 4) {
      const std::size_t n = frame_length(c.buffer);
      // The sizes must match exactly: one byte too many rejects the frame just as a missing one
      // does.
      if (n <= presence::max_launch_message && c.buffer.size() == 4 + n) {
        if (auto l = presence::decode_launch(std::string_view(c.buffer).substr(4)))
          launch = std::move(*l);
      }
    }
    if (launch && d->on_launch) {
      // The handler may run the main loop (window work); the timer must not fire
      // on this connection meanwhile.
      if (c.timeout_source) g_source_remove(std::exchange(c.timeout_source, 0));
      try {
        d->on_launch(*launch);
      } catch (...) {
        // Nothing may unwind through GLib's C frames.
      }
      // Confirms delivery; the launcher exits either way.
      [[maybe_unused]] auto w = send(c.fd.get(), &ack, 1, MSG_NOSIGNAL);
    }
    d->drop(c);
    return G_SOURCE_REMOVE;
  }

  void release() {
    while (!connections.empty()) drop(connections.front());
    if (accept_source) g_source_remove(std::exchange(accept_source, 0));
    // The file goes while the lock is still held; afterwards a new instance may have bound its own
    // socket at the same path. Without a successful claim listening is false, so a channel used
    // just for hand_over leaves the running instance's file alone.
    if (listening) unlink(socket_path().c_str());
    listening = false;
    listener.reset();
    lock.reset();
  }

  ~Impl() { release(); }
};

InstanceChannel::InstanceChannel(std::string app_id, std::string dir, Timing timing)
    : impl_(std::make_unique<Impl>()) {
  impl_->app_id = std::move(app_id);
  impl_->dir = std::move(dir);
  impl_->timing = timing;
}

InstanceChannel::~InstanceChannel() = default;

void InstanceChannel::release() { impl_->release(); }

std::string InstanceChannel::socket_path() const { return impl_->socket_path(); }
std::string InstanceChannel::lock_path() const { return impl_->lock_path(); }

// Gives true when this process became the instance, false when the lock is taken elsewhere, and an
// error otherwise, a second claim on this object included. Lock, listener and handler are stored
// only after the socket listens, so an early return leaves listening false.
std::expected<bool, std::string> InstanceChannel::claim(presence::LaunchHandler on_launch) {
  Impl& d = *impl_;
  if (d.listening) return std::unexpected("the single instance is already claimed");
  if (auto r = d.resolve_dir(); !r) return std::unexpected(r.error());

  const std::string lock_path = d.lock_path();
  auto lock = files::Lock::try_take(lock_path);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return false;

  const std::string path = d.socket_path();
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  // We hold the lock, so a socket file here is a leftover of an instance that died.
  unlink(path.c_str());
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(errno_text("socket"));
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(errno_text(path.c_str()));
  if (chmod(path.c_str(), 0600) != 0 || listen(listener.get(), 16) != 0) {
    // The text is made before unlink, which may change errno.
    const std::string why = errno_text(path.c_str());
    unlink(path.c_str());
    return std::unexpected(why);
  }

  d.lock = std::move(*lock);
  d.listener = std::move(listener);
  d.on_launch = std::move(on_launch);
  d.listening = true;
  d.accept_source = g_unix_fd_add(d.listener.get(), G_IO_IN, &Impl::on_accept, &d);
  return true;
}

// no_answer means that no connection was made, so nothing was sent. undelivered means that the
// connection stood but no valid answer came in time; the launch may still have arrived.
presence::HandOver InstanceChannel::hand_over(const presence::Launch& launch) {
  Impl& d = *impl_;
  if (!d.resolve_dir()) return presence::HandOver::no_answer;
  auto addr = socket_address(d.socket_path());
  if (!addr) return presence::HandOver::no_answer;

  Fd fd;
  for (int i = 0; i < d.timing.tries; ++i) {
    // The waits lie between tries, so 3 tries sleep at most twice.
    if (i) std::this_thread::sleep_for(d.timing.interval);
    Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) continue;
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
        peer_is_us(s.get())) {
      fd = std::move(s);
      break;
    }
  }
  if (!fd) return presence::HandOver::no_answer;

  const std::string message = frame(presence::encode_launch(launch));
  // One deadline covers both the sending and the answer. finish answers only after the handler has
  // returned, so timing.delivery must leave room for the handler's work.
  const auto deadline = Clock::now() + d.timing.delivery;
  std::size_t sent = 0;
  while (sent < message.size()) {
    pollfd p{fd.get(), POLLOUT, 0};
    const int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return presence::HandOver::undelivered;
    // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t n = send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return presence::HandOver::undelivered;
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return presence::HandOver::undelivered;
    char answer = 0;
    const ssize_t n = read(fd.get(), &answer, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return n == 1 && answer == ack ? presence::HandOver::delivered
                                   : presence::HandOver::undelivered;
  }
}

}  // namespace zelvo::posix
