// The vault's commands as the page calls them, one table of scenarios that runs
// against any credential store: the in-memory double and the real Secret Service.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "vault/vault.hpp"

namespace zelvo::vault::testing {

using bridge::Json;

struct Expect {
  std::optional<Json> value;           // a success with this answer, or
  std::vector<std::string> error_has;  // a failure whose text holds each of these
};
inline Expect answers(Json v) { return {std::move(v), {}}; }
inline Expect fails(std::vector<std::string> parts) { return {std::nullopt, std::move(parts)}; }

struct Step {
  std::string command;
  Json args;
  Expect expect;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

inline std::ostream& operator<<(std::ostream& os, const Scenario& s) { return os << s.name; }

inline Json token(const std::string& t) { return Json{{"token", t}}; }
inline Step set(const std::string& t, Expect e = answers(nullptr)) {
  return {"token_set", token(t), e};
}
inline Step get(Json v) { return {"token_get", Json::object(), answers(std::move(v))}; }
inline Step clear() { return {"token_clear", Json::object(), answers(nullptr)}; }

inline std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

inline const Expect kInvalid = fails({"invalid token"});
inline const Expect kInvalidArgs = fails({"invalid args", "token", "token_set"});

inline std::vector<Scenario> scenarios() {
  const std::string t120 = "zlv_" + std::string(116, 'a');
  // 100 characters, 30 of them two bytes long: 130 bytes.
  const std::string t130 = "zlv_" + std::string(66, 'b') + repeat("\xC3\xA9", 30);
  // 62 characters, 120 bytes: accepted, and non-ASCII text comes back unchanged.
  const std::string t120_accented = "zlv_" + repeat("\xC3\xA9", 58);
  return {
      {"prefix_alone_is_a_token", {set("zlv_"), get("zlv_")}},
      {"limit_is_120_bytes", {set(t120), get(t120), set(t120 + "a", kInvalid), get(t120)}},
      {"limit_counts_bytes_not_characters",
       {set(t130, kInvalid), get(nullptr), set(t120_accented), get(t120_accented)}},
      {"refused_tokens_leave_the_vault_empty",
       {set("ZLV_abcd", kInvalid), set("Zlv_abcd", kInvalid), set("zlv", kInvalid),
        set("", kInvalid), set("zlv-abcd", kInvalid), set(" zlv_abcd", kInvalid), get(nullptr)}},
      {"refused_set_keeps_the_stored_token",
       {set("zlv_keep"),
        set("nope", kInvalid),
        set("zlv_" + std::string(117, 'x'), kInvalid),
        {"token_set", Json::object(), kInvalidArgs},
        {"token_set", Json{{"token", 5}}, kInvalidArgs},
        {"token_set", Json{{"token", nullptr}}, kInvalidArgs},
        {"token_set", Json{{"tok", "zlv_other"}}, kInvalidArgs},
        {"token_set", Json::array({"zlv_other"}), kInvalidArgs},
        get("zlv_keep")}},
      {"second_set_replaces_the_first", {set("zlv_first"), set("zlv_second"), get("zlv_second")}},
      {"get_after_clear_is_null", {set("zlv_gone"), clear(), get(nullptr)}},
      {"clear_on_empty_vault_is_null", {clear(), clear(), get(nullptr)}},
      {"quotes_and_control_characters_round_trip",
       {set("zlv_ \"quoted\"\t\\"), get("zlv_ \"quoted\"\t\\")}},
  };
}

inline std::function<void()> pump_briefly = [] {};
// Runs the main loop once, for stores that answer on it; unset where the store
// answers before the call returns.
inline std::function<void()> pump;

// Calls one command through the registry and returns its answer; the reply must
// arrive exactly once.
inline bridge::Result call(const bridge::Registry& registry, const std::string& command,
                           const Json& args) {
  std::optional<bridge::Result> answer;
  auto replies = std::make_shared<int>(0);
  registry.dispatch("main", command, args, [&answer, replies](bridge::Result r) {
    ++*replies;
    answer = std::move(r);
  });
  while (!answer && pump) pump();
  if (pump) pump_briefly();
  EXPECT_EQ(*replies, 1) << command;
  return answer.value_or(std::unexpected(std::string("no reply")));
}

inline void check(const bridge::Result& got, const Expect& want, const std::string& what) {
  if (want.value) {
    ASSERT_TRUE(got.has_value()) << what << " failed: " << got.error();
    EXPECT_EQ(*got, *want.value) << what;
  } else {
    ASSERT_FALSE(got.has_value()) << what << " answered " << got->dump();
    for (const auto& part : want.error_has)
      EXPECT_NE(got.error().find(part), std::string::npos) << what << ": " << got.error();
    EXPECT_EQ(got.error().find('\n'), std::string::npos) << what << ": not one line";
  }
}

// Runs a scenario from an empty vault. No failure text may repeat a token it was given.
inline void run(const bridge::Registry& registry, const Scenario& scenario) {
  ASSERT_EQ(call(registry, "token_clear", Json::object()), bridge::Result(nullptr));
  std::vector<std::string> tokens;
  for (const auto& step : scenario.steps) {
    if (step.args.is_object() && step.args.contains("token") && step.args["token"].is_string()) {
      auto t = step.args["token"].get<std::string>();
      if (t.size() >= 4) tokens.push_back(t);
    }
    std::string what = step.command + " " + step.args.dump();
    auto got = call(registry, step.command, step.args);
    check(got, step.expect, what);
    if (!got) {
      for (const auto& t : tokens)
        EXPECT_EQ(got.error().find(t), std::string::npos) << what << " leaks a token";
    }
  }
}

}  // namespace zelvo::vault::testing
