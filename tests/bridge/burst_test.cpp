/*
 * Tests how a burst of bridge calls is parsed, run and answered. Bursts::run answers the whole
 * burst with one text, in call order, where a call still open is given a late number. Its answer
 * then travels through pull(), either at once to a waiting pull or by queueing for the next one.
 * The Harness stands in for the dispatcher and records both kinds of text in `sent`, so the tests
 * can check their content and order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"

namespace {

using zelvo::bridge::Bursts;
using zelvo::bridge::Call;
using zelvo::bridge::Json;
using zelvo::bridge::Result;

TEST(BridgeBurst, ReadsTheCallsOfABurstAndRefusesEverythingElse) {
  auto burst = zelvo::bridge::parse_burst(
      R"({"key":"k","calls":[{"cmd":"app:version","args":{}},{"cmd":"token_get"},{"cmd":"relay:fetch","args":{"rid":2}}]})");
  ASSERT_TRUE(burst) << burst.error().message;
  EXPECT_EQ(burst->key, "k");
  ASSERT_EQ(burst->calls.size(), 3u);
  EXPECT_EQ(burst->calls[0].cmd, "app:version");
  EXPECT_EQ(burst->calls[1].args, Json::object()) << "absent arguments read as {}";
  EXPECT_EQ(burst->calls[2].args, (Json{{"rid", 2}}));

  std::string many = R"({"key":"k","calls":[)";
  // The <= makes kMaxBurst + 1 calls, one over the limit, each of them well formed.
  for (std::size_t i = 0; i <= zelvo::bridge::kMaxBurst; ++i)
    many += (i ? "," : "") + std::string(R"({"cmd":"x"})");
  many += "]}";
  using Kind = zelvo::bridge::Refusal::Kind;
  // The last entry's brackets are balanced, so it is valid JSON and only its depth can refuse it;
  // the others are shallow.
  const struct {
    std::string text;
    Kind kind;
  } refused[] = {
      {"not json", Kind::malformed},
      {R"(["k"])", Kind::malformed},
      {R"({"key":"k"})", Kind::malformed},
      {R"({"key":1,"calls":[{"cmd":"x"}]})", Kind::malformed},
      {R"({"key":"k","calls":{}})", Kind::malformed},
      {R"({"key":"k","calls":[]})", Kind::malformed},
      {R"({"key":"k","calls":["x"]})", Kind::malformed},
      {R"({"key":"k","calls":[{"cmd":"x"},{"args":{}}]})", Kind::malformed},
      {R"({"key":"k","calls":[{"cmd":"x"}],"cmd":"y"})", Kind::malformed},
      {many, Kind::malformed},
      {R"({"key":"k","calls":[{"cmd":"x","args":)" + std::string(100, '[') + std::string(100, ']') +
           "}]}",
       Kind::too_deep},
  };
  for (const auto& c : refused) {
    auto r = zelvo::bridge::parse_burst(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 80);
    EXPECT_EQ(r.error().kind, c.kind) << c.text.substr(0, 80);
  }

  // The order of members counts: "calls" right after "key" makes a burst, while the same two
  // members the other way round do not.
  EXPECT_TRUE(zelvo::bridge::is_burst(R"({"key":"k","calls":[{"cmd":"x"}]})"));
  EXPECT_FALSE(zelvo::bridge::is_burst(R"({"key":"k","cmd":"x"})"));
  EXPECT_FALSE(zelvo::bridge::is_burst(R"({"key":"k","id":1,"cmd":"x","calls":[]})"));
  EXPECT_FALSE(zelvo::bridge::is_burst(R"({"calls":[{"cmd":"x"}],"key":"k"})"));
}

// Commands by name: "now" answers at once, "later" keeps its delivery for the test,
// "drop" lets it go unanswered, "twice" answers twice.
struct Harness {
  Bursts bursts;
  // Grows over all runs of a test and is not trimmed by answers, so kept[2] is the third "later"
  // call even when a second run made it.
  std::vector<Bursts::Deliver> kept;
  std::vector<std::string> sent;

  Bursts::Dispatch dispatch() {
    return [this](const Call& call, Bursts::Deliver deliver) {
      // No branch matches "drop": its `deliver` is destroyed unused when this lambda returns, and
      // that alone produces the dropped answer.
      if (call.cmd == "now") deliver(Json(call.args.value("v", 0)));
      if (call.cmd == "fail") deliver(std::unexpected(std::string("no such thing")));
      if (call.cmd == "later") kept.push_back(std::move(deliver));
      if (call.cmd == "twice") {
        deliver(Json(1));
        deliver(Json(2));
      }
    };
  }
  void run(const std::vector<Call>& calls) {
    bursts.run(calls, dispatch(), [this](std::string t) { sent.push_back(std::move(t)); });
  }
  void pull() {
    // The prefix tells a pull's text from a run's own answer in `sent`.
    bursts.pull([this](std::string t) { sent.push_back("pull " + t); });
  }
};

Call call(std::string cmd, Json args = Json::object()) { return {std::move(cmd), std::move(args)}; }

TEST(BridgeBurst, AnswersAtOnceWhatAnsweredAndTheRestToPulls) {
  Harness h;
  // Late numbers count the late calls, not positions: the sixth call is the second "later" and
  // gets 2. For "twice" only the first answer, 1, is kept.
  h.run({call("now", {{"v", 1}}), call("later"), call("fail"), call("drop"), call("twice"),
         call("later")});
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(
      h.sent[0],
      R"([{"ok":1},{"late":1},{"err":"no such thing"},{"err":"the command was dropped without an answer"},{"ok":1},{"late":2}])");

  // A pull with nothing ready waits for the next answer; answers after it wait for the
  // next pull, and come in the order given.
  h.pull();
  EXPECT_EQ(h.sent.size(), 1u);
  h.kept[1](Json("b"));
  EXPECT_EQ(h.sent.back(), R"(pull [[2,{"ok":"b"}]])");
  h.kept[0](std::unexpected(std::string("too slow")));
  h.kept[1](Json("again"));  // a second answer goes nowhere
  // Only the "too slow" answer is queued; had "again" been taken, this would be 2.
  EXPECT_EQ(h.bursts.ready_count(), 1u);
  h.pull();
  EXPECT_EQ(h.sent.back(), R"(pull [[1,{"err":"too slow"}]])");
  EXPECT_EQ(h.bursts.ready_count(), 0u);

  // A late call whose command lets its delivery go is answered so, not forgotten.
  h.run({call("later")});
  // Destroys the only delivery left for late call 3, before any pull waits, so its answer has to
  // be queued.
  h.kept.pop_back();
  h.pull();
  EXPECT_EQ(h.sent.back(), R"(pull [[3,{"err":"the command was dropped without an answer"}]])");
}

TEST(BridgeBurst, ANewDocumentGetsNoneOfTheOldOnesAnswers) {
  Harness h;
  h.run({call("later"), call("later")});
  h.pull();
  h.kept[0](Json(true));
  h.pull();  // waits
  const auto before = h.sent.size();
  h.bursts.reset();
  // `before` is 2, the run's answer and the first pull's; the reset adds exactly one text, for the
  // waiting pull.
  ASSERT_EQ(h.sent.size(), before + 1);
  EXPECT_EQ(h.sent.back(), "pull []") << "a waiting pull is let go";
  h.kept[1](Json(false));
  EXPECT_EQ(h.bursts.ready_count(), 0u);
  // The new document's own late answers still come.
  h.run({call("later")});
  h.pull();
  h.kept[2](Json(7));
  // Numbers go on after a reset: two late calls came before it, so this one is 3 and cannot be
  // confused with an old one.
  EXPECT_EQ(h.sent.back(), R"(pull [[3,{"ok":7}]])");

  // A second pull lets the first one go.
  h.run({call("later")});
  h.pull();
  h.pull();
  // Only one pull waits at a time: the first is answered empty here, and the second gets late
  // answer 4 below.
  EXPECT_EQ(h.sent.back(), "pull []");
  h.kept[3](Json(8));
  EXPECT_EQ(h.sent.back(), R"(pull [[4,{"ok":8}]])");
}

TEST(BridgeBurst, OutlivedByItsCallsWithoutHarm) {
  std::vector<Bursts::Deliver> kept;
  {
    // The inner scope destroys the Bursts while `kept` still holds a delivery made by it. There is
    // nothing to expect afterwards; the calls below only have to return.
    Bursts bursts;
    bursts.run(
        {call("later")}, [&](const Call&, Bursts::Deliver d) { kept.push_back(std::move(d)); },
        [](std::string) {});
  }
  kept[0](Json(1));
  kept.clear();  // and the dropped answer of a gone bridge goes nowhere either
}

}  // namespace
