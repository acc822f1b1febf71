// The Secret Service store when the service never answers: every call still answers,
// at its time limit, and a read (which the page waits on when it loads) sooner.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "linux/secret_store.hpp"

namespace zelvo::vault {
namespace {

TEST(SilentKeyring, EveryCallAnswersAtItsLimitAndAReadSooner) {
  using namespace std::chrono_literals;
  secret::SecretServiceStore store("Zelvo session token", {.call = 3000ms, .read = 500ms});
  std::vector<std::string> answers;  // in the order they arrive
  store.write("gg.zelvo.test", "session", Secret(std::string_view("zlv_abcd")),
              [&](std::expected<void, Error> r) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().kind, Error::Kind::access);
                answers.push_back("write: " + r.error().message);
              });
  store.read("gg.zelvo.test", "session", [&](std::expected<std::optional<Secret>, Error> r) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::access);
    answers.push_back("read: " + r.error().message);
  });
  while (answers.size() < 2) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "read: Couldn't access platform secure storage: the keyring did not "
                         "answer within 1 s",
                         "write: Couldn't access platform secure storage: the keyring did not "
                         "answer within 3 s",
                     }))
      << "the read, made after the write, is answered first";
}

}  // namespace
}  // namespace zelvo::vault
