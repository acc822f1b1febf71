/*
 * Tests how one bridge message is parsed and how an answer is written. Depth is checked with texts
 * on both sides of the 64-level limit and with brackets that are only string content. The field
 * tests cover defaults and refusals. Two further tests compare the bridge with a plain reference
 * built here on the JSON library: read_whole() for parse_message, and a dumped one-member object
 * for answer_text. A change in either direction shows up as a difference between the two.
 */
#include <gtest/gtest.h>

#include <optional>

#include "bridge/bridge.hpp"
#include "text/text.hpp"

namespace {

using zelvo::bridge::parse_message;

// nested(3) gives "[[[]]]", valid JSON exactly `levels` deep.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

// Pastes `args` in as raw text, so broken JSON can be passed too. The object around it adds one
// level to the depth.
std::string message_with_args(const std::string& args) {
  return R"({"key":"k","cmd":"token_set","args":)" + args + "}";
}

TEST(BridgeMessage, RefusesDeepNestingBeforeReadingIt) {
  const std::string too_deep = "invalid args: nested deeper than 64 levels";
  // 100,000 levels overflowed the stack when the arguments were copied.
  for (const auto& args : {nested(100'000), std::string(100'000, '['),
                           [] {
                             // Objects that are opened and never closed: the text is malformed as
                             // well, but the depth has to be reported first. In the last case 64
                             // levels plus the envelope make 65, one too many.
                             std::string s;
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
  // The middle piece is a backslash and a quote, an escaped quote in JSON. A scanner that ended
  // the string there would count the 1000 braces after it as nesting.
  const std::string brackets = std::string(1000, '[') + "\\\"" + std::string(1000, '{');
  auto m = parse_message(message_with_args("{\"token\":\"" + brackets + "\"}"));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->args["token"], std::string(1000, '[') + "\"" + std::string(1000, '{'));
  // The string holds one escaped backslash, so the quote after it closes the string. Taking that
  // quote as escaped would hide the inner array and give 1.
  EXPECT_EQ(zelvo::text::json_depth(R"(["\\", [1]])"), 2u) << "an escaped backslash ends";
}

TEST(BridgeMessage, ReadsKeyCommandAndArguments) {
  auto m = parse_message(R"({"key":"abc","cmd":"relay:fetch","args":{"rid":1}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key, "abc");
  EXPECT_EQ(m->cmd, "relay:fetch");
  EXPECT_EQ(m->args, (zelvo::bridge::Json{{"rid", 1}}));
  auto bare = parse_message(R"({"key":"abc","cmd":"token_get"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, zelvo::bridge::Json::object());
  // An absent id reads as null, which keeps it apart from an id of 0.
  EXPECT_TRUE(bare->id.is_null());
  auto numbered = parse_message(R"({"key":"abc","id":7,"cmd":"token_get"})");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->id, 7);
  // An id has to be an unsigned integer, so -1, "1" and 1.5 are refused. The refusals share one
  // message that does not say which member was wrong.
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

// The whole-message reading that every message once went through: the plain form's
// quick reading must answer every text exactly as it does.
std::optional<zelvo::bridge::Message> read_whole(std::string_view raw) {
  using zelvo::bridge::Json;
  // The false turns exceptions off: a syntax error comes back as a discarded value.
  Json msg = Json::parse(raw, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::nullopt;
  auto key = msg.find("key");
  auto cmd = msg.find("cmd");
  if (key == msg.end() || !key->is_string() || cmd == msg.end() || !cmd->is_string())
    return std::nullopt;
  auto id = msg.find("id");
  // The library reads an integer too large for 64 bits as a floating-point number, so
  // 99999999999999999999 is refused here just as 1e3 is.
  if (id != msg.end() && !id->is_number_unsigned()) return std::nullopt;
  zelvo::bridge::Message out;
  if (id != msg.end()) out.id = *id;
  out.key = *key;
  out.cmd = *cmd;
  auto args = msg.find("args");
  // Only absent arguments become {}; an explicit null stays null.
  out.args = args == msg.end() ? Json::object() : *args;
  return out;
}

TEST(BridgeMessage, EveryFormReadsAsTheWholeMessageDoes) {
  const auto check = [](std::string_view raw) {
    auto got = parse_message(raw);
    auto want = read_whole(raw);
    // A failed ASSERT leaves only this lambda, so the loop goes on to the remaining texts.
    ASSERT_EQ(got.has_value(), want.has_value()) << raw;
    if (!want) {
      EXPECT_EQ(got.error().kind, zelvo::bridge::Refusal::Kind::malformed) << raw;
      return;
    }
    EXPECT_EQ(got->key, want->key) << raw;
    EXPECT_EQ(got->cmd, want->cmd) << raw;
    EXPECT_EQ(got->args, want->args) << raw;
    EXPECT_EQ(got->id, want->id) << raw;
    // JSON numbers of different types compare equal when their values match, so 7 as signed and 7
    // as unsigned would pass the line above; the type is compared separately.
    EXPECT_EQ(got->id.type(), want->id.type()) << raw;
  };
  // The reference decides what is right for each text. With a repeated member the last one wins,
  // so the text with "k2" reads as key k2. Trailing spaces are accepted, but a further brace or
  // object after the end is refused.
  for (const char* raw : {
           // as the bridge script writes them
           R"({"key":"k1","cmd":"f3_everywhere","args":{}})",
           R"({"key":"k1","cmd":"relay:fetch","args":{"rid":1,"url":"https://zelvo.gg/a?b=c"}})",
           R"({"key":"k1","id":0,"cmd":"token_get","args":{}})",
           R"({"key":"k1","id":123456789012345678,"cmd":"x","args":{}})",
           R"({"key":"","cmd":"","args":{}})",
           R"({"key":"k1","cmd":"x"})",
           R"({"key":"k1","cmd":"x","args":null})",
           R"({"key":"k1","cmd":"x","args":[1,{"a":"}"}]})",
           // near it: spaces, escapes, other members, another order, repeats
           R"({"key":"k1","cmd":"x","args": {} })",
           R"({ "key":"k1","cmd":"x","args":{}})",
           R"({"key":"k\u0031","cmd":"x","args":{}})",
           R"({"key":"k1","cmd":"a\"b","args":{}})",
           "{\"key\":\"k1\",\"cmd\":\"caf\xc3\xa9\",\"args\":{}}",
           "{\"key\":\"k1\",\"cmd\":\"caf\xe9\",\"args\":{}}",
           "{\"key\":\"k1\",\"cmd\":\"a\tb\",\"args\":{}}",
           R"({"key":"k1","cmd":"x","args":{},"key":"k2"})",
           R"({"key":"k1","cmd":"x","args":{},"args":{"a":1}})",
           R"({"key":"k1","cmd":"x","args":{}} )",
           R"({"key":"k1","cmd":"x","args":{}}})",
           R"({"key":"k1","cmd":"x","args":{}}{})",
           R"({"key":"k1","cmd":"x","args":})",
           R"({"key":"k1","cmd":"x","args":"a"}})",
           R"({"key":"k1","cmd":"x","args":{"a":1},"id":3})",
           R"({"cmd":"x","key":"k1","args":{}})",
           R"({"key":"k1","id":07,"cmd":"x","args":{}})",
           R"({"key":"k1","id":,"cmd":"x","args":{}})",
           R"({"key":"k1","id":1e3,"cmd":"x","args":{}})",
           R"({"key":"k1","id":99999999999999999999,"cmd":"x","args":{}})",
           R"({"key":"k1","id":-1,"cmd":"x","args":{}})",
           R"({"key":"k1","cmd":"x","args":{"a":"\ud800"}})",
           R"({"key":"k1","cmd":"x")",
           R"({"key":"k1",)",
           R"({"key":)",
       }) {
    check(raw);
  }
  // The reader takes a NUL outside a string for the end of the text.
  using namespace std::literals;
  // The sv suffix keeps the length; a const char* would stop at the NUL. In the first text the NUL
  // comes before the envelope's closing brace, so it is refused. In the second the envelope is
  // already complete, and the brace after the NUL is not read.
  for (std::string_view raw : {"{\"key\":\"k\",\"cmd\":\"x\",\"args\":{}\0\v}"sv,
                               "{\"key\":\"k\",\"cmd\":\"x\",\"args\":{}}\0}"sv})
    check(raw);
}


TEST(BridgeMessage, AnswerTextIsTheOneMemberEnvelope) {
  using zelvo::bridge::Json;
  using zelvo::bridge::Result;
  const auto envelope = [](const char* name, const Json& v) {
    // The first three arguments are the defaults for compact output, spelled out to reach the
    // fourth. With `replace`, invalid UTF-8 such as \xff becomes U+FFFD where the default handler
    // would throw.
    return Json{{name, v}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  for (const Json& v :
       {Json(nullptr), Json(false), Json(7), Json(-1.5), Json("a\"b\n"), Json("bad \xff byte"),
        Json::object(), Json::array(), Json{{"b", 1}, {"a", {1, "x"}}}})
    EXPECT_EQ(zelvo::bridge::answer_text(Result(v)), envelope("ok", v)) << v.dump();
  // The \xc3 starts a two-byte character that the space cuts off, so error texts need the same
  // replacement. An empty reason still has to give an "err" member.
  for (const char* why : {"not allowed", "quote \" and \xc3 cut", ""})
    EXPECT_EQ(zelvo::bridge::answer_text(Result(std::unexpected(std::string(why)))),
              envelope("err", why));
}

}  // namespace
