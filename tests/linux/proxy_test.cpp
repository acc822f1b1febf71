// The desktop's proxy settings reach the relay's and the updater's requests: GNOME's
// settings (a keyfile settings backend in a private config folder) name a local proxy,
// GLib's resolver answers for each address, and libcurl goes through that proxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "curl_worker/curl_worker.hpp"
#include "linux/proxy_resolver.hpp"
#include "relay/relay.hpp"
#include "relay/support.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
using zelvo::proxy::curl_form;
using zelvo::proxy::for_url;

TEST(ProxyResolver, TheResolversAnswersInLibcurlsForm) {
  // The two empty-looking results differ: an empty string means connect directly, while nullopt
  // means that no answer in the list could be used.
  struct Case {
    std::vector<const char*> answers;
    std::optional<std::string> want;
  };
  for (const Case& c : {
           Case{{"direct://"}, ""},
           Case{{"http://proxy:3128"}, "http://proxy:3128"},
           Case{{"https://proxy:443"}, "https://proxy:443"},
           Case{{"socks://proxy:1080"}, "socks5://proxy:1080"},
           Case{{"socks5://proxy:1080"}, "socks5://proxy:1080"},
           Case{{"ftp://proxy:21", "http://second:8080", "direct://"}, "http://second:8080"},
           Case{{"ftp://proxy:21"}, std::nullopt},
           Case{{}, std::nullopt},
       }) {
    // curl_form takes a C array that ends in a null pointer. The case itself is const, so the
    // terminator goes on a copy; for an empty case the array is just that terminator.
    std::vector<const char*> list = c.answers;
    list.push_back(nullptr);
    EXPECT_EQ(curl_form(list.data()), c.want) << (c.answers.empty() ? "none" : c.answers.front());
  }
}

// A plain HTTP proxy on 127.0.0.1: answers every request itself and keeps its request
// line, which names the whole address (absolute form).
class LocalProxy {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. The socket already listens before the thread starts, so a client that connects early
  // waits in the backlog instead of being refused.
  LocalProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("proxy socket");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stop_ is set first, then shutdown makes a blocked accept4 fail, which ends
  // serve. Without that, join would wait for a connection that may not come.
  ~LocalProxy() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, since serve may append from its own thread while the test
  // compares.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Handles one connection at a time and closes it after one answer, as the Connection: close
  // header announces, so lines_ gains one entry per accepted connection.
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // TCP may deliver the request head in pieces, so it reads on until the blank line that ends
      // the headers. A client that hangs up early ends the loop too, and what had arrived is still
      // recorded.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      {
        // The line is stored before the answer is sent, so a test that has its reply is sure to
        // find the request in lines().
        std::lock_guard lock(mu_);
        lines_.push_back(req.substr(0, req.find("\r\n")));
      }
      const std::string body = R"({"via":"proxy"})";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      // MSG_NOSIGNAL turns a client that has already hung up into a failed send instead of a
      // SIGPIPE that would end the test program.
      [[maybe_unused]] auto sent = ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards lines_, the one container that both the serving thread and the test touch.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class DesktopProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // GNOME's proxy settings, read by GLib's resolver for GNOME; GLib reads them once,
    // so every case here shares this one configuration.
    static const fs::path config = [] {
      // The process id keeps test runs that go on at the same time out of each other's settings.
      fs::path dir = fs::temp_directory_path() / ("zelvo-proxy-test-" + std::to_string(::getpid()));
      fs::create_directories(dir / "glib-2.0/settings");
      return dir;
    }();
    // The proxy member is built before SetUp runs, so its port is known here. The temporary stream
    // closes at the end of the statement, so the file is complete before GLib looks at it.
    std::ofstream(config / "glib-2.0/settings/keyfile")
        << "[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='127.0.0.1'\nport="
        << proxy.port() << "\n";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // libcurl also reads proxy variables from the environment. With these removed, a request that
    // reaches the proxy was sent there by the desktop's settings.
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                            "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(var);
    // The lookup belongs to neither the relay nor the updater, so setting it once serves both;
    // TearDown takes it out again.
    zelvo::curl_worker::set_proxy_lookup([](const std::string& url) { return for_url(url); });
  }
  void TearDown() override { zelvo::curl_worker::set_proxy_lookup(nullptr); }

  LocalProxy proxy;
  zelvo::test::QueueMain main;
};

TEST_F(DesktopProxy, TheRelayAndTheUpdaterGoThroughTheDesktopsProxy) {
  // What the settings say, address by address: the service through the proxy, the
  // machine itself directly (GNOME's default ignore-hosts).
  EXPECT_EQ(for_url("http://zelvo.test/api/desktop/me"),
            "http://127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(for_url("http://127.0.0.1:9/api/desktop/me"), "");

  // The .test domain is reserved and has no public hosts, so the 200 and the {"via":"proxy"} body
  // can come only from LocalProxy.
  zelvo::relay::Options o;
  o.scope = zelvo::bridge::Scope({"http://zelvo.test/api/desktop/*"});
  o.main = &main;
  auto relay = zelvo::relay::Relay::create(std::move(o));
  ASSERT_TRUE(relay) << relay.error();
  std::optional<zelvo::relay::Outcome> out;
  zelvo::relay::Request req;
  req.method = "GET";
  req.url = "http://zelvo.test/api/desktop/me";
  (*relay)->fetch(std::move(req), [&](zelvo::relay::Outcome r) { out = std::move(r); });
  main.pump_until([&] { return out.has_value(); });
  // Two layers are checked: the optional says that the callback ran, and the value inside it says
  // whether the request succeeded.
  ASSERT_TRUE(*out) << out->error();
  EXPECT_EQ((*out)->status, 200);
  EXPECT_EQ((*out)->body, R"({"via":"proxy"})");
  (*relay)->shutdown();

  zelvo::updater::NetOptions no;
  no.main = &main;
  no.redirect_protocols = "http,https";
  auto net = zelvo::updater::Net::create(no);
  ASSERT_TRUE(net) << net.error();
  std::optional<std::expected<zelvo::updater::Answer, std::string>> answer;
  (*net)->get("http://zelvo.test/api/desktop/update/linux/x86_64/local", {}, std::nullopt,
              [&](auto a) { answer = std::move(a); });
  main.pump_until([&] { return answer.has_value(); });
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ((*answer)->status, 200);
  (*net)->shutdown();

  // The updater's request starts after the relay's has been answered, so the order of the two
  // lines is fixed.
  EXPECT_EQ(proxy.lines(),
            (std::vector<std::string>{"GET http://zelvo.test/api/desktop/me HTTP/1.1",
                                      "GET http://zelvo.test/api/desktop/update/linux/x86_64/local HTTP/1.1"}));
}

}  // namespace
