/*
 * Checks, without any socket, the message a second launch sends and the decision taken at
 * start-up. decode_launch must undo encode_launch and refuse anything that is not exactly one
 * whole message. guard_single_instance claims the channel and then either carries on, hands its
 * launch over, or returns the error; FakeChannel supplies the claim's answer and keeps what was
 * sent.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/presence.hpp"
#include "presence/presence.hpp"

namespace zelvo::presence {
namespace {

using test::FakeChannel;

// Writes a number as the format does, highest byte first: 1 becomes 00 00 00 01. A message is
// "ZLV1", the argument count, each argument as length and bytes, then the folder and the token in
// the same way.
std::string be32(std::uint32_t n) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out;
}

TEST(LaunchMessage, RoundTripsWhatASecondLaunchSends) {
  // The edges are no arguments at all, empty strings, multi-byte text, and an argument of 70000
  // bytes, whose length does not fit in 16 bits.
  const Launch cases[] = {
      {{"/usr/bin/zelvo", "--toggle"}, "/home/ana", "startup-id_42"},
      {{}, "", ""},
      {{"", "été · ✓", std::string(70000, 'x')}, "/tmp/dir with spaces", ""},
  };
  for (const auto& launch : cases) {
    auto back = decode_launch(encode_launch(launch));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, launch);
  }
}

TEST(LaunchMessage, RefusesEveryTruncationAndAnyTrailingByte) {
  const std::string whole = encode_launch({{"/usr/bin/zelvo", "--toggle"}, "/home/ana", "tok"});
  // No field is optional, so there is no shorter prefix that may pass as a message.
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(decode_launch(whole.substr(0, n)).has_value()) << "prefix of " << n << " bytes";
  EXPECT_FALSE(decode_launch(whole + '\0').has_value());
}

TEST(LaunchMessage, RefusesMalformedInputWithAReason) {
  // The bytes are built by hand, because encode_launch would not produce them. The error text
  // shows which check refused them: a length of 0x7fffffff followed by just "ab" must be reported
  // as a truncated argument.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "not a launch message"},
      {"another protocol", "GET / HTTP/1.1\r\n\r\n", "not a launch message"},
      {"other version", "ZLV2" + be32(0) + be32(0) + be32(0), "not a launch message"},
      // A count far beyond what the bytes can hold must not reserve memory for it.
      {"huge count", "ZLV1" + be32(0xffffffffu) + be32(0), "argument count exceeds message"},
      {"length past the end", "ZLV1" + be32(1) + be32(0x7fffffffu) + "ab", "truncated argument"},
      {"NUL in an argument",
       "ZLV1" + be32(1) + be32(3) + std::string("a\0b", 3) + be32(0) + be32(0),
       "NUL byte in argument"},
      {"no token", "ZLV1" + be32(0) + be32(1) + "/", "truncated activation token"},
  };
  for (const auto& c : cases) {
    auto r = decode_launch(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(LaunchMessage, RefusesOversizedInputUnread) {
  // The argument alone fills the limit, so the fields around it push the message over. The message
  // is otherwise well formed, so its size is the reason for the refusal.
  std::string big = encode_launch({{std::string(max_launch_message, 'a')}, "/", ""});
  auto r = decode_launch(big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "message too large");
}

TEST(SingleInstance, TheFirstLaunchListensAndASecondHandsOverAndExits) {
  const Launch self{{"zelvo", "--toggle"}, "/home/ana", ""};
  int heard = 0;
  {
    FakeChannel first;
    // The result tells the process whether to exit: false here, because the claim succeeded and
    // this launch is the running instance.
    auto r = guard_single_instance(first, self, [&](const Launch&) { ++heard; });
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
    EXPECT_TRUE(first.sent.empty());
    // Plays a later launch by calling the handler that the guard registered.
    first.handler(self);
    EXPECT_EQ(heard, 1);
  }
  {
    FakeChannel second;
    // Another instance holds the name, so the guard must send this launch's own data, once.
    second.claim_answer = false;
    auto r = guard_single_instance(second, self, [](const Launch&) {});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r) << "exits with status 0 even when nobody answered";
    ASSERT_EQ(second.sent.size(), 1u);
    EXPECT_EQ(second.sent[0], self);
  }
  {
    FakeChannel broken;
    // A failed claim is neither of the two answers: the error is passed on and nothing is sent.
    broken.claim_answer = std::unexpected("runtime folder is not private to this user: /x");
    auto r = guard_single_instance(broken, self, [](const Launch&) {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "runtime folder is not private to this user: /x");
    EXPECT_TRUE(broken.sent.empty());
  }
}

}  // namespace
}  // namespace zelvo::presence
