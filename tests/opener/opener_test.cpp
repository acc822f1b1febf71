/*
 * Checks how an address gets from a request to the desktop's handler. Opener compares it with a
 * Scope and passes an accepted one to a Launcher; FakeLauncher logs it and answers at once, so a
 * test can check both the answer and exactly what was launched. Other tests set the manifest's
 * opener scope against the relay's, send the command through the registry, and check that
 * MainThreadLauncher holds a worker's launch until the main loop drains.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "doubles/loop.hpp"
#include "manifest/manifest.hpp"
#include "opener/opener.hpp"
#include "relay/hostile_urls.hpp"
#include "relay/relay.hpp"
#include "relay/support.hpp"

namespace {

using zelvo::bridge::Json;
using zelvo::bridge::Scope;
using zelvo::opener::Opened;
using zelvo::opener::Opener;

// The log belongs to the test and must outlive the launcher. An address is logged before the
// answer is chosen, so a launch that is made to fail still counts as launched.
struct FakeLauncher final : zelvo::opener::Launcher {
  std::vector<std::string>* launched;
  std::optional<std::string> failure;
  explicit FakeLauncher(std::vector<std::string>* log) : launched(log) {}
  void launch(const std::string& uri, std::function<void(Opened)> done) override {
    launched->push_back(uri);
    if (failure)
      done(std::unexpected(*failure));
    else
      done({});
  }
};

// Relies on the launcher calling done before open_url returns. One that answered later would leave
// `out` empty here, and its callback would refer to a local that is gone.
Opened open(Opener& o, const std::string& url) {
  std::optional<Opened> out;
  o.open_url(url, [&](Opened r) { out = std::move(r); });
  EXPECT_TRUE(out.has_value());
  return out.value_or(std::unexpected(std::string("no answer")));
}

// Reads the scope granted in the built-in manifest instead of a list of the test's own, so a
// change to those grants shows up in the tests. A missing grant throws, which fails the test.
const std::vector<std::string>& manifest_scope(const char* facility, const char* command) {
  const auto* g = zelvo::manifest::builtin().permissions.find("main", facility, command);
  if (!g) throw std::runtime_error("not granted");
  return g->scope;
}

TEST(Opener, RefusesHostileAddressesAndOpensNothing) {
  std::vector<std::string> launched;
  Opener opener(Scope(zelvo::test::kOpenerPatterns), std::make_unique<FakeLauncher>(&launched));
  // Each row states whether the opener must refuse it. The comparison after the loop is exact, so
  // an extra, missing or reordered launch fails as well; %64esktop has to arrive still encoded.
  for (const auto& h : zelvo::test::kHostile) {
    auto r = open(opener, h.url);
    if (h.opener_refuses) {
      ASSERT_FALSE(r) << h.url << " was opened";
      // The refusal quotes the address as it was given, not a normalised form.
      EXPECT_EQ(r.error(), "Not allowed to open url " + h.url);
    } else {
      EXPECT_TRUE(r) << h.url;
    }
  }
  // Only the service pages outside the API reached the launcher, normalised.
  EXPECT_EQ(launched, (std::vector<std::string>{
                          "https://zelvo.gg/api/desktopx", "https://zelvo.gg/api/desktop",
                          "https://zelvo.gg/api/admin", "https://zelvo.gg/api/%64esktop/me"}));
}

TEST(Opener, TheServiceHomePageOpensWhileTheRelayRefusesIt) {
  const auto& m = zelvo::manifest::builtin();
  std::vector<std::string> launched;
  Opener opener(Scope(manifest_scope("opener", "open_url")),
                std::make_unique<FakeLauncher>(&launched));
  const std::string home = m.service_origin + "/";
  // The value of next is encoded and stands for /dashboard?jeu=cs2&offre=5v5. It has to reach the
  // launcher unchanged: decoded, its & would cut offre off into a parameter of the login page.
  const std::string purchase =
      m.service_origin + "/login?next=%2Fdashboard%3Fjeu%3Dcs2%26offre%3D5v5";
  EXPECT_TRUE(open(opener, home));
  EXPECT_TRUE(open(opener, purchase));
  EXPECT_EQ(launched, (std::vector<std::string>{home, purchase}));

  zelvo::test::QueueMain main;
  zelvo::relay::Options o;
  o.scope = Scope(manifest_scope("relay", "fetch"));
  o.main = &main;
  o.connect_to = "127.0.0.1:9";  // never reached: refused before anything is sent
  auto relay = zelvo::relay::Relay::create(std::move(o));
  ASSERT_TRUE(relay);
  std::optional<zelvo::relay::Outcome> out;
  (*relay)->fetch({"GET", home, {}, {}}, [&](zelvo::relay::Outcome r) { out = std::move(r); });
  main.pump_until([&] { return out.has_value(); });
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error(), "url not allowed on the configured scope: " + home);
}

TEST(Opener, CommandAnswersNullOrTheFailure) {
  std::vector<std::string> launched;
  auto launcher = std::make_unique<FakeLauncher>(&launched);
  // The opener takes ownership of the launcher, so this pointer is taken before the move and stays
  // usable while the opener lives.
  FakeLauncher* fake = launcher.get();
  auto opener = std::make_shared<Opener>(Scope(zelvo::test::kOpenerPatterns), std::move(launcher));
  zelvo::bridge::Registry registry(zelvo::manifest::builtin().permissions);
  zelvo::opener::install(registry, opener);
  auto call = [&](const Json& args) {
    std::optional<zelvo::bridge::Result> out;
    registry.dispatch("main", "opener:open_url", args, [&](zelvo::bridge::Result r) { out = r; });
    return out.value_or(std::unexpected(std::string("no answer")));
  };

  auto ok = call({{"url", "https://zelvo.gg/jeux/rust"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->is_null());

  // The argument's type is checked before the opener is asked, so this call adds nothing to the
  // log.
  auto bad = call({{"url", 42}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `url` for command `opener:open_url`: expected a string");

  auto refused = call({{"url", "mailto:aide@zelvo.gg"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not allowed to open url mailto:aide@zelvo.gg");

  // From here on the launcher itself fails, and its text must come back to the caller unchanged.
  fake->failure = "failed to open url: no browser";
  auto failed = call({{"url", "https://zelvo.gg/"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to open url: no browser");
  // The accepted address and the one whose launch failed; the wrong type and the refused scheme
  // did not get as far as the launcher.
  EXPECT_EQ(launched.size(), 2u);
}

// The desktop's handler is asked on the main thread only: a launch from a worker
// waits for the main loop; one on the main thread goes at once.
TEST(Opener, TheHostsLauncherAsksTheHandlerOnTheMainThread) {
  zelvo::test::FakeLoop loop;
  std::vector<std::string> launched;
  // Notes the thread at the moment the handler is asked, not when the launch was requested.
  struct Where final : zelvo::opener::Launcher {
    std::vector<std::string>* log;
    zelvo::test::FakeLoop* loop;
    void launch(const std::string& uri, std::function<void(Opened)> done) override {
      log->push_back(uri + (loop->here() ? " on main" : " elsewhere"));
      done({});
    }
  };
  auto inner = std::make_unique<Where>();
  inner->log = &launched;
  inner->loop = &loop;
  zelvo::opener::MainThreadLauncher held(std::move(inner), loop);
  int answered = 0;
  // Joining first means that the worker's call has returned, so an empty log shows that the launch
  // was queued and not merely slow.
  std::thread([&] { held.launch("https://zelvo.gg/a", [&](Opened) { ++answered; }); }).join();
  EXPECT_TRUE(launched.empty()) << "nothing was asked on the worker";
  loop.drain();
  // There is no drain after this one, so it appears in the log only if it ran inside the call.
  held.launch("https://zelvo.gg/b", [&](Opened) { ++answered; });
  EXPECT_EQ(launched,
            (std::vector<std::string>{"https://zelvo.gg/a on main", "https://zelvo.gg/b on main"}));
  EXPECT_EQ(answered, 2);
}

}  // namespace
