/*
 * Runs the updater's downloads and its page commands against a loopback HTTP server. NetTest
 * drives Net directly: work is started, then the main queue is pumped until the callback has
 * delivered a result. CommandsTest builds on it, hands the Net over to the registered commands and
 * calls them by name as a page would, with a fake installer that records instead of installing. A
 * typical path is check, which gives a rid, then download and verification, then the installer and
 * the host's exit. Temporary folders are counted along the way, to show when a download's files
 * are gone.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "manifest/manifest.hpp"
#include "relay/support.hpp"
#include "support/system.hpp"
#include "updater/fixtures.hpp"
#include "updater/updater.hpp"

namespace {

using namespace zelvo::updater;
using zelvo::test::LoopbackServer;
using zelvo::test::QueueMain;
namespace bridge = zelvo::bridge;

// The temporary folders this test run's downloads made and left behind.
int leftover_folders(const std::string& prefix) {
  // The prefix holds the process id and ends in a dash, so a run with id 12 does not count the
  // folders of one with id 123.
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (e.path().filename().string().starts_with(prefix)) ++n;
  return n;
}

// Records the progress events in the order they arrive. The length means two things: for the start
// it is the announced size, empty when unknown; for a chunk it is that chunk's own size, which is
// why chunk_total can read it without a check.
struct Events {
  std::vector<Progress> seen;
  std::string kinds() const {
    std::string s;
    for (const auto& p : seen)
      s += p.kind == Progress::Kind::started ? 'S' : p.kind == Progress::Kind::chunk ? 'P' : 'F';
    // Runs of chunks as one letter, so the shape reads "SPF".
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
  }
  std::uint64_t chunk_total() const {
    std::uint64_t n = 0;
    for (const auto& p : seen)
      if (p.kind == Progress::Kind::chunk) n += *p.length;
    return n;
  }
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = "zelvo-nettest-" + std::to_string(zelvo::test::process_id()) + "-";
    make_net({});
  }
  // The main queue, folder prefix and redirect protocols are set here over whatever the caller
  // passed; the other options stay as given. An earlier Net is shut down before it is replaced.
  // The check for null matters on the first call from SetUp, when there is none yet.
  void make_net(NetOptions o) {
    if (net) net->shutdown();
    o.main = &main;
    o.temp_prefix = prefix;
    o.redirect_protocols = "http,https";
    net = std::move(*Net::create(o));
  }

  std::expected<Download, std::string> download(const std::string& url, Events& events) {
    // Two layers: the optional tells whether the callback has run, the expected inside tells
    // whether the download worked. Both callbacks refer to locals of this function or its caller,
    // so it stays here pumping until the result is in.
    std::optional<std::expected<Download, std::string>> out;
    net->download(
        url, {}, [&](const Progress& p) { events.seen.push_back(p); },
        [&](auto r) { out = std::move(r); });
    main.pump_until([&] { return out.has_value(); });
    return std::move(*out);
  }

  // Declared before `net`, so it is destroyed after it: the Net was given a pointer to this queue.
  QueueMain main;
  std::string prefix;
  std::unique_ptr<Net> net;
};

TEST_F(NetTest, ProgressInChunkOrderWithAndWithoutContentLength) {
  const std::string body = [] {
    std::string s;
    // The letters repeat every 26 bytes, so a piece that is lost or out of place shows in the
    // comparison. A 40000-byte piece, for instance, shifts the letters by 12.
    for (int i = 0; i < 300000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  LoopbackServer server;
  server.http.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.http.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](size_t at, httplib::DataSink& sink) {
          // Seven pieces of 40000 bytes and a last one of 20000 make up the 300000. The size is
          // never announced, so the client learns the end from done().
          if (at < body.size())
            sink.write(body.data() + at, std::min<size_t>(40000, body.size() - at));
          else
            sink.done();
          return true;
        });
  });
  server.http.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/octet-stream");
  });
  server.start();

  struct Case {
    const char* path;
    // Empty means that no size was announced, which is not the same as an announced size of 0. The
    // empty file therefore has a length but no chunk, and its shape is "SF".
    std::optional<std::uint64_t> length;
    std::string shape;
    std::size_t size;
  } cases[] = {{"/sized", body.size(), "SPF", body.size()},
               {"/chunked", std::nullopt, "SPF", body.size()},
               {"/empty", 0, "SF", 0}};
  for (const auto& c : cases) {
    Events events;
    auto d = download(server.origin() + c.path, events);
    ASSERT_TRUE(d) << c.path << ": " << d.error();
    EXPECT_EQ(events.kinds(), c.shape) << c.path;
    EXPECT_EQ(events.seen.front().length, c.length) << c.path;
    EXPECT_EQ(events.chunk_total(), c.size) << c.path;
    EXPECT_EQ(zelvo::test::read_text(d->file), body.substr(0, c.size)) << c.path;
    // The folder must be open to its owner alone (0700), which is tested only where files have
    // POSIX permissions.
    auto mode = std::filesystem::status(d->dir->path()).permissions();
    if (zelvo::test::kPosixFiles) {
      EXPECT_EQ(mode, std::filesystem::perms::owner_all) << c.path;
    }
  }
  // Each result went out of scope at the end of its round, and its folder has to go with it.
  EXPECT_EQ(leftover_folders(prefix), 0);
}

TEST_F(NetTest, FailedDownloadsLeaveNothingBehind) {
  NetOptions o;
  // The limits are small so that the cases fail quickly. Files of 150000 bytes break the size
  // limit, while the others stay below 100000 and have to fail for their own reason.
  o.max_download = 100000;
  o.min_speed = 1024;
  o.slow_window = std::chrono::seconds(2);
  make_net(o);
  LoopbackServer server;
  const std::string big(150000, 'x');
  server.http.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  server.http.Get("/big-chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t at, httplib::DataSink& sink) {
                                       // Without an announced size the limit can only be noticed
                                       // while counting: ten pieces reach exactly 100000 bytes and
                                       // the eleventh passes it. The size of `big` has to stay a
                                       // multiple of 10000, because each write takes a full piece.
                                       if (at < big.size())
                                         sink.write(big.data() + at, 10000);
                                       else
                                         sink.done();
                                       return true;
                                     });
  });
  // About 250 bytes a second, until the client goes (or 30 s).
  server.http.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t at, httplib::DataSink& sink) {
                                       // 7500 bytes are 150 pieces of 50, and at 200 ms each that
                                       // gives the 30 seconds. The writable test ends the handler
                                       // sooner, once the client has given up, so the server is
                                       // not kept busy.
                                       if (at >= 7500 || !sink.is_writable()) return false;
                                       sink.write(std::string(50, 't').data(), 50);
                                       std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                       return true;
                                     });
  });
  server.http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  // Promises more than it sends, then goes away mid-body.
  server.http.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // The promised 90000 bytes are under the size limit, so the failure can come only from the
    // body ending after 5000.
    res.set_content_provider(90000, "application/octet-stream",
                             [](size_t at, size_t, httplib::DataSink& sink) {
                               if (at > 0) return false;
                               return sink.write(std::string(5000, 'y').data(), 5000);
                             });
  });
  server.start();
  const std::string cut_url = server.origin() + "/cut";

  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {server.origin() + "/big", "the download is larger than the limit of 100000 bytes"},
      {server.origin() + "/big-chunked", "the download is larger than the limit of 100000 bytes"},
      {server.origin() + "/missing", "the download failed with status 404"},
      {server.origin() + "/trickle",
       "the download stayed below 1 KiB/s for 2 s and was stopped; try again later"},
      {cut_url, "error sending request: "},
      {"http://127.0.0.1:1/closed", "error sending request: "},
  };
  for (const auto& c : cases) {
    Events events;
    auto d = download(c.url, events);
    ASSERT_FALSE(d) << c.url;
    EXPECT_TRUE(d.error().starts_with(c.error)) << c.url << ": " << d.error();
    // Chunks may have been reported before the failure, but a finish must not be. The folder has
    // to be gone by the time the error is delivered, not at some later cleanup.
    EXPECT_EQ(events.kinds().find('F'), std::string::npos) << c.url;
    EXPECT_EQ(leftover_folders(prefix), 0) << c.url;
  }
}

// ---- the commands, with a stand-in for the platform's installer ----

struct FakeInstaller final : Installer {
  std::vector<std::string> installed;  // the bytes handed over
  // When set, both install and restart fail with this text and record nothing.
  std::string refusal;
  int restarts = 0;
  int exits = 0;
  std::expected<void, std::string> install(const Release&, Download& file) override {
    if (!refusal.empty()) return std::unexpected(refusal);
    // The bytes are read at once, because the download's folder may be gone when the test looks at
    // them.
    installed.push_back(zelvo::test::read_text(file.file));
    return {};
  }
  std::expected<void, std::string> restart() override {
    if (!refusal.empty()) return std::unexpected(refusal);
    ++restarts;
    return {};
  }
  // Counts instead of ending the process, so the test can go on. CommandsTest::call also takes a
  // count above 0 as the sign that a command is done.
  void exit_now() override { ++exits; }
};

class CommandsTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The handlers run on the server's threads. The counter is atomic for that reason; the plain
    // members are set by the tests between calls, before the request that reads them.
    server.http.Get("/feed", [this](const httplib::Request&, httplib::Response& res) {
      ++feed_requests;
      res.status = feed_status;
      if (!feed_body.empty()) res.set_content(feed_body, "application/json");
    });
    server.http.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(file, "application/octet-stream");
    });
    server.start();
    installer = std::make_shared<FakeInstaller>();
  }

  // Call it once in a test: it moves `net` into the commands, after which the download helper of
  // NetTest has no Net to use. `plain_origin` has to match the endpoint's origin for a plain HTTP
  // feed to be asked at all.
  void install_commands(std::string endpoint, std::string plain_origin,
                        std::string bundle_type = "local") {
    Settings s;
    s.endpoints = {std::move(endpoint)};
    s.public_key = signer.public_key();
    s.target = Target{"0.2.3", "linux", "x86_64", std::move(bundle_type)};
    s.plain_origin = std::move(plain_origin);
    ASSERT_TRUE(
        zelvo::updater::install(registry, s, std::shared_ptr<Net>(std::move(net)), installer));
    zelvo::updater::install_restart(registry, installer);
  }

  // Calls a command; answers nullopt when it has not answered once the work is done.
  std::optional<bridge::Result> call(std::string_view name, const Json& args) {
    std::optional<bridge::Result> out;
    registry.dispatch("main", name, args, [&](bridge::Result r) { out = std::move(r); });
    // Some commands answer within dispatch and need no pumping. A successful install or restart
    // never answers, so the exit count ends the wait instead. Set it back to 0 before a command
    // that answers later, or the wait ends at once and the result looks like no answer.
    if (!out) main.pump_until([&] { return out.has_value() || installer->exits > 0; });
    return out;
  }

  // `signature` is the text of a signature file, encoded here as the feed carries it. Tests that
  // only check for updates can pass "x", since the check does not judge the signature.
  std::string release(const std::string& version, const std::string& signature) {
    return Json{{"version", version},
                {"url", server.origin() + "/file"},
                {"signature", zelvo::test::base64(signature)},
                {"notes", "Notes"},
                {"pub_date", "2026-12-21T13:00:00Z"}}
        .dump();
  }

  // Pulls what the channel holds, as the bridge script does.
  Json pull(const std::string& id) {
    // There is no pumping here, so the pull has to answer within dispatch. No answer or a failure
    // gives a null Json, which the callers notice when they look for an object or a field.
    std::optional<bridge::Result> out;
    registry.dispatch("main", bridge::kChannelPull, {{"id", id}},
                      [&](bridge::Result r) { out = std::move(r); });
    return out && *out ? **out : Json();
  }

  LoopbackServer server;
  zelvo::test::Signer signer;
  bridge::Registry registry{zelvo::manifest::builtin().permissions};
  std::shared_ptr<FakeInstaller> installer;
  std::atomic<int> feed_requests{0};
  int feed_status = 200;
  std::string feed_body;
  // 200006 bytes: 200000 times "r" and the six letters of "elease". The expected contentLength in
  // DownloadAndInstall depends on this size.
  std::string file = std::string(200000, 'r') + "elease";
};

TEST_F(CommandsTest, CheckOverTheNetwork) {
  install_commands(server.origin() + "/feed?t={{target}}", server.origin());
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string result;  // "null", "0.3.0" or the failure text
  } cases[] = {
      {"no update", 204, "", "null"},
      {"equal version", 200, release("0.2.3", "x"), "null"},
      {"newer", 200, release("0.3.0", "x"), "0.3.0"},
      {"server error", 503, "", std::string(kNoRelease)},
      {"malformed", 200, "{", "the release JSON is malformed"},
  };
  for (const auto& c : cases) {
    feed_status = c.status;
    feed_body = c.body;
    auto r = call("updater:check", Json::object());
    ASSERT_TRUE(r) << c.name;
    // Puts the three outcomes into one string for the table: the error text, "null" for no update,
    // or the version on offer.
    std::string got = !*r               ? r->error()
                      : (*r)->is_null() ? "null"
                                        : (**r)["version"].get<std::string>();
    EXPECT_EQ(got, c.result) << c.name;
  }
  feed_body = release("0.3.0", "x");
  // The arrays are spelled out because nlohmann's brace lists turn a list of pairs that start with
  // a string into an object, here {"x-a": "b"} instead of a list of name and value.
  auto record = **call("updater:check", {{"headers", Json::array({Json::array({"x-a", "b"})})}});
  EXPECT_EQ(record["currentVersion"], "0.2.3");
  EXPECT_EQ(record["date"], "2026-12-21T13:00:00Z");
  EXPECT_EQ(record["body"], "Notes");
  EXPECT_EQ(record["rawJson"]["version"], "0.3.0");
  EXPECT_TRUE(record["rid"].is_number_unsigned());
}

// A distribution's build: its package manager updates it. The check says so without
// asking the feed, and nothing downloads or installs, whatever the page asks.
TEST_F(CommandsTest, ADistributionsBuildOffersNoUpdate) {
  install_commands(server.origin() + "/feed", server.origin(), "distro");
  feed_body = release("0.3.0", "x");
  auto r = call("updater:check", Json::object());
  ASSERT_TRUE(r && *r);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(**r, (Json{{"managed", true}}));
  for (const char* cmd : {"updater:download_and_install", "updater:download"}) {
    // Neither the rid nor the channel is valid, yet the answer is about the distribution, so that
    // refusal has to come before the arguments are looked at.
    auto refused = call(cmd, {{"rid", 1}, {"onEvent", "x"}});
    ASSERT_TRUE(refused && !*refused) << cmd;
    EXPECT_EQ(refused->error(), kUpdatesFromDistribution) << cmd;
  }
  EXPECT_EQ(feed_requests, 0);
  EXPECT_EQ(installer->exits, 0);
}

TEST_F(CommandsTest, PlainHttpEndpointRefusedBeforeAnyRequest) {
  // The server's plain HTTP origin is not the one allowed here, so the endpoint is refused, and
  // the request count shows that the feed was never asked.
  install_commands(server.origin() + "/feed", "http://localhost:3000");
  auto r = call("updater:check", Json::object());
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error(), kInsecureEndpoint);
  EXPECT_EQ(feed_requests, 0);
}

TEST_F(CommandsTest, DownloadAndInstall) {
  install_commands(server.origin() + "/feed", server.origin());
  const Json channel = {{"__zelvoChannel", "c1"}};
  const std::string named = "zelvo 0.3.0 zelvo-0.3.0-linux-x86_64";
  // The signature is made over `file` or a changed copy of it, while the server sends `file`
  // itself in every case. The altered case changes the last "e" to "E", and the three cases at the
  // end have a genuine signature whose trusted comment names the wrong version or none.
  struct Case {
    const char* name;
    std::string signature;
    std::string refusal;  // the installer's
    std::string error;    // empty: installed, and the host ends without an answer
    std::string announced = "0.3.0";
  } cases[] = {
      {"valid", signer.sign(file, false, named), "", ""},
      {"altered by one byte", signer.sign(file.substr(0, file.size() - 1) + "E", false, named), "",
       "the update's signature does not match its bytes"},
      {"another key", zelvo::test::Signer().sign(file, false, named), "",
       "the update was signed with another key"},
      {"installer refuses", signer.sign(file, false, named), "pkexec was not found",
       "pkexec was not found"},
      // The genuine signed file of an older release, announced as a newer one.
      {"older signed release announced as newer", signer.sign(file, false, "zelvo 0.2.2"), "",
       "the signed file is version 0.2.2, not the announced 0.4.0", "0.4.0"},
      {"signed as the running version", signer.sign(file, false, "zelvo 0.2.3"), "",
       "the signed file is version 0.2.3, not the announced 0.3.0"},
      {"signature naming no version", signer.sign(file), "",
       "the update's signature does not name its version"},
  };
  for (const auto& c : cases) {
    installer->installed.clear();
    // Has to be cleared before the calls below: an exit left over from the valid case would end
    // the wait in `call` too early.
    installer->exits = 0;
    installer->refusal = c.refusal;
    feed_body = release(c.announced, c.signature);
    auto record = **call("updater:check", Json::object());
    auto r = call("updater:download_and_install", {{"rid", record["rid"]}, {"onEvent", channel}});
    const Json got = pull("c1");
    ASSERT_TRUE(got.is_object()) << c.name;
    // A start, at least one chunk and a finish are expected even in the failing cases, because
    // signature and version are judged after the whole file has arrived.
    ASSERT_GE(got["messages"].size(), 3u) << c.name;
    EXPECT_EQ(got["messages"].front(),
              Json::parse(R"({"event":"Started","data":{"contentLength":200006}})"))
        << c.name;
    EXPECT_EQ(got["messages"][1]["event"], "Progress") << c.name;
    EXPECT_EQ(got["messages"].back(), Json::parse(R"({"event":"Finished"})")) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(r) << c.name << ": answered although the installer started";
      EXPECT_EQ(installer->installed, std::vector<std::string>{file}) << c.name;
      EXPECT_EQ(installer->exits, 1) << c.name;
    } else {
      ASSERT_TRUE(r && !*r) << c.name;
      EXPECT_TRUE(r->error().starts_with(c.error)) << c.name << ": " << r->error();
      // Empty also when the installer itself refuses, since the fake returns before it records the
      // bytes.
      EXPECT_TRUE(installer->installed.empty()) << c.name;
      EXPECT_EQ(installer->exits, 0) << c.name;
      EXPECT_EQ(got["closed"], true) << c.name;
    }
    EXPECT_EQ(leftover_folders(prefix), 0) << c.name;
  }
}

TEST_F(CommandsTest, DownloadThenInstallAndRestart) {
  install_commands(server.origin() + "/feed", server.origin());
  feed_body = release("0.3.0", signer.sign(file, false, "zelvo 0.3.0"));
  auto record = **call("updater:check", Json::object());
  auto bytes =
      call("updater:download", {{"rid", record["rid"]}, {"onEvent", {{"__zelvoChannel", "d"}}}});
  ASSERT_TRUE(bytes && *bytes) << (bytes ? bytes->error() : "no answer");
  EXPECT_EQ(pull("d")["closed"], true);
  EXPECT_EQ(leftover_folders(prefix), 1);  // the bytes wait in their folder

  // Each of these must be refused without using up the downloaded bytes, because the valid install
  // further down takes the same bytesRid. The second one passes the rid of the bytes as that of
  // the update, so the bytes are found but do not belong to it.
  struct Bad {
    Json args;
    std::string error;
  };
  const Bad bad[] = {
      {Json{{"updateRid", record["rid"]}, {"bytesRid", 999}}, "no downloaded bytes with this rid"},
      {Json{{"updateRid", **bytes}, {"bytesRid", **bytes}}, "these bytes belong to another update"},
      {Json{{"bytesRid", **bytes}}, "invalid args `updateRid` for command `updater:install`"}};
  for (const auto& [args, error] : bad) {
    auto r = call("updater:install", args);
    ASSERT_TRUE(r && !*r) << args.dump();
    EXPECT_TRUE(r->error().starts_with(error)) << r->error();
  }
  // No answer is the success here: the host ends instead, as the recorded bytes confirm.
  EXPECT_FALSE(call("updater:install", {{"updateRid", record["rid"]}, {"bytesRid", **bytes}}));
  EXPECT_EQ(installer->installed, std::vector<std::string>{file});

  // The install above has already counted an exit, so without this reset the count of 1 expected
  // after the restart would be 2.
  installer->exits = 0;
  EXPECT_FALSE(call("restart:restart", Json::object()));
  EXPECT_EQ(installer->restarts, 1);
  EXPECT_EQ(installer->exits, 1);
  installer->refusal = "no installed program";
  auto refused = call("restart:restart", Json::object());
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error(), "no installed program");

  // The rid is given but the channel is not, and the error has to name the missing argument and
  // the command.
  auto missing = call("updater:download_and_install", {{"rid", record["rid"]}});
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ(
      missing->error(),
      "invalid args `onEvent` for command `updater:download_and_install`: expected a channel");
}

}  // namespace
