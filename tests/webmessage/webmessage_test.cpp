// The bridge over numbered web messages: what it admits, what it refuses and how,
// and the text of its answers.
#include "webmessage/webmessage.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "doubles/loop.hpp"

namespace {

using zelvo::bridge::Json;
using zelvo::bridge::Reply;
using zelvo::bridge::Result;
using zelvo::webmessage::Gate;
using zelvo::webmessage::Incoming;

// The gate is given the bare origin, while each message carries a full address with a path, so
// admission has to compare origins and not whole strings.
constexpr char kApp[] = "https://zelvo.localhost";
constexpr char kDoc[] = "https://zelvo.localhost/index.html";

// Holds one gate with both of its outputs captured: commands it passes on land in calls, texts for
// the page in posted. The command callback stores the Reply instead of answering, so a test picks
// when, and on which thread, the answer comes. The gate stays the last member because its
// callbacks use the ones above, which must be built before it and outlive it.
struct Fixture {
  zelvo::test::FakeLoop loop;
  std::vector<std::string> posted;
  std::vector<std::pair<std::string, Reply>> calls;
  // One-shot: std::exchange empties it before the call, so only the next command throws. That
  // command never reaches calls.
  std::function<void()> throw_next;
  Gate gate{kApp, "key", loop,
            [this](std::string_view cmd, const Json&, Reply r) {
              if (throw_next) std::exchange(throw_next, nullptr)();
              calls.emplace_back(std::string(cmd), std::move(r));
            },
            [this](const std::string& t) { posted.push_back(t); }};
  void send(std::string text, std::string source = kDoc, std::string shown = kDoc) {
    gate.receive(Incoming{std::move(source), std::move(shown), std::move(text)});
  }
};

// An empty answer means nothing was posted. For the admitted rows that is because the fixture
// holds the Reply unanswered; for the last ones, because no usable number could be read. The
// second row passes since host names ignore case and 443 is the default https port, so both
// addresses have one origin; port 8443 makes a different one.
TEST(WebMessage, AdmitsOnlyTheKeyedTopDocumentOfOurOrigin) {
  struct Case {
    std::string source, shown, text;
    bool admitted;
    std::string answer;  // what goes back at once
  } cases[] = {
      {kDoc, kDoc, R"({"key":"key","id":1,"cmd":"token_get"})", true, ""},
      {"https://ZELVO.localhost:443/x", kDoc, R"({"key":"key","id":1,"cmd":"token_get"})", true,
       ""},
      {kDoc, kDoc, R"({"key":"nope","id":2,"cmd":"token_get"})", false,
       R"({"err":"bridge refused: not the application's document","id":2})"},
      {"https://zelvo.localhost:8443/", kDoc, R"({"key":"key","id":3,"cmd":"token_get"})", false,
       R"({"err":"bridge refused: not the application's document","id":3})"},
      {kDoc, "https://zelvo.gg/", R"({"key":"key","id":4,"cmd":"token_get"})", false,
       R"({"err":"bridge refused: not the application's document","id":4})"},
      {"not a url", kDoc, R"({"key":"key","id":5,"cmd":"token_get"})", false,
       R"({"err":"bridge refused: not the application's document","id":5})"},
      // Nothing to answer without a readable number.
      {kDoc, kDoc, R"({"key":"key","cmd":"token_get"})", false, ""},
      {kDoc, kDoc, R"({"key":"key","id":"6","cmd":"token_get"})", false, ""},
      {kDoc, kDoc, std::string(100, '[') + std::string(100, ']'), false, ""},
      {kDoc, kDoc, "", false, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.send(c.text, c.source, c.shown);
    EXPECT_EQ(f.calls.size(), c.admitted ? 1u : 0u) << c.text << " from " << c.source;
    // Compared without draining the loop, so a refusal has to be posted before receive returns.
    EXPECT_EQ(f.posted,
              c.answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.answer})
        << c.text << " from " << c.source;
  }
  Fixture f;
  f.gate.receive(Incoming{kDoc, kDoc, std::nullopt});  // posted as JSON, not as a string
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(f.posted.empty());
}

TEST(WebMessage, AnswersCarryTheNumberAndReachThePageOnTheMainThread) {
  Fixture f;
  f.send(R"({"key":"key","id":7,"cmd":"relay:fetch","args":{}})");
  ASSERT_EQ(f.calls.size(), 1u);
  // The thread is joined before posted is checked, so the empty list shows that the answer is
  // waiting in the loop, not that the thread is still running. Only drain, called on the test's
  // thread, lets it through.
  std::thread([r = f.calls[0].second] { r(Result(Json{{"status", 200}})); }).join();
  EXPECT_TRUE(f.posted.empty());
  f.loop.drain();
  EXPECT_EQ(f.posted, std::vector<std::string>{R"({"id":7,"ok":{"status":200}})"});
  // Invalid UTF-8 in an answer is replaced, never thrown.
  EXPECT_EQ(Gate::answer_text(9, Result(std::string("a\xff"))),
            "{\"id\":9,\"ok\":\"a\xEF\xBF\xBD\"}");
}

TEST(WebMessage, ACommandThatThrowsIsAnsweredAndAnswersForALeftDocumentAreDropped) {
  Fixture f;
  f.throw_next = [] { throw std::runtime_error("boom"); };
  f.send(R"({"key":"key","id":1,"cmd":"token_get"})");
  EXPECT_EQ(f.posted, std::vector<std::string>{R"({"err":"command failed: boom","id":1})"});
  f.send(R"({"key":"key","id":2,"cmd":"token_get"})");
  ASSERT_EQ(f.calls.size(), 1u);
  // The Reply for id 2 was handed out before the document changed, so using it afterwards must
  // post nothing. The single text left in posted is the error for id 1.
  f.gate.new_document();
  f.calls[0].second(Result(nullptr));
  f.loop.drain();
  EXPECT_EQ(f.posted.size(), 1u);
}

}  // namespace
