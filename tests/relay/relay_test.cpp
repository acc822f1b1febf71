#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "manifest/manifest.hpp"
#include "handles/curl_protocols.hpp"
#include "handles/handles.hpp"
#include "relay/hostile_urls.hpp"
#include "relay/internal.hpp"
#include "relay/relay.hpp"
#include "relay/support.hpp"
#include "support/system.hpp"

namespace {

namespace fs = std::filesystem;
using zelvo::bridge::Json;
using zelvo::relay::Outcome;
using zelvo::relay::Relay;
using zelvo::relay::Request;
using zelvo::test::LoopbackServer;
using zelvo::test::QueueMain;

std::string header_of(const zelvo::relay::Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

Request rq(std::string method, std::string url, std::vector<zelvo::relay::Header> headers = {},
           std::string body = {}) {
  return Request{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct TempDir : zelvo::test::TempFolder {
  TempDir() : TempFolder("zelvo-relay-") {}
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.http;
    s.Get("/api/desktop/status/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.status = std::stoi(req.matches[1]);
      res.set_header("X-Zelvo", "yes");
      res.set_content("{\"status\":" + std::string(req.matches[1]) + "}", "application/json");
    });
    s.Post("/api/desktop/echo", [&](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      Json seen = {{"method", req.method},
                   {"authorization", req.get_header_value("Authorization")},
                   {"content_type", req.get_header_value("Content-Type")},
                   {"body", req.body}};
      res.set_content(seen.dump(), "application/json");
    });
    // A redirect to wherever the query says, with the status it says.
    auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.status = std::stoi(req.get_param_value("code"));
      res.set_header("Location", req.get_param_value("to"));
    };
    s.Get("/api/desktop/redirect", redirect);
    s.Post("/api/desktop/redirect", redirect);
    auto seen = [&](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      Json j = {{"method", req.method},
                {"body", req.body},
                {"authorization", req.get_header_value("Authorization")},
                {"content_type", req.get_header_value("Content-Type")},
                {"cookie", req.get_header_value("Cookie")}};
      res.set_content(j.dump(), "application/json");
    };
    s.Get("/api/desktop/seen", seen);
    s.Post("/api/desktop/seen", seen);
    s.Get("/api/desktop/loop", [&](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.status = 302;
      res.set_header("Location", "/api/desktop/loop");
    });
    s.Get("/api/desktop/login", [&](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_header("Set-Cookie", "sid=abc123; Path=/api/desktop; Max-Age=3600; HttpOnly");
      res.set_content("{}", "application/json");
    });
    // Cookies libcurl keeps as they came: an empty or relative path, a control byte.
    s.Get("/api/desktop/odd", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "a=1; Path=");
      res.set_header("Set-Cookie", "b=2; Path=relative/x");
      res.set_header("Set-Cookie", std::string("c=3\x01x; Path=/"));
      res.set_header("Set-Cookie", "sid=abc123; Path=/api/desktop");
      res.set_content("{}", "application/json");
    });
    s.Get("/api/desktop/bytes/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    s.Get("/api/desktop/chunked/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      auto total = std::stoul(req.matches[1]);
      res.set_chunked_content_provider(
          "text/plain", [total](size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
              sink.done();
              return true;
            }
            std::string chunk(std::min<size_t>(4096, total - offset), 'y');
            return sink.write(chunk.data(), chunk.size());
          });
    });
    s.Get("/api/desktop/bad-utf8", [&](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(std::string("caf\xC3\xA9 \xFF\xC3 ok"), "text/plain");
    });
    s.Get("/api/desktop/slow", [&](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      for (int i = 0; i < 500 && !release_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.set_content("late", "text/plain");
    });
    s.set_error_handler([&](const httplib::Request&, httplib::Response&) { ++hits_; });
    server_.start();
  }

  void TearDown() override { release_ = true; }

  std::vector<std::string> scope() const {
    return {server_.origin() + "/api/desktop/*",
            "http://localhost:" + std::to_string(server_.port()) + "/api/desktop/*"};
  }

  std::unique_ptr<Relay> make(fs::path cookies = {}, std::size_t max_body = 16u << 20,
                              std::vector<std::string> patterns = {}) {
    zelvo::relay::Options o;
    o.scope = zelvo::bridge::Scope(patterns.empty() ? scope() : patterns);
    o.main = &main_;
    o.cookie_file = std::move(cookies);
    o.max_body = max_body;
    // Whatever the address says, nothing leaves this machine.
    o.connect_to = "127.0.0.1:" + std::to_string(server_.port());
    auto r = Relay::create(std::move(o));
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  }

  Outcome fetch(Relay& relay, Request req, std::optional<std::uint64_t> rid = std::nullopt) {
    std::optional<Outcome> out;
    relay.fetch(
        std::move(req), [&](Outcome o) { out = std::move(o); }, rid);
    main_.pump_until([&] { return out.has_value(); });
    return std::move(*out);
  }

  Outcome get(Relay& relay, const std::string& path) {
    return fetch(relay, rq("GET", server_.origin() + path));
  }

  QueueMain main_;
  LoopbackServer server_;
  std::atomic<int> hits_{0};
  std::atomic<bool> release_{false};
};

TEST_F(RelayTest, HandsBackStatusStatusTextHeadersAndBody) {
  auto relay = make();
  struct Case {
    int status;
    const char* text;
  };
  for (const Case c : {Case{200, "OK"}, Case{201, "Created"}, Case{401, "Unauthorized"},
                       Case{404, "Not Found"}, Case{410, "Gone"},
                       Case{428, "Precondition Required"}, Case{500, "Internal Server Error"}}) {
    auto r = get(*relay, "/api/desktop/status/" + std::to_string(c.status));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->status_text, c.text);
    EXPECT_EQ(r->url, server_.origin() + "/api/desktop/status/" + std::to_string(c.status));
    EXPECT_EQ(header_of(*r, "x-zelvo"), "yes");
    EXPECT_EQ(header_of(*r, "content-type"), "application/json");
    EXPECT_EQ(Json::parse(r->body)["status"], c.status);
  }
}

TEST_F(RelayTest, SendsMethodHeadersAndBodyAsGiven) {
  auto relay = make();
  auto r = fetch(*relay,
                 rq("POST", server_.origin() + "/api/desktop/echo",
                    {{"authorization", "Bearer zlv_secret"}, {"content-type", "application/json"}},
                    R"({"device_code":"d1"})"));
  ASSERT_TRUE(r) << r.error();
  auto seen = Json::parse(r->body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["authorization"], "Bearer zlv_secret");
  EXPECT_EQ(seen["content_type"], "application/json");
  EXPECT_EQ(seen["body"], R"({"device_code":"d1"})");

  // An empty POST carries no content type of libcurl's choosing.
  r = fetch(*relay, rq("POST", server_.origin() + "/api/desktop/echo"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(r->body)["content_type"], "");
}

TEST_F(RelayTest, FollowsRedirectsWithinTheScopeAndReportsTheFinalAddress) {
  auto relay = make();
  const std::string to = "/api/desktop/seen?x=1";
  auto r = get(*relay, "/api/desktop/redirect?code=302&to=" + encode(to));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->url, server_.origin() + to);
}

TEST_F(RelayTest, RedirectsChangeTheMethodAsBrowsersDo) {
  auto relay = make();
  struct Case {
    int code;
    const char* method;  // at the target
    const char* body;
  };
  for (const Case c : {Case{301, "GET", ""}, Case{302, "GET", ""}, Case{303, "GET", ""},
                       Case{307, "POST", "{\"a\":1}"}, Case{308, "POST", "{\"a\":1}"}}) {
    auto r =
        fetch(*relay, rq("POST",
                         server_.origin() + "/api/desktop/redirect?code=" + std::to_string(c.code) +
                             "&to=%2Fapi%2Fdesktop%2Fseen",
                         {{"content-type", "application/json"}}, "{\"a\":1}"));
    ASSERT_TRUE(r) << c.code << ": " << r.error();
    auto seen = Json::parse(r->body);
    EXPECT_EQ(seen["method"], c.method) << c.code;
    EXPECT_EQ(seen["body"], c.body) << c.code;
    EXPECT_EQ(seen["content_type"], std::string(c.body).empty() ? "" : "application/json")
        << c.code;
  }
}

TEST_F(RelayTest, CredentialsStayBehindOnARedirectToAnotherOrigin) {
  auto relay = make();
  const std::string same = "/api/desktop/seen";
  const std::string other = "http://localhost:" + std::to_string(server_.port()) + same;
  for (const auto& [to, kept] : {std::pair{same, true}, std::pair{other, false}}) {
    auto r = fetch(*relay,
                   rq("GET", server_.origin() + "/api/desktop/redirect?code=302&to=" + encode(to),
                      {{"authorization", "Bearer zlv_secret"}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(Json::parse(r->body)["authorization"], kept ? "Bearer zlv_secret" : "") << to;
  }
}

TEST_F(RelayTest, RefusesARedirectThatLeavesTheScopeWithoutFollowingIt) {
  auto relay = make();
  const std::vector<std::string> targets = {
      server_.origin() + "/elsewhere",
      "http://evil.example/api/desktop/seen",
      server_.origin() + "/api/desktop/%2e%2e/seen",
      "https://127.0.0.1:" + std::to_string(server_.port()) + "/api/desktop/seen",
  };
  for (const auto& to : targets) {
    hits_ = 0;
    auto r = get(*relay, "/api/desktop/redirect?code=302&to=" + encode(to));
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + to);
    EXPECT_EQ(hits_, 1) << "the redirect was followed: " << to;
  }
}

TEST_F(RelayTest, StopsARedirectLoop) {
  auto relay = make();
  hits_ = 0;
  auto r = get(*relay, "/api/desktop/loop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "too many redirects (more than 10)");
  EXPECT_EQ(hits_, 11);
}

TEST_F(RelayTest, RefusesHostileAddressesBeforeSendingAnything) {
  auto relay = make({}, 16u << 20, zelvo::test::kRelayPatterns);
  hits_ = 0;
  for (const auto& h : zelvo::test::kHostile) {
    auto r = fetch(*relay, rq("GET", h.url));
    ASSERT_FALSE(r) << h.url << " was fetched";
    EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + h.url);
  }
  EXPECT_EQ(hits_, 0);
}

TEST_F(RelayTest, FailsAnAnswerBodyOverTheCeiling) {
  auto relay = make({}, 64 * 1024);
  const std::string limit = std::to_string(64 * 1024);
  const std::string over = std::to_string(64 * 1024 + 1);
  auto exact = get(*relay, "/api/desktop/bytes/" + limit);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), 64u * 1024);
  // Announced by its length, and found out while streaming.
  for (const std::string& path : {"/api/desktop/bytes/" + over, "/api/desktop/chunked/" + over,
                                  std::string("/api/desktop/chunked/10000000")}) {
    auto r = get(*relay, path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "the answer body is larger than the relay's limit of 64 KiB") << path;
  }
}

TEST_F(RelayTest, TheDefaultCeilingIs16MiB) {
  auto relay = make();
  auto r = get(*relay, "/api/desktop/chunked/" + std::to_string((16u << 20) + 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the answer body is larger than the relay's limit of 16 MiB");
}

TEST_F(RelayTest, ReplacesInvalidUtf8InTheBody) {
  auto relay = make();
  auto r = get(*relay, "/api/desktop/bad-utf8");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD ok");
}

TEST_F(RelayTest, ReportsAConnectionFailure) {
  // A port that was free a moment ago and has nothing listening now.
  int port = 0;
  {
    LoopbackServer gone;
    gone.start();
    port = gone.port();
  }
  zelvo::relay::Options o;
  o.scope = zelvo::bridge::Scope({"http://127.0.0.1:" + std::to_string(port) + "/*"});
  o.main = &main_;
  auto relay = Relay::create(std::move(o));
  ASSERT_TRUE(relay);
  auto r = fetch(**relay, rq("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("request failed: ")) << r.error();
}

TEST_F(RelayTest, CancelEndsARequestInFlight) {
  auto relay = make();
  std::optional<Outcome> out;
  relay->fetch(
      rq("GET", server_.origin() + "/api/desktop/slow"), [&](Outcome o) { out = std::move(o); }, 7);
  // A second request may not take the same id while the first is in flight.
  auto twin = fetch(*relay, rq("GET", server_.origin() + "/api/desktop/slow"), 7);
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error(), "request id 7 is already in use");
  relay->cancel(7);
  main_.pump_until([&] { return out.has_value(); });
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error(), "request cancelled");
}

// ---- cookies ----

TEST_F(RelayTest, CookiesSurviveARestartInAPrivateFile) {
  TempDir dir;
  const auto file = dir / ".cookies";
  {
    auto relay = make(file);
    auto login = get(*relay, "/api/desktop/login");
    ASSERT_TRUE(login);
    EXPECT_EQ(header_of(*login, "set-cookie"), "<none>") << "the page must not read cookies";
    // Saved as soon as they change, not only at the end.
    ASSERT_TRUE(fs::exists(file));
    auto seen = get(*relay, "/api/desktop/seen");
    ASSERT_TRUE(seen);
    EXPECT_EQ(Json::parse(seen->body)["cookie"], "sid=abc123");
    relay->shutdown();
  }
  ASSERT_TRUE(fs::exists(file));
  if (zelvo::test::kPosixFiles) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
  }

  auto relay = make(file);
  auto seen = get(*relay, "/api/desktop/seen");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(Json::parse(seen->body)["cookie"], "sid=abc123");
}

TEST_F(RelayTest, SkipsUnreadableCookieLinesAndKeepsTheRest) {
  const std::string good = "127.0.0.1\tFALSE\t/\tFALSE\t0\tgood\t1\n";
  const std::vector<std::pair<std::string, int>> files = {
      {std::string("\x00\x01\x02garbage\n", 11) + good, 1},
      {good + "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\n", 1},        // six fields
      {"127.0.0.1\tMAYBE\t/\tFALSE\t0\tsid\tv\n" + good, 1},     // not a flag
      {good + "127.0.0.1\tFALSE\t/\tFALSE\tsoon\tsid\tv\n", 1},  // not an expiry
      {"# Netscape HTTP Cookie File\n" + good +
           "not a cookie\n127.0.0.1\tFALSE\t\tFALSE\t0\ta\tb\n",
       2},  // an empty path
  };
  for (const auto& [content, skipped] : files) {
    TempDir dir;
    const auto file = dir / ".cookies";
    std::ofstream(file, std::ios::binary) << content;
    testing::internal::CaptureStderr();
    auto relay = make(file);
    auto seen = get(*relay, "/api/desktop/seen");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(Json::parse(seen->body)["cookie"], "good=1") << "the sound cookie was lost";
    EXPECT_EQ(err, "zelvo: skipped " + std::to_string(skipped) + " unreadable line" +
                       (skipped == 1 ? "" : "s") + " of the cookie file " + file.string() +
                       "; kept the other cookies\n");

    // The file written next holds only lines that read back.
    ASSERT_TRUE(get(*relay, "/api/desktop/login"));
    relay->shutdown();
    testing::internal::CaptureStderr();
    auto again = make(file);
    auto next = get(*again, "/api/desktop/seen");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(next);
    EXPECT_EQ(Json::parse(next->body)["cookie"], "sid=abc123; good=1");
  }
}

TEST_F(RelayTest, NeverSavesACookieLineItWouldRefuseToLoad) {
  TempDir dir;
  const auto file = dir / ".cookies";
  {
    auto relay = make(file);
    ASSERT_TRUE(get(*relay, "/api/desktop/odd"));
    relay->shutdown();
  }
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  testing::internal::CaptureStderr();
  auto relay = make(file);
  auto seen = get(*relay, "/api/desktop/seen");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << text;
  ASSERT_TRUE(seen);
  EXPECT_NE(Json::parse(seen->body)["cookie"].get<std::string>().find("sid=abc123"),
            std::string::npos)
      << text;
}

// ---- the bridge commands ----

class RelayCommandsTest : public RelayTest {
 protected:
  zelvo::bridge::Result call(const std::string& name, const Json& args) {
    std::optional<zelvo::bridge::Result> out;
    registry_.dispatch("main", name, args, [&](zelvo::bridge::Result r) { out = std::move(r); });
    if (!out) main_.pump_until([&] { return out.has_value(); });
    return std::move(*out);
  }
  void SetUp() override {
    RelayTest::SetUp();
    zelvo::relay::install(registry_, make());
  }
  zelvo::bridge::Registry registry_{zelvo::manifest::builtin().permissions};
};

TEST_F(RelayCommandsTest, FetchAnswersTheRecordThatThePageReads) {
  auto r = call(
      "relay:fetch",
      {{"request", {{"method", "GET"}, {"url", server_.origin() + "/api/desktop/status/404"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], 404);
  EXPECT_EQ((*r)["statusText"], "Not Found");
  EXPECT_EQ((*r)["url"], server_.origin() + "/api/desktop/status/404");
  EXPECT_EQ((*r)["body"], "{\"status\":404}");
  ASSERT_TRUE((*r)["headers"].is_array());
  EXPECT_NE(
      std::find((*r)["headers"].begin(), (*r)["headers"].end(), Json::array({"x-zelvo", "yes"})),
      (*r)["headers"].end());
}

TEST_F(RelayCommandsTest, RejectsBadRequestsWithoutEchoingHeaderValues) {
  const std::string url = server_.origin() + "/api/desktop/echo";
  struct Case {
    Json args;
    const char* error_part;
  };
  const Case cases[] = {
      {Json::object(), "invalid args `request` for command `relay:fetch`: expected an object"},
      {{{"request", "GET /"}}, "expected an object"},
      {{{"request", {{"method", "GET"}}}}, "`url` must be a string"},
      {{{"request", {{"method", "BREW"}, {"url", url}}}}, "unsupported method `BREW`"},
      {{{"request", {{"method", "POST"}, {"url", url}, {"body", 12}}}}, "`body` must be a string"},
      {{{"request", {{"method", "GET"}, {"url", url}, {"body", "x"}}}},
       "a GET request has no body"},
      {{{"request", {{"method", "POST"}, {"url", url}, {"headers", {{"bad name", "v"}}}}}},
       "bad header name `bad name`"},
      {{{"request",
         {{"method", "POST"},
          {"url", url},
          {"headers", {{"authorization", "Bearer zlv_s\r\nX: y"}}}}}},
       "header `authorization` holds a line break or a NUL"},
      {{{"request", {{"method", "POST"}, {"url", url}, {"headers", {{"Host", "evil.example"}}}}}},
       "header `Host` is set by the relay"},
      {{{"request", {{"method", "POST"}, {"url", url}, {"headers", {{"a", 1}}}}}},
       "header `a` must be a string"},
      {{{"request", {{"method", "GET"}, {"url", url}}}, {"rid", -1}},
       "invalid args `rid` for command `relay:fetch`"},
  };
  hits_ = 0;
  for (const auto& c : cases) {
    auto r = call("relay:fetch", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("zlv_s"), std::string::npos) << r.error();
  }
  EXPECT_EQ(hits_, 0);
}

TEST_F(RelayCommandsTest, FetchCancelAndTheUnusedRelayCommands) {
  auto cancel = call("relay:fetch_cancel", {{"rid", 99}});
  ASSERT_TRUE(cancel) << cancel.error();
  EXPECT_TRUE(cancel->is_null());
  EXPECT_FALSE(call("relay:fetch_cancel", Json::object()));
  for (const char* name :
       {"relay:fetch_send", "relay:fetch_read_body", "relay:fetch_cancel_body"}) {
    auto r = call(name, Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not implemented") << name;
  }
}



// The answer's headers come from libcurl's header callback, which also hands over the
// status lines of a 100 Continue or a proxy, folded lines and the blank end line.
TEST(AnswerHead, KeepsTheFinalAnswersHeadersInOrder) {
  using Lines = std::vector<std::string>;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Lines lines;
    Headers want;
  };
  for (const Case& c : {
           Case{{"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "X-A: 1\r\n", "x-a:  2 \r\n", "\r\n"},
                {{"content-type", "text/plain"}, {"x-a", "1"}, {"x-a", "2"}}},
           Case{{"HTTP/1.1 100 Continue\r\n", "X-Early: yes\r\n", "\r\n", "HTTP/1.1 201 Created\r\n",
                 "Location: /x\r\n", "\r\n"},
                {{"location", "/x"}}},
           Case{{"HTTP/1.1 200 OK\r\n", "X-Long: one\r\n", "\t two \r\n", "Empty:\r\n", "no colon\r\n",
                 ": no name\r\n"},
                {{"x-long", "one two"}, {"empty", ""}}},
           Case{{"HTTP/2 200\r\n", "X-Bad: \xff\r\n"}, {{"x-bad", "\xef\xbf\xbd"}}},
       }) {
    Headers got;
    for (const auto& line : c.lines) zelvo::relay::answer_head::add_line(got, line);
    EXPECT_EQ(got, c.want) << c.lines.front();
  }
}

// Older libcurl (7.81 on Ubuntu 22.04) knows only the bit-mask form of the protocols.
TEST(CurlProtocols, TheBitMaskOfAList) {
  EXPECT_EQ(zelvo::handles::curl_protocol_mask("http,https"), CURLPROTO_HTTP | CURLPROTO_HTTPS);
  EXPECT_EQ(zelvo::handles::curl_protocol_mask("https"), CURLPROTO_HTTPS);
  for (const char* bad : {"", "file", "https,ftp", "https,", "HTTP"})
    EXPECT_EQ(zelvo::handles::curl_protocol_mask(bad), 0) << bad;
  zelvo::handles::Easy easy(curl_easy_init());
  EXPECT_EQ(zelvo::handles::allow_curl_protocols(easy.get(), "http,https", false), CURLE_OK);
  EXPECT_EQ(zelvo::handles::allow_curl_protocols(easy.get(), "https", true), CURLE_OK);
}

}  // namespace
