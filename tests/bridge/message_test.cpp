/*
 * Feeds raw text to parse_message and checks the parsed message or the kind and wording of the
 * refusal. The first two tests cover the nesting limit, which is measured on the text before it is
 * parsed, and the last covers the envelope's fields.
 */
#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "text/text.hpp"

namespace {

using zelvo::bridge::parse_message;

// nested(3) gives "[[[]]]".
std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

// args is pasted in as it stands, so a test can also pass text that is not valid JSON.
std::string message_with_args(const std::string& args) {
  return R"({"key":"k","cmd":"token_set","args":)" + args + "}";
}

TEST(BridgeMessage, RefusesDeepNestingBeforeReadingIt) {
  const std::string too_deep = "invalid args: nested deeper than 64 levels";
  // 100,000 levels overflowed the stack when the arguments were copied.
  for (const auto& args : {nested(100'000), std::string(100'000, '['),
                           [] {
                             std::string s;
                             // Objects that are opened and never closed: the answer must still be
                             // too_deep and not malformed, which shows that depth is checked
                             // first. The last case, 64 levels, fails because the envelope makes
                             // it 65.
                             for (int i = 0; i < 100'000; ++i) s += R"({"a":)";
                             return s;
                           }(),
                           nested(64)}) {
    auto m = parse_message(message_with_args(args));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, too_deep);
    EXPECT_EQ(m.error().kind, zelvo::bridge::Refusal::Kind::too_deep);
  }
  // The envelope is one level: 63 levels of arguments are the most there can be.
  auto deepest = parse_message(message_with_args(nested(63)));
  ASSERT_TRUE(deepest) << deepest.error().message;
  EXPECT_TRUE(deepest->args.is_array());
}

TEST(BridgeMessage, BracketsInsideStringsAreText) {
  // In the JSON text this is a backslash and a quote, so the string goes on and the 1000 braces
  // after it are still text, not levels.
  const std::string brackets = std::string(1000, '[') + "\\\"" + std::string(1000, '{');
  auto m = parse_message(message_with_args("{\"token\":\"" + brackets + "\"}"));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->args["token"], std::string(1000, '[') + "\"" + std::string(1000, '{'));
  // The first string holds one escaped backslash, so the next quote closes it and [1] counts as
  // the second level. Taking that quote as escaped would give a depth of 1.
  EXPECT_EQ(zelvo::text::json_depth(R"(["\\", [1]])"), 2u) << "an escaped backslash ends";
}

TEST(BridgeMessage, ReadsKeyCommandAndArguments) {
  auto m = parse_message(R"({"key":"abc","cmd":"relay:fetch","args":{"rid":1}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key, "abc");
  EXPECT_EQ(m->cmd, "relay:fetch");
  EXPECT_EQ(m->args, (zelvo::bridge::Json{{"rid", 1}}));
  // Left-out arguments become an empty object and a left-out id becomes null.
  auto bare = parse_message(R"({"key":"abc","cmd":"token_get"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, zelvo::bridge::Json::object());
  EXPECT_TRUE(bare->id.is_null());
  auto numbered = parse_message(R"({"key":"abc","id":7,"cmd":"token_get"})");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->id, 7);
  // The key and the command must be strings, and an id, when given, a non-negative integer: -1,
  // "1" and 1.5 are all refused. Broken JSON gets the same message as a wrong field.
  for (const char* bad : {"", "[]", "nope", R"({"key":"abc"})", R"({"key":1,"cmd":"x"})",
                          R"({"key":"abc","cmd":["x"]})", R"({"key":"abc","cmd":"x")",
                          R"({"key":"abc","id":-1,"cmd":"x"})", R"({"key":"abc","id":"1","cmd":"x"})",
                          R"({"key":"abc","id":1.5,"cmd":"x"})"}) {
    auto r = parse_message(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "bridge refused: malformed message") << bad;
    EXPECT_EQ(r.error().kind, zelvo::bridge::Refusal::Kind::malformed) << bad;
  }
}

}  // namespace
