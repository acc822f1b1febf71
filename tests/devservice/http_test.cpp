// The development service over real loopback HTTP: in-process on a free port, and as the
// built executable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devservice/http.hpp"
#include "devservice/service.hpp"

// Checks the service through real sockets, in two ways. The fixture tests run the server on a
// thread inside the test process, on a port the system picks, and reach it with an HTTP client or
// with raw bytes where the exact request or the state of a connection matters. The executable
// tests start the built program, read its port from the first line it prints, and end it with a
// signal so that its exit status can be checked.
extern char** environ;

namespace devservice {
namespace {

using namespace std::chrono_literals;

// The 60 second read timeout turns a server that never answers into a failed request instead of a
// test that hangs.
httplib::Client client_for(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  return client;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Sends raw request bytes and answers the status line of the reply.
std::string raw_status_line(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "socket failed";
  // With this limit a silent server makes recv return -1, which ends the loop below, and the
  // caller gets whatever arrived so far.
  timeval timeout{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // A failed connect or a partial send skips the reading, so the result is an empty string and the
  // caller's comparison fails.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
    char buffer[512];
    while (reply.find("\r\n") == std::string::npos) {
      auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, size_t(n));
    }
  }
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// Runs one server and one service per test. The serving thread uses both by reference, so it must
// be joined before the members are destroyed; TearDown does that.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding comes first because port 0 lets the system choose, and the service needs the chosen
    // port in its origin to build the links it hands out.
    auto bound = http_.bind(0);
    ASSERT_TRUE(bound) << bound.error();
    port_ = *bound;
    Options options;
    options.origin = "http://localhost:" + std::to_string(port_);
    service_.emplace(options);
    thread_ = std::thread([this] { http_.serve(*service_, false); });
  }
  void TearDown() override {
    // Stopping makes serve return so that the join can finish. The thread is not joinable when
    // SetUp gave up at the bind.
    http_.stop();
    if (thread_.joinable()) thread_.join();
  }

  HttpServer http_;
  int port_ = 0;
  std::optional<Service> service_;
  std::thread thread_;
};

TEST_F(HttpTest, DeviceSignInThroughTheApprovalPage) {
  auto client = client_for(port_);
  auto started = client.Post("/api/desktop/login");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200);
  auto login = Json::parse(started->body);
  // The same body is sent before and after the approval, so the change from 428 to 200 comes from
  // the approval alone.
  auto poll_body = Json{{"device_code", login["device_code"]}}.dump();

  auto pending = client.Post("/api/desktop/token", poll_body, "application/json");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->status, 428);

  // The address the app opens in the browser, minus the origin.
  auto page_url = login["verification_uri_complete"].get<std::string>();
  auto origin = "http://localhost:" + std::to_string(port_);
  ASSERT_TRUE(page_url.starts_with(origin));
  auto page = client.Get(page_url.substr(origin.size()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(login["user_code"].get<std::string>()), std::string::npos);

  // Sends the form as a browser would, with the user code; the device code stays with the polling
  // side.
  auto approved = client.Post("/desktop/approve", "code=" + login["user_code"].get<std::string>(),
                              "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200);

  auto answer = client.Post("/api/desktop/token", poll_body, "application/json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  auto token = Json::parse(answer->body)["access_token"].get<std::string>();

  auto me = client.Get("/api/desktop/me", bearer(token));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(Json::parse(me->body)["name"], "Demo");

  auto out = client.Post("/api/desktop/logout", bearer(token), "", "");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  auto after = client.Get("/api/desktop/me", bearer(token));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);

  auto log = client.Get("/_control/requests");
  ASSERT_TRUE(log);
  // The token was sent in three requests by now, and the log must show the mask in its place.
  EXPECT_EQ(log->body.find(token), std::string::npos);
  EXPECT_NE(log->body.find(R"("authorization":"[masked]")"), std::string::npos);
}

TEST_F(HttpTest, PostWithoutContentLengthIsAnsweredAtOnce) {
  // libcurl sends a bodiless POST this way; the request must not wait for more body.
  auto status =
      raw_status_line(port_, "POST /api/desktop/login HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

TEST_F(HttpTest, StopCutsAnInjectedDelayShort) {
  auto client = client_for(port_);
  // The delay of 120 seconds is longer than the client's 60 second read timeout, so the slow
  // request can only succeed if stopping ends the delay early.
  ASSERT_EQ(client
                .Post("/_control/faults", R"({"path": "/api/desktop/catalog", "delay_ms": 120000})",
                      "application/json")
                ->status,
            204);
  // Stays empty if the request fails, which also fails the final comparison. The other thread
  // writes it and this one reads it only after the join.
  std::optional<int> status;
  std::thread waiting([&] {
    auto slow = client_for(port_);
    if (auto answer = slow.Get("/api/desktop/catalog")) status = answer->status;
  });
  // The request is logged on arrival, before its delay.
  while (Json::parse(client.Get("/_control/requests")->body).empty()) {
    std::this_thread::sleep_for(10ms);
  }
  // Called only once the request is known to have arrived; stopping earlier could refuse the
  // connection and test nothing.
  http_.stop();
  waiting.join();
  EXPECT_EQ(status, 200);
}

// Connections a client keeps alive after one answer each must not keep a new one
// waiting: it is answered while (most of) the idle ones are still open.
TEST_F(HttpTest, IdleKeptAliveConnectionsDoNotHoldUpANewOne) {
  constexpr int kIdle = 200;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  const std::string request = "GET /api/desktop/catalog HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (int i = 0; i < kIdle; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    timeval timeout{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    fds.push_back(fd);
  }
  // Every answer read whole, so each connection is now idle and kept alive.
  for (int fd : fds) {
    std::string reply;
    char buffer[4096];
    // The full reply size is unknown until the headers are in, so npos keeps the loop reading.
    std::size_t need = std::string::npos;
    while (need == std::string::npos || reply.size() < need) {
      auto n = ::recv(fd, buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0) << "an answer was cut short";
      reply.append(buffer, size_t(n));
      auto head = reply.find("\r\n\r\n");
      auto length = reply.find("Content-Length: ");
      // The length must be found before the blank line, so that body text cannot pass for the
      // header. With the blank line at 120 and "Content-Length: 500", need is 120 + 4 + 500 = 624;
      // the 16 skips the header name, colon and space.
      if (head != std::string::npos && length != std::string::npos && length < head)
        need = head + 4 + std::stoul(reply.substr(length + 16));
    }
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply.substr(0, 40);
  }

  EXPECT_EQ(raw_status_line(port_, request), "HTTP/1.1 200 OK");
  int open = 0;
  for (int fd : fds) {
    char c;
    // Nothing is left to read, so an open connection gives -1 with EAGAIN at once, while one
    // closed by the server gives 0.
    auto n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    ::close(fd);
  }
  // More than 100 of the 200 must still be open. Had the new request waited for idle connections
  // to time out, most would be closed by now.
  EXPECT_GT(open, kIdle / 2) << "the new connection waited for idle ones to expire";
}

// The built executable, as `make run` and the browser suites start it.
struct Child {
  pid_t pid = -1;
  std::string first_line;
};

// Starts the executable with its standard output on a pipe and returns after the first line or at
// end of output. The caller must reap the process with exit_status.
Child spawn(std::vector<std::string> args) {
  // Inserted before the pointers are taken, since growing the vector could move the strings that
  // argv points into.
  args.insert(args.begin(), ZELVO_DEVSERVICE_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Reads one byte at a time to stop exactly at the newline. A program that exits without printing
  // ends the loop too, because the parent's copy of the write end is already closed.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') child.first_line.push_back(c);
  ::close(out[0]);
  return child;
}

// Waits for the process and maps death by signal to 128 plus its number, as shells do: an
// unhandled SIGTERM (15) gives 143, not 0. A failed wait gives -1.
int exit_status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Executable, PrintsItsPortAndEndsCleanlyOnStopSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto child = spawn({"--port", "0", "--quiet"});
    ASSERT_GT(child.pid, 0);
    // atoi gives 0 for text that is not a number, so the check below also catches a wrong first
    // line.
    int port = std::atoi(child.first_line.c_str());
    ASSERT_GT(port, 0) << child.first_line;
    auto client = client_for(port);
    auto catalog = client.Get("/api/desktop/catalog");
    EXPECT_TRUE(catalog && catalog->status == 200);
    ::kill(child.pid, sig);
    EXPECT_EQ(exit_status(child.pid), 0) << "signal " << sig;
  }
}

TEST(Executable, AutoApproveCompletesASignInByItself) {
  // Uses the --port=0 spelling, where the test above passes the value as a separate argument. With
  // a delay of 0 the very first poll already finds the login approved.
  auto child = spawn({"--port=0", "--quiet", "--auto-approve-after", "0"});
  ASSERT_GT(child.pid, 0);
  auto client = client_for(std::atoi(child.first_line.c_str()));
  auto login = client.Post("/api/desktop/login");
  ASSERT_TRUE(login);
  auto code = Json::parse(login->body)["device_code"];
  auto answer =
      client.Post("/api/desktop/token", Json{{"device_code", code}}.dump(), "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(exit_status(child.pid), 0);
}

TEST(Executable, RefusesBadArguments) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"--port", "abc"}, {"--port", "70000"}, {"--port"}, {"--interval", "0"}, {"--bogus"}}) {
    // Errors sent to standard error are discarded by spawn, so the empty first line shows only
    // that no port was printed.
    auto child = spawn(args);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.first_line, "");
    EXPECT_EQ(exit_status(child.pid), 2) << args[0];
  }
}

}  // namespace
}  // namespace devservice
