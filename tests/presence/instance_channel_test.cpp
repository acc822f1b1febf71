/*
 * Exercises the channel through which a second launch reaches the running instance. claim decides
 * by a lock who runs and makes the winner listen on a Unix socket; hand_over sends a Launch to
 * that socket and reports whether it was delivered. The running instance answers from GLib's main
 * loop, so the test's thread has to keep that loop turning while another thread or a child process
 * plays the second launch. The last test covers runtime_dir, the folder used when a channel is
 * given none.
 */
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "folders/folders.hpp"
#include "linux/instance_channel.hpp"

namespace zelvo::posix {
namespace {

using namespace std::chrono_literals;
using presence::HandOver;
using presence::Launch;

constexpr const char* kAppId = "gg.zelvo.desktop";

// A fresh folder for each test, so that no lock or socket is shared between them. It is declared
// before the channels, and so is removed after they are destroyed.
struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "zelvo-instance-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Runs the main loop until `done` holds or a generous bound passes.
template <class F>
bool spin_until(F done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  // The iteration must not block: `done` often depends on another thread, which does not wake this
  // loop.
  while (!done() && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  // Asks once more, so a condition that came true as the time ran out still counts.
  return done();
}

// Hands over from another thread, as a second process would, while this thread
// serves the running instance's main loop.
HandOver hand_over_from_thread(InstanceChannel& second, const Launch& launch) {
  // launch::async is needed: a deferred call would not start until get(), on this very thread, and
  // the loop that has to answer it would stand still.
  auto result = std::async(std::launch::async, [&] { return second.hand_over(launch); });
  spin_until([&] { return result.wait_for(0s) == std::future_status::ready; });
  return result.get();
}

// Connects to the running instance and writes raw bytes, then reports whether the
// instance answered anything before closing.
bool raw_exchange(const std::string& socket_path, const std::string& bytes) {
  // Runs on its own thread for the same reason as hand_over_from_thread: the read below waits for
  // the loop that this thread serves.
  auto result = std::async(std::launch::async, [&] {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return false;
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
      // send may take only part of the bytes, so the offset moves on by what was accepted.
      ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;  // the instance may hang up on an oversized frame
      off += static_cast<std::size_t>(n);
    }
    // Closes the sending side alone. The instance sees the end of the input and can tell a frame
    // that was cut short, while the answer can still come back.
    shutdown(fd, SHUT_WR);
    char c;
    // One byte is an answer; 0 means that the instance hung up, and a negative result that the
    // connection failed.
    const bool answered = read(fd, &c, 1) == 1;
    close(fd);
    return answered;
  });
  spin_until([&] { return result.wait_for(0s) == std::future_status::ready; });
  return result.get();
}

// Puts the payload's length in front as four bytes, highest first: "hello" is sent as 00 00 00 05
// and then its five letters.
std::string framed(const std::string& payload) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out + payload;
}

// Replaces the default timing in the two tests where a launch looks for a listener that is not
// there.
const Timing kQuick{3, 1ms, 5000ms};

TEST(InstanceChannel, ASecondLaunchReachesTheRunningInstanceWithItsWholeLaunch) {
  TempDir dir;
  std::vector<Launch> heard;
  InstanceChannel first(kAppId, dir.path);
  auto claimed = first.claim([&](const Launch& l) { heard.push_back(l); });
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  ASSERT_TRUE(*claimed);

  // Mode 0600 matters because on Linux connecting to a socket file needs write permission on it.
  struct stat st {};
  ASSERT_EQ(stat(first.socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  InstanceChannel second(kAppId, dir.path);
  // claim has three outcomes: true for the instance that now holds the name, false when another
  // one holds it, and an error when the name could not be claimed at all. The handler given here
  // fails the test if it is ever called.
  auto taken = second.claim([](const Launch&) { ADD_FAILURE() << "a second launch listens"; });
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_FALSE(*taken);

  const Launch launch{{"/usr/bin/zelvo", "--toggle", "é"}, "/home/ana", "activation-7"};
  EXPECT_EQ(hand_over_from_thread(second, launch), HandOver::delivered);
  // The loop is not turned again before this check, so the handler has to have run by the time the
  // sender learns of the delivery. It runs on this thread, so `heard` needs no lock.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], launch);

  // Each launch is a message of its own.
  EXPECT_EQ(hand_over_from_thread(second, {{"zelvo"}, "/", ""}), HandOver::delivered);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(InstanceChannel, MalformedOrOversizedMessagesAreDroppedWithoutHarm) {
  TempDir dir;
  int heard = 0;
  InstanceChannel first(kAppId, dir.path);
  ASSERT_TRUE(first.claim([&](const Launch&) { ++heard; }).value());

  // A valid message, so that the cases built from it are wrong in their framing alone: "frame cut
  // short" keeps the four length bytes and six bytes of the payload. The strings with NUL bytes
  // are given an explicit size, because a plain literal would end at the first one.
  const std::string good = presence::encode_launch({{"zelvo"}, "/", ""});
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"half a length", std::string("\0\0", 2)},
      {"garbage frame", framed("hello")},
      {"frame cut short", framed(good).substr(0, 10)},
      {"frame with extra bytes", framed(good) + "x"},
      {"length above the limit", framed("").replace(0, 4, std::string("\x7f\xff\xff\xff", 4))},
      {"oversized message", framed(std::string(presence::max_launch_message + 1, 'a'))},
  };
  for (const auto& c : cases) EXPECT_FALSE(raw_exchange(first.socket_path(), c.bytes)) << c.name;
  EXPECT_EQ(heard, 0);

  // The same instance must still serve a proper launch after all of these.
  InstanceChannel second(kAppId, dir.path);
  EXPECT_EQ(hand_over_from_thread(second, {{"zelvo"}, "/", ""}), HandOver::delivered);
  EXPECT_EQ(heard, 1);
}

TEST(InstanceChannel, AStaleSocketOfACrashedInstanceIsNotARunningInstance) {
  TempDir dir;
  // Used for its socket path alone; it claims nothing.
  InstanceChannel probe(kAppId, dir.path);
  {
    // A socket file nobody listens on, and no lock held: what a crash leaves.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", probe.socket_path().c_str());
    // bind creates the file, and without listen a connection to it is refused. Closing the
    // descriptor leaves the file in place.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  // A launch that finds no lock holder and no listener gives up and sends nothing.
  InstanceChannel lonely(kAppId, dir.path, kQuick);
  // Called directly on this thread, since there is no instance whose loop would have to run.
  EXPECT_EQ(lonely.hand_over({{"zelvo"}, "/", ""}), HandOver::no_answer);

  int heard = 0;
  InstanceChannel first(kAppId, dir.path);
  // Binding to a path that already exists fails, so claim has to get past the leftover file before
  // it can listen.
  auto claimed = first.claim([&](const Launch&) { ++heard; });
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  EXPECT_TRUE(*claimed);
  InstanceChannel second(kAppId, dir.path);
  EXPECT_EQ(hand_over_from_thread(second, {{"zelvo"}, "/", ""}), HandOver::delivered);
  EXPECT_EQ(heard, 1);
}

TEST(InstanceChannel, TheEndOfTheRunningInstanceFreesTheName) {
  TempDir dir;
  std::string socket_path;
  {
    InstanceChannel first(kAppId, dir.path);
    ASSERT_TRUE(first.claim([](const Launch&) {}).value());
    // Copied out because the channel is gone by the time the path is checked. Its destructor has
    // to remove the socket and release the lock.
    socket_path = first.socket_path();
  }
  EXPECT_FALSE(std::filesystem::exists(socket_path));
  InstanceChannel next(kAppId, dir.path);
  EXPECT_TRUE(next.claim([](const Launch&) {}).value());
}

TEST(InstanceChannel, ALockHolderThatNeverListensGetsNoMessage) {
  TempDir dir;
  InstanceChannel first(kAppId, dir.path);
  ASSERT_TRUE(first.claim([](const Launch&) {}).value());
  // The holder stops listening (only the socket goes; the lock stays held).
  std::filesystem::remove(first.socket_path());
  InstanceChannel second(kAppId, dir.path, kQuick);
  // The lock alone decides who runs: the socket is gone, yet the name is still taken.
  EXPECT_FALSE(second.claim([](const Launch&) {}).value());
  EXPECT_EQ(second.hand_over({{"zelvo"}, "/", ""}), HandOver::no_answer);
}

TEST(InstanceChannel, AnotherUsersLaunchIsNotHeard) {
  // The child changes its user with setuid, which an ordinary user may not do.
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  int heard = 0;
  InstanceChannel first(kAppId, dir.path);
  ASSERT_TRUE(first.claim([&](const Launch&) { ++heard; }).value());
  // Past the file mode, only the peer's credentials stand in the way.
  chmod(dir.path.c_str(), 0755);
  chmod(first.socket_path().c_str(), 0666);
  // Message and path are made before the fork, so the child finds them ready in its copy of the
  // memory.
  const std::string message = framed(presence::encode_launch({{"zelvo", "--toggle"}, "/", ""}));
  const std::string path = first.socket_path();
  const pid_t child = fork();
  if (child == 0) {
    // Each exit status names one outcome: 2 if the user could not be changed, 3 if the connection
    // failed, 1 if an answer came, 0 if the instance hung up. _exit skips the exit handlers and
    // output buffers copied from the parent.
    if (setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    [[maybe_unused]] auto n = write(fd, message.data(), message.size());
    char c;
    _exit(read(fd, &c, 1) == 1 ? 1 : 0);  // 0: hung up without an answer
  }
  // -1 does not read as a normal exit, so a child that is still running at the time limit fails
  // the WIFEXITED check.
  int status = -1;
  // WNOHANG keeps the loop turning while the child waits for it. spin_until asks its condition
  // again at the end, when the child has already been collected, so the test goes by `status` and
  // not by the returned value.
  spin_until([&] { return waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(heard, 0);
}

TEST(RuntimeDir, FallsBackToAPrivateFolderAndRefusesASharedOne) {
  TempDir tmp;
  // The values are copied because setenv and unsetenv may invalidate what getenv returned. Later
  // the pointers only tell whether the variable was set.
  const char* saved_xdg = std::getenv("XDG_RUNTIME_DIR");
  const std::string xdg = saved_xdg ? saved_xdg : "";
  const char* saved_tmp = std::getenv("TMPDIR");
  const std::string tmpdir = saved_tmp ? saved_tmp : "";

  // The test does not create this folder: the variable's value is returned as it stands.
  setenv("XDG_RUNTIME_DIR", "/run/user/elsewhere", 1);
  EXPECT_EQ(folders::runtime_dir(kAppId).value(), "/run/user/elsewhere");

  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", tmp.path.c_str(), 1);
  auto dir = folders::runtime_dir(kAppId);
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The user's id is part of the name, so users who share a temporary folder get separate ones.
  EXPECT_EQ(*dir, tmp.path + "/" + kAppId + "-" + std::to_string(getuid()));
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(folders::runtime_dir(kAppId).has_value()) << "an existing private folder is reused";

  // Mode 0755 lets other users in. Such a folder is refused with an error, not quietly set back to
  // 0700.
  chmod(dir->c_str(), 0755);
  auto shared = folders::runtime_dir(kAppId);
  ASSERT_FALSE(shared.has_value());
  EXPECT_EQ(shared.error(), "runtime folder is not private to this user: " + dir->string());
  // And nothing claims the name there.
  InstanceChannel channel(kAppId);
  // An error and not false: no other instance holds the name, there is just no acceptable folder
  // to claim it in.
  EXPECT_FALSE(channel.claim([](const Launch&) {}).has_value());
  EXPECT_EQ(channel.hand_over({{"zelvo"}, "/", ""}), HandOver::no_answer);

  // XDG_RUNTIME_DIR was unset above, so it needs restoring only if it had a value. TMPDIR still
  // points into the temporary folder and has to be dealt with in both cases.
  if (saved_xdg) setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  if (saved_tmp)
    setenv("TMPDIR", tmpdir.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace zelvo::posix
