// The development service's logic, driven without sockets and with a hand-moved clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "devservice/service.hpp"

namespace devservice {
namespace {

using namespace std::chrono_literals;

// Drives the service by handing it request objects and checking the responses, with no network and
// no real waiting. Most tests go through one fixture whose helpers build requests, start a login,
// poll for its token and read with that token. Time is a field of the fixture that the service
// reads through its clock option, so expiry and delays are tested by adding seconds to it. The
// control paths under /_control approve logins, queue faults, replace records and publish
// releases, and the tests then look at the public paths for the effect.
class ServiceTest : public ::testing::Test {
 protected:
  // The clock reads now_ through this, so the service sees each change a test makes. Origin and
  // clock are set here over whatever a derived fixture passes; its other options are kept.
  explicit ServiceTest(Options options = {}) {
    options.origin = "http://localhost:3000";
    options.clock = [this] { return now_; };
    service_.emplace(std::move(options));
  }

  // Builds a request from a path that may carry a query: "/desktop?code=A" becomes path "/desktop"
  // and query "code=A". The query is still percent-encoded, so decoding is left to the service.
  Response call(std::string method, std::string path, std::string body = {}, Headers headers = {}) {
    Request request;
    request.method = std::move(method);
    if (auto q = path.find('?'); q != std::string::npos) {
      request.query = path.substr(q + 1);
      path.resize(q);
    }
    request.path = std::move(path);
    request.body = std::move(body);
    request.headers = std::move(headers);
    return service_->handle(request);
  }

  // Throws on a body that is not JSON, which fails the test; the malformed-answer test parses by
  // itself for that reason.
  static Json json(const Response& response) { return Json::parse(response.body); }

  Json login() {
    auto response = call("POST", "/api/desktop/login");
    EXPECT_EQ(response.status, 200);
    return json(response);
  }

  // Takes the whole login answer and sends only its device code.
  Response poll(const Json& login) {
    return call("POST", "/api/desktop/token", Json{{"device_code", login["device_code"]}}.dump(),
                {{"content-type", "application/json"}});
  }

  Response get_with_token(const std::string& path, const std::string& token) {
    return call("GET", path, {}, {{"Authorization", "Bearer " + token}});
  }

  // Goes through the full flow and returns the token. The approve call names no code, which is
  // enough with a single login pending.
  std::string sign_in() {
    auto started = login();
    EXPECT_EQ(call("POST", "/_control/approve").status, 200);
    return json(poll(started))["access_token"];
  }

  // Starts at the clock's zero point and moves only when a test adds to it.
  std::chrono::steady_clock::time_point now_{};
  std::optional<Service> service_;
};

TEST_F(ServiceTest, DeviceFlowFromLoginToLogout) {
  auto started = login();
  auto user_code = started["user_code"].get<std::string>();
  EXPECT_TRUE(std::regex_match(user_code, std::regex("[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}")))
      << user_code;
  EXPECT_FALSE(started["device_code"].get<std::string>().empty());
  EXPECT_EQ(started["verification_uri"], "http://localhost:3000/desktop");
  EXPECT_EQ(started["verification_uri_complete"],
            "http://localhost:3000/desktop?code=" + user_code);
  EXPECT_EQ(started["expires_in"], 600);
  EXPECT_EQ(started["interval"], 3);

  // Polling twice at the same instant shows that a pending poll neither uses up the login nor is
  // refused for coming sooner than the interval.
  EXPECT_EQ(poll(started).status, 428);
  EXPECT_EQ(poll(started).status, 428);

  auto approved = call("POST", "/_control/approve", Json{{"user_code", user_code}}.dump());
  ASSERT_EQ(approved.status, 200);
  // Only the user code was sent, so the matching device code proves that the right login was
  // found.
  EXPECT_EQ(json(approved)["device_code"], started["device_code"]);

  auto answer = poll(started);
  ASSERT_EQ(answer.status, 200);
  auto token = json(answer)["access_token"].get<std::string>();
  EXPECT_TRUE(std::regex_match(token, std::regex("zlv_[0-9A-Za-z]{40}"))) << token;
  // A device code gives one token only.
  EXPECT_EQ(poll(started).status, 400);

  auto me = get_with_token("/api/desktop/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(json(me)["id"], "u_demo");

  // The header name is in lower case here and capitalised in get_with_token; both must work. The
  // second logout gets 401 because the first one ended the token.
  EXPECT_EQ(call("POST", "/api/desktop/logout", {}, {{"authorization", "Bearer " + token}}).status,
            204);
  EXPECT_EQ(get_with_token("/api/desktop/me", token).status, 401);
  EXPECT_EQ(call("POST", "/api/desktop/logout", {}, {{"authorization", "Bearer " + token}}).status,
            401);
}

TEST_F(ServiceTest, DeviceCodeExpiresAtItsLifetime) {
  auto started = login();
  // The lifetime is 600 seconds and its end is exclusive: at 599 the code is still pending, at 600
  // it is gone.
  now_ += 599s;
  EXPECT_EQ(poll(started).status, 428);
  now_ += 1s;
  EXPECT_EQ(poll(started).status, 410);
  // Too late to approve, by any route.
  EXPECT_EQ(call("POST", "/_control/approve", Json{{"device_code", started["device_code"]}}.dump())
                .status,
            410);
  auto page = call("GET", "/desktop?code=" + started["user_code"].get<std::string>());
  EXPECT_EQ(page.status, 410);
  // The refused approval and the page view must not have revived the code.
  EXPECT_EQ(poll(started).status, 410);
}

TEST_F(ServiceTest, ApprovedButUncollectedCodeStillExpires) {
  auto started = login();
  ASSERT_EQ(call("POST", "/_control/approve").status, 200);
  // Approval does not extend the lifetime: the token has to be collected before 600 seconds are
  // over.
  now_ += 600s;
  EXPECT_EQ(poll(started).status, 410);
}

// Same fixture with logins that approve themselves after 5 seconds. The options come from a static
// function because they are needed before the base class exists.
class AutoApproveTest : public ServiceTest {
 protected:
  AutoApproveTest() : ServiceTest(with_auto_approve(5s)) {}
  static Options with_auto_approve(std::chrono::seconds after) {
    Options options;
    options.auto_approve_after = after;
    return options;
  }
};

TEST_F(AutoApproveTest, LoginApprovesItselfAfterTheDelay) {
  auto started = login();
  // One second short of the delay the login is still pending; the next second reaches 5 and the
  // poll succeeds with no approve call.
  now_ += 4s;
  EXPECT_EQ(poll(started).status, 428);
  now_ += 1s;
  auto answer = poll(started);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(get_with_token("/api/desktop/servers", json(answer)["access_token"]).status, 200);
}

TEST_F(ServiceTest, ApprovalPageApprovesTheCodeItShows) {
  auto started = login();
  auto user_code = started["user_code"].get<std::string>();

  auto page = call("GET", "/desktop?code=" + user_code);
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.content_type.starts_with("text/html"));
  EXPECT_NE(page.body.find(user_code), std::string::npos);
  EXPECT_NE(page.body.find("action=\"/desktop/approve\""), std::string::npos);
  EXPECT_NE(page.body.find(">Approve</button>"), std::string::npos);
  // Looking at the page must not approve anything; only the form's POST does.
  EXPECT_EQ(poll(started).status, 428);

  // Typed by hand: lower case, no hyphen.
  std::string typed;
  for (char c : user_code) {
    // A code such as "ABCD-EFGH" is sent as "abcdefgh", so the service has to ignore case and the
    // hyphen when it looks a code up.
    if (c != '-') typed.push_back(static_cast<char>(std::tolower(c)));
  }
  auto done = call("POST", "/desktop/approve", "code=" + typed,
                   {{"content-type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(done.status, 200);
  EXPECT_NE(done.body.find("Approved"), std::string::npos);
  EXPECT_EQ(poll(started).status, 200);
}

TEST_F(ServiceTest, ApprovalPageEscapesTheEchoedCode) {
  // Decoded, the first value is a script element and the second closes an attribute with a quote
  // before opening an img tag, so both element text and attribute values are covered.
  for (auto path : {"/desktop?code=%3Cscript%3Ealert(1)%3C%2Fscript%3E",
                    "/login?next=%22%3E%3Cimg%20src%3Dx%3E"}) {
    auto page = call("GET", path);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << path;
    EXPECT_EQ(page.body.find("<img"), std::string::npos) << path;
    // Shows that the value was echoed in escaped form; a page that dropped it would pass the two
    // checks above without testing the escaping.
    EXPECT_NE(page.body.find("&lt;"), std::string::npos) << path;
  }
  EXPECT_EQ(call("GET", "/desktop?code=NOPE-NOPE").status, 404);
  EXPECT_EQ(call("POST", "/desktop/approve", "code=NOPE-NOPE").status, 404);
}

TEST_F(ServiceTest, BearerReadsRefuseMissingUnknownOrMalformedCredentials) {
  auto token = sign_in();
  struct Case {
    const char* name;
    Headers headers;
    int status;
  };
  // The refused rows each break one part of the header, next to two rows that must pass. The last
  // shows that both the header name and the scheme are matched without regard to case.
  const Case cases[] = {
      {"no header", {}, 401},
      {"other scheme", {{"authorization", "Basic " + token}}, 401},
      {"scheme only", {{"authorization", "Bearer "}}, 401},
      {"token without scheme", {{"authorization", token}}, 401},
      {"unknown token", {{"authorization", "Bearer zlv_unknown"}}, 401},
      {"valid", {{"authorization", "Bearer " + token}}, 200},
      {"scheme in another case", {{"AUTHORIZATION", "bearer " + token}}, 200},
  };
  for (const auto& c : cases) {
    for (auto path : {"/api/desktop/me", "/api/desktop/servers", "/api/desktop/orders"}) {
      EXPECT_EQ(call("GET", path, {}, c.headers).status, c.status) << c.name << " " << path;
    }
  }
  // The catalog is public, so it answers without credentials.
  EXPECT_EQ(call("GET", "/api/desktop/catalog").status, 200);
}

TEST_F(ServiceTest, TokenPollRejectsBadBodies) {
  // Covers an empty body, text that is not JSON, a value that is not an object, a code of the
  // wrong type and a missing code. All give the same error.
  for (auto body : {"", "not json", "[]", R"({"device_code": 5})", "{}"}) {
    auto answer = call("POST", "/api/desktop/token", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(json(answer)["error"], "invalid_request") << body;
  }
  // A well-formed request with an unknown code also gives 400, so a client has to tell the two
  // apart by the error field.
  auto unknown = call("POST", "/api/desktop/token", R"({"device_code": "nope"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(json(unknown)["error"], "invalid_grant");
}

TEST_F(ServiceTest, WrongMethodsAndUnknownPaths) {
  auto wrong = call("GET", "/api/desktop/login");
  EXPECT_EQ(wrong.status, 405);
  ASSERT_EQ(wrong.headers.size(), 1u);
  // A 405 answer names the method that would have worked.
  EXPECT_EQ(wrong.headers[0], (std::pair<std::string, std::string>{"Allow", "POST"}));
  EXPECT_EQ(call("POST", "/api/desktop/servers").status, 405);
  EXPECT_EQ(call("GET", "/api/desktop/nothing").status, 404);
  // The prefix must end at a slash: "desktopx" does not count as "desktop".
  EXPECT_EQ(call("GET", "/api/desktopx/me").status, 404);
  EXPECT_EQ(call("GET", "/_control/nothing").status, 404);
}

TEST_F(ServiceTest, FaultsAnswerForTheNextRequestsOfTheirPath) {
  auto token = sign_in();
  auto servers = [&] { return get_with_token("/api/desktop/servers", token); };

  // Queues four faults in one call, each tied to its own path, so that they do not use each other
  // up.
  ASSERT_EQ(call("POST", "/_control/faults",
                 R"([{"path": "/api/desktop/servers", "status": 503, "count": 2},
                     {"path": "/api/desktop/orders", "malformed": true},
                     {"path": "/api/desktop/me", "delay_ms": 1500},
                     {"path": "/api/desktop/catalog", "method": "post", "status": 500}])")
                .status,
            204);
  EXPECT_EQ(servers().status, 503);
  EXPECT_EQ(servers().status, 503);
  // The count of 2 is spent, so the normal answer is back.
  EXPECT_EQ(servers().status, 200);

  auto orders = get_with_token("/api/desktop/orders", token);
  EXPECT_EQ(orders.status, 200);
  // With exceptions off, parse returns a discarded value for broken JSON, which is what a
  // malformed fault has to produce, still under status 200.
  EXPECT_TRUE(Json::parse(orders.body, nullptr, false).is_discarded()) << orders.body;
  // A fault without a count applies once, so the second read is whole again.
  EXPECT_EQ(json(get_with_token("/api/desktop/orders", token)).size(), 3u);

  auto me = get_with_token("/api/desktop/me", token);
  EXPECT_EQ(me.status, 200);
  // The service only reports the delay in the response and leaves the waiting to its caller, so
  // this test takes no real time.
  EXPECT_EQ(me.delay, 1500ms);
  EXPECT_EQ(json(me)["name"], "Demo");

  // The method filter leaves GET alone; the fault stays queued.
  EXPECT_EQ(call("GET", "/api/desktop/catalog").status, 200);
  EXPECT_EQ(json(call("GET", "/_control/faults")).size(), 1u);
  // The filter was given as "post" and still matches POST. Once used, the fault leaves the queue
  // empty.
  EXPECT_EQ(call("POST", "/api/desktop/catalog").status, 500);
  EXPECT_TRUE(json(call("GET", "/_control/faults")).empty());
}

TEST_F(ServiceTest, FaultedPollLeavesTheApprovalInPlace) {
  auto started = login();
  ASSERT_EQ(call("POST", "/_control/approve").status, 200);
  ASSERT_EQ(
      call("POST", "/_control/faults", R"({"path": "/api/desktop/token", "status": 500})").status,
      204);
  // The fault answers in place of the real handler, so the approved code is not spent and the next
  // poll still gets the token.
  EXPECT_EQ(poll(started).status, 500);
  EXPECT_EQ(poll(started).status, 200);
}

TEST_F(ServiceTest, InvalidFaultsAreRefusedWhole) {
  // The bad bodies cover a missing or relative path, a control path, values out of range or of the
  // wrong type, and faults with no effect. The last is a list whose first entry is valid and whose
  // second is not.
  for (auto body :
       {"not json", R"({"status": 500})", R"({"path": "relative", "status": 500})",
        R"({"path": "/_control/reset", "status": 500})", R"({"path": "/x", "status": 99})",
        R"({"path": "/x", "status": "500"})", R"({"path": "/x", "status": 500, "count": 0})",
        R"({"path": "/x", "delay_ms": -1})", R"({"path": "/x"})",
        R"([{"path": "/x", "status": 500}, {"path": "/y"}])"}) {
    EXPECT_EQ(call("POST", "/_control/faults", body).status, 400) << body;
  }
  // Nothing may be queued, not even the valid first entry of that last list.
  EXPECT_TRUE(json(call("GET", "/_control/faults")).empty());
}

TEST_F(ServiceTest, RequestLogMasksEveryCredentialWhole) {
  auto token = sign_in();
  // Empties the log of the sign-in requests, so that the entries checked below start at index 0.
  ASSERT_EQ(call("DELETE", "/_control/requests").status, 204);
  get_with_token("/api/desktop/me", token);
  call("GET", "/api/desktop/orders?page=2", {}, {{"Authorization", "Bearer zlv_not_a_real_one"}});
  // Forms other than "Bearer <token>": the token first, a tab, another scheme, other
  // headers that carry credentials.
  const std::vector<Headers> odd = {
      {{"Authorization", "zlv_first Bearer"}},
      {{"Authorization", "Bearer\tzlv_tabbed"}},
      {{"Authorization", "Token zlv_scheme"}},
      {{"authorization", "  zlv_spaced  x"}},
      {{"Proxy-Authorization", "Basic zlv_proxy"}},
      {{"Cookie", "sid=zlv_cookie"}},
      {{"X-Api-Key", "zlv_apikey"}},
      {{"X-Session-Token", "zlv_session"}},
  };
  for (const auto& headers : odd) call("GET", "/api/desktop/servers", {}, headers);

  auto log = call("GET", "/_control/requests");
  for (std::string secret :
       {token, std::string("zlv_not_a_real_one"), std::string("zlv_first"),
        std::string("zlv_tabbed"), std::string("zlv_scheme"), std::string("zlv_spaced"),
        std::string("zlv_proxy"), std::string("zlv_cookie"), std::string("zlv_apikey"),
        std::string("zlv_session")})
    EXPECT_EQ(log.body.find(secret), std::string::npos) << secret;
  auto entries = json(log);
  // Two requests before the list and eight from it make ten.
  ASSERT_EQ(entries.size(), 2u + odd.size());  // control calls stay out of the log
  EXPECT_EQ(entries[0]["method"], "GET");
  EXPECT_EQ(entries[0]["path"], "/api/desktop/me");
  EXPECT_EQ(entries[0]["status"], 200);
  // Header names are logged in lower case, although this one was sent as "Authorization".
  EXPECT_EQ(entries[0]["headers"]["authorization"], "[masked]");
  EXPECT_EQ(entries[1]["query"], "page=2");
  EXPECT_EQ(entries[1]["status"], 401);
  // Other headers are shown as sent.
  call("GET", "/api/desktop/me", {}, {{"Accept", "application/json"}});
  // The newest entry is last. This guards against masking every header, which would satisfy the
  // secrecy checks but make the log useless.
  EXPECT_EQ(json(call("GET", "/_control/requests")).back()["headers"]["accept"],
            "application/json");
}

TEST_F(ServiceTest, DeeplyNestedRecordsAreRefused) {
  // The very deep input would exhaust the stack of a recursive parser, so it must be refused
  // before that. The second input is only one level over the limit of 64 and pins down the
  // boundary.
  for (const auto& body : {std::string(100'000, '[') + std::string(100'000, ']'),
                           std::string(65, '[') + std::string(65, ']')}) {
    auto answer = call("PUT", "/_control/servers", body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(json(answer)["error"], "invalid_json");
  }
  // 64 levels are kept, and brackets inside strings are text.
  const std::string deepest = std::string(64, '[') + "\"[[[{\\\"\"" + std::string(64, ']');
  ASSERT_EQ(call("PUT", "/_control/servers", deepest).status, 204);
  EXPECT_EQ(call("GET", "/_control/servers").body, deepest);
}

TEST_F(ServiceTest, ControlSetsRecordsAndResetRestoresTheSamples) {
  auto token = sign_in();
  // An empty list is a valid record set and must be served as such, not replaced by the samples.
  ASSERT_EQ(call("PUT", "/_control/servers", "[]").status, 204);
  ASSERT_EQ(call("PUT", "/_control/orders", R"([{"id": "o9", "status": "FAILED"}])").status, 204);
  ASSERT_EQ(call("PUT", "/_control/user", R"({"id": "u2", "name": "Zoé"})").status, 204);
  EXPECT_EQ(get_with_token("/api/desktop/servers", token).body, "[]");
  EXPECT_EQ(json(get_with_token("/api/desktop/orders", token))[0]["id"], "o9");
  EXPECT_EQ(json(get_with_token("/api/desktop/me", token))["name"], "Zoé");

  // Servers must be an array and the user an object, so each is sent the other's shape; the third
  // body is cut short.
  EXPECT_EQ(call("PUT", "/_control/servers", "{}").status, 400);
  EXPECT_EQ(call("PUT", "/_control/user", "[]").status, 400);
  EXPECT_EQ(call("PUT", "/_control/orders", "[oops").status, 400);

  // Reset also forgets the tokens, which is why the old one gets 401 and a fresh one is needed to
  // see the samples.
  ASSERT_EQ(call("POST", "/_control/reset").status, 204);
  EXPECT_EQ(get_with_token("/api/desktop/servers", token).status, 401);
  // Gives a token directly, without a login and its approval.
  auto fresh = call("POST", "/_control/tokens");
  ASSERT_EQ(fresh.status, 200);
  EXPECT_EQ(json(get_with_token("/api/desktop/servers", json(fresh)["access_token"])).size(), 3u);
}

TEST_F(ServiceTest, SampleRecordsFollowTheOrigin) {
  auto token = sign_in();
  auto servers = json(get_with_token("/api/desktop/servers", token));
  ASSERT_EQ(servers.size(), 3u);
  // The host comes from the origin without its port 3000; the game port is the record's own.
  EXPECT_EQ(servers[0]["address"], "play.localhost:25565");
  // One sample has no address, so clients have a null to cope with.
  EXPECT_TRUE(servers[2]["address"].is_null());
  auto catalog = json(call("GET", "/api/desktop/catalog"));
  std::vector<std::string> slugs;
  for (const auto& game : catalog) slugs.push_back(game["slug"]);
  // The order counts here, and the index used below depends on it.
  EXPECT_EQ(slugs, (std::vector<std::string>{"minecraft", "cs2", "rust", "valheim", "palworld"}));
  EXPECT_EQ(catalog[1]["url"], "http://localhost:3000/jeux/cs2");
}

TEST_F(ServiceTest, UpdateFeedAnswersNoContentUntilAReleaseIsSet) {
  const std::string path = "/api/desktop/update/windows/x86_64/nsis";
  EXPECT_EQ(call("GET", path).status, 204);

  // A release without a target serves every kind; the one set next is for a single kind and wins
  // there, while linux still gets 0.3.0.
  ASSERT_EQ(call("PUT", "/_control/update", R"({"release": {"version": "0.3.0"}})").status, 204);
  ASSERT_EQ(call("PUT", "/_control/update",
                 R"({"release": {"version": "0.4.0"}, "target": "windows", "arch": "x86_64",
                     "bundle_type": "nsis"})")
                .status,
            204);
  EXPECT_EQ(json(call("GET", path))["version"], "0.4.0");
  EXPECT_EQ(json(call("GET", "/api/desktop/update/linux/x86_64/deb"))["version"], "0.3.0");

  // The feed path needs target, arch and bundle type, and none may be empty, so the doubled slash
  // is refused too.
  EXPECT_EQ(call("GET", "/api/desktop/update/windows/x86_64").status, 404);
  EXPECT_EQ(call("GET", "/api/desktop/update/windows//nsis").status, 404);
  EXPECT_EQ(call("PUT", "/_control/update", R"({"release": "0.3.0"})").status, 400);
  // A target given without arch and bundle type is refused here, even to clear a release.
  EXPECT_EQ(call("PUT", "/_control/update", R"({"release": null, "target": "windows"})").status,
            400);

  // Null takes back the release for every kind, so linux is at 204 again. DELETE then leaves
  // nothing for the windows path either.
  ASSERT_EQ(call("PUT", "/_control/update", R"({"release": null})").status, 204);
  EXPECT_EQ(call("GET", "/api/desktop/update/linux/x86_64/deb").status, 204);
  ASSERT_EQ(call("DELETE", "/_control/update").status, 204);
  EXPECT_EQ(call("GET", path).status, 204);
}

TEST(ServiceRandom, FreshValuesComeFromTheRandomSource) {
  // Default options, so the service uses its own random source and its own clock.
  Service service(Options{});
  std::set<std::string> seen;
  Request login;
  login.method = "POST";
  login.path = "/api/desktop/login";
  for (int i = 0; i < 20; ++i) {
    auto started = Json::parse(service.handle(login).body);
    seen.insert(started["device_code"]);
    seen.insert(started["user_code"]);
  }
  // Twenty logins with two codes each give 40 values. The set drops duplicates, so any repeat
  // would lower the size.
  EXPECT_EQ(seen.size(), 40u);
}

TEST(ServiceRandom, AFailingRandomSourceIsAServerErrorNotACrash) {
  Options options;
  // The exception must not leave handle: it becomes a 500 whose message carries the exception's
  // text.
  options.random = [](std::span<unsigned char>) { throw std::runtime_error("no entropy"); };
  Service service(options);
  Request login;
  login.method = "POST";
  login.path = "/api/desktop/login";
  auto answer = service.handle(login);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(Json::parse(answer.body)["message"], "no entropy");
}

TEST(ParseForm, DecodesPlusAndPercentAndKeepsBrokenEscapes) {
  // A plus becomes a space and %2D a hyphen. "%zz" has no hex digits and "%4" ends too soon, so
  // both stay as written. A name with no equals sign gets an empty value, and a pair with an empty
  // name must not upset the rest.
  auto form = parse_form("code=ab+cd%2D12&empty=&flag&bad=%zz%4&=x");
  EXPECT_EQ(form["code"], "ab cd-12");
  EXPECT_EQ(form["empty"], "");
  EXPECT_EQ(form["flag"], "");
  EXPECT_EQ(form["bad"], "%zz%4");
}

class PublishTest : public ServiceTest {
 protected:
  static Options signing() {
    Options o;
    o.sign = [](std::string_view bytes,
                std::string_view comment) -> std::expected<std::string, std::string> {
      return "signature of " + std::string(bytes) + " / " + std::string(comment);
    };
    return o;
  }
  PublishTest() : ServiceTest(signing()) {
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    file_ = std::filesystem::temp_directory_path() / ("zelvo-publish-" + std::to_string(getpid()));
    // The temporary stream closes at the end of the statement, so the bytes are on disk before any
    // test publishes the file.
    std::ofstream(file_) << "release bytes";
  }
  ~PublishTest() override { std::filesystem::remove(file_); }
  std::filesystem::path file_;
};

TEST_F(PublishTest, PublishesASignedFileForOneKindOrAny) {
  auto published = call("POST", "/_control/publish",
                        Json{{"file", file_.string()},
                             {"version", "0.3.0"},
                             {"target", "linux"},
                             {"arch", "x86_64"},
                             {"bundle_type", "local"},
                             {"content_length", false}}
                            .dump());
  ASSERT_EQ(published.status, 200) << published.body;
  auto feed = json(call("GET", "/api/desktop/update/linux/x86_64/local"));
  EXPECT_EQ(feed["version"], "0.3.0");
  // Published for the "local" bundle only, so the neighbouring kind still has no release.
  EXPECT_EQ(call("GET", "/api/desktop/update/linux/x86_64/deb").status, 204);
  // The signature is the Base64 of the signature file; the trusted comment names the version.
  EXPECT_EQ(feed["signature"], "c2lnbmF0dXJlIG9mIHJlbGVhc2UgYnl0ZXMgLyB6ZWx2byAwLjMuMA==");
  const std::string url = feed["url"];
  ASSERT_TRUE(url.starts_with("http://localhost:3000/releases/"));
  auto served = call("GET", url.substr(21));
  EXPECT_EQ(served.body, "release bytes");
  // Asking for no content length makes the answer chunked, so a client cannot know the size in
  // advance.
  EXPECT_TRUE(served.chunked);

  // No target is given, so this release serves any kind, as the deb request below shows.
  ASSERT_EQ(call("POST", "/_control/publish",
                 Json{{"file", file_.string()}, {"version", "0.4.0"}, {"tamper", true}}.dump())
                .status,
            200);
  auto any = json(call("GET", "/api/desktop/update/linux/x86_64/deb"));
  auto tampered = call("GET", any["url"].get<std::string>().substr(21));
  // Tampering keeps the size and changes the content, so a client that compares only sizes would
  // not notice; its signature check has to.
  EXPECT_EQ(tampered.body.size(), std::string("release bytes").size());
  EXPECT_NE(tampered.body, "release bytes");
  EXPECT_FALSE(tampered.chunked);

  // A missing file name, a file that does not exist and a tamper value that is not a boolean are
  // each refused.
  for (const char* bad :
       {R"({"version": "0.3.0"})", R"({"file": "/nonexistent", "version": "1.0.0"})",
        R"({"file": "/etc/hostname", "version": "1.0.0", "tamper": "yes"})"})
    EXPECT_EQ(call("POST", "/_control/publish", bad).status, 400) << bad;
  EXPECT_EQ(call("GET", "/releases/9/zelvo").status, 404);
}

// The plain fixture sets no signer. The request itself is well formed, so the answer is 503 and
// not 400.
TEST_F(ServiceTest, PublishingNeedsASigningKey) {
  EXPECT_EQ(
      call("POST", "/_control/publish", R"({"file": "/etc/hostname", "version": "1.0.0"})").status,
      503);
}

}  // namespace
}  // namespace devservice
