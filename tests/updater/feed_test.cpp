#include <gtest/gtest.h>

#include "updater/updater.hpp"

namespace {

using namespace zelvo::updater;

TEST(Version, OrderFollowsSemver) {
  // Each is lower than the next, as semver.org's precedence example lists them.
  const char* ordered[] = {"0.2.3",      "0.3.0-alpha",  "0.3.0-alpha.1", "0.3.0-alpha.beta",
                           "0.3.0-beta", "0.3.0-beta.2", "0.3.0-beta.11", "0.3.0-rc.1",
                           "0.3.0",      "0.10.0",       "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = Version::parse(ordered[i]), b = Version::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(*b, *a) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(*Version::parse("1.2.3+build.5"), *Version::parse("1.2.3"));
}

TEST(Version, RefusesWhatIsNotSemver) {
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3-a_b", "99999999999999999999.0.0"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
}

TEST(Rfc3339, AcceptsAndRefuses) {
  for (const char* good : {"2026-12-21T13:00:00Z", "2026-12-21t13:00:00z",
                           "2024-02-29T00:00:00.123456+01:00", "2026-12-21T23:59:60-05:30"})
    EXPECT_TRUE(check_rfc3339(good)) << good;
  struct Case {
    const char* text;
    const char* why;
  } bad[] = {{"2026-12-21", "expected a time after the date, separated by T"},
             {"2026-13-01T00:00:00Z", "the month is out of range"},
             {"2025-02-29T00:00:00Z", "the day is out of range"},
             {"2026-12-21T24:00:00Z", "the hour is out of range"},
             {"2026-12-21T13:00:00", "the UTC offset is missing"},
             {"2026-12-21T13:00:00+0100", "expected an offset as +HH:MM"},
             {"21/12/2026", "expected a date as YYYY-MM-DD"},
             {"2026-12-21T13:00:00Zjunk", "unexpected text after the UTC offset"}};
  for (const auto& c : bad) {
    auto r = check_rfc3339(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.why) << c.text;
  }
}

TEST(Endpoint, FillsBracedAndPercentEncodedPlaceholders) {
  Target t{"0.2.3", "linux", "x86_64", "deb"};
  EXPECT_EQ(
      fill_endpoint("https://x/u/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}", t),
      "https://x/u/linux/x86_64/deb?v=0.2.3");
  EXPECT_EQ(
      fill_endpoint("https://x/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bbundle_type%7D%7D", t),
      "https://x/u/linux/x86_64/deb");
  // Names are matched exactly: another placeholder stays as written.
  EXPECT_EQ(fill_endpoint("https://x/{{Target}}/%7B%7Bos%7D%7D", t),
            "https://x/{{Target}}/%7B%7Bos%7D%7D");
}

TEST(Endpoint, OnlyHttpsOrTheOnePlainOrigin) {
  struct Case {
    const char* url;
    const char* plain;
    bool ok;
  } cases[] = {
      {"https://zelvo.gg/api/desktop/update/linux/x86_64/local", "", true},
      {"HTTPS://ZELVO.GG/x", "", true},
      {"http://zelvo.gg/x", "", false},
      {"http://localhost:3000/x", "", false},  // release builds: no plain http at all
      {"http://localhost:3000/x", "http://localhost:3000", true},
      {"http://LOCALHOST:3000/x", "http://localhost:3000", true},
      {"http://localhost:3001/x", "http://localhost:3000", false},
      {"http://localhost/x", "http://localhost:3000", false},
      {"http://127.0.0.1:3000/x", "http://localhost:3000", false},
      {"http://localhost:3000@evil.example/x", "http://localhost:3000", false},
      {"ftp://zelvo.gg/x", "", false},
      {"not a url", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(secure_address(c.url, c.plain), c.ok) << c.url;
}

TEST(Feed, ReadsTheAnswer) {
  const Target t{"0.2.3", "linux", "x86_64", "deb"};
  const std::string sig = R"("signature":"c2ln")";
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::string result;  // "null", "url:<url>" or the failure text
  } cases[] = {
      {"no update", 204, "", "null"},
      {"equal version", 200, R"({"version":"0.2.3","url":"https://a/f",)" + sig + "}", "null"},
      {"older version", 200, R"({"version":"0.2.2","url":"https://a/f",)" + sig + "}", "null"},
      {"equal version without signature", 200, R"({"version":"0.2.3","url":"https://a/f"})",
       "null"},
      {"pre-release of the running version", 200, R"({"version":"0.2.3-rc.1",)" + sig + "}",
       "null"},
      {"newer", 200, R"({"version":"0.3.0","url":"https://a/f",)" + sig + "}", "url:https://a/f"},
      {"newer pre-release", 201, R"({"version":"0.3.0-beta.1","url":"https://a/b",)" + sig + "}",
       "url:https://a/b"},
      {"newer without signature", 200, R"({"version":"0.3.0","url":"https://a/f"})",
       "the `signature` field was not set on the updater response"},
      {"newer without url", 200, R"({"version":"0.3.0",)" + sig + "}",
       "the `url` field was not set on the updater response"},
      {"platforms, kind wins", 200,
       R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://a/plain",)" + sig +
           R"(},"linux-x86_64-deb":{"url":"https://a/deb",)" + sig + "}}}",
       "url:https://a/deb"},
      {"platforms, fallback", 200,
       R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://a/plain",)" + sig + "}}}",
       "url:https://a/plain"},
      {"platforms win over the top level", 200,
       R"({"version":"0.3.0","url":"https://a/top",)" + sig +
           R"(,"platforms":{"linux-x86_64":{"url":"https://a/plain",)" + sig + "}}}",
       "url:https://a/plain"},
      {"platforms without our keys", 200,
       R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://a/w",)" + sig + "}}}",
       "none of the platform keys `linux-x86_64-deb`, `linux-x86_64` was found in the response "
       "`platforms` object"},
      {"platform entry without signature", 200,
       R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://a/p"}}})",
       "the `signature` field was not set on the updater response"},
      {"bad pub_date", 200,
       R"({"version":"0.3.0","pub_date":"yesterday","url":"https://a/f",)" + sig + "}",
       "invalid value for `pub_date`: expected a date as YYYY-MM-DD"},
      {"bad pub_date on an old release", 200,
       R"({"version":"0.1.0","pub_date":"2026-02-30T00:00:00Z"})",
       "invalid value for `pub_date`: the day is out of range"},
      {"not found", 404, R"({"version":"0.3.0"})", std::string(kNoRelease)},
      {"server error", 500, "", std::string(kNoRelease)},
      {"redirect not followed", 302, "", std::string(kNoRelease)},
      {"malformed JSON", 200, R"({"version":"0.3.0",)", "the release JSON is malformed"},
      {"not an object", 200, R"(["0.3.0"])", "the release JSON is not an object"},
      // The whole object goes on to the page: copying it recurses on its nesting.
      {"nested deeper than 64 levels", 200,
       R"({"version":"0.3.0","x":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}",
       "the release JSON is nested deeper than 64 levels"},
      {"no version", 200, R"({"notes":"x"})", "missing field `version`"},
      {"bad version", 200, R"({"version":"three"})",
       "invalid value for `version`: expected MAJOR.MINOR.PATCH"},
      {"version not a string", 200, R"({"version":3})",
       "invalid value for `version`: expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_feed(c.status, c.body, t);
    std::string got = !r ? r.error() : !*r ? "null" : "url:" + (*r)->url;
    EXPECT_EQ(got, c.result) << c.name;
  }
}

// Windows copies look for their own package kind first, then the plain key.
TEST(Feed, WindowsPlatformKeys) {
  const std::string sig = R"("signature":"c2ln")";
  const std::string both =
      R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://a/plain",)" + sig +
      R"(},"windows-x86_64-nsis":{"url":"https://a/nsis",)" + sig +
      R"(},"linux-x86_64":{"url":"https://a/linux",)" + sig + "}}}";
  const std::string nsis_only =
      R"({"version":"0.3.0","platforms":{"windows-x86_64-nsis":{"url":"https://a/nsis",)" + sig +
      "}}}";
  struct Case {
    const char* kind;
    const std::string& body;
    std::string result;
  } cases[] = {
      {"nsis", both, "url:https://a/nsis"},
      {"msi", both, "url:https://a/plain"},
      {"nsis", nsis_only, "url:https://a/nsis"},
      {"msi", nsis_only,
       "none of the platform keys `windows-x86_64-msi`, `windows-x86_64` was found in the "
       "response `platforms` object"},
  };
  for (const auto& c : cases) {
    auto r = read_feed(200, c.body, Target{"0.2.3", "windows", "x86_64", c.kind});
    std::string got = !r ? r.error() : !*r ? "null" : "url:" + (*r)->url;
    EXPECT_EQ(got, c.result) << c.kind;
  }
  EXPECT_EQ(fill_endpoint(
                "https://zelvo.gg/api/desktop/update/{{target}}/{{arch}}/%7B%7Bbundle_type%7D%7D",
                Target{"0.2.3", "windows", "x86_64", "msi"}),
            "https://zelvo.gg/api/desktop/update/windows/x86_64/msi");
#ifdef _WIN32
  EXPECT_EQ(Target{}.target, "windows");
#endif
}

TEST(Feed, KeepsNotesDateAndTheWholeObject) {
  auto r = read_feed(200,
                     R"({"version":"0.3.0","notes":"New","pub_date":"2026-12-21T13:00:00Z",)"
                     R"("url":"https://a/f","signature":"c2ln","extra":[1]})",
                     Target{"0.2.3"});
  ASSERT_TRUE(r && *r);
  const Release& rel = **r;
  EXPECT_EQ(rel.version.str(), "0.3.0");
  EXPECT_EQ(rel.notes, "New");
  EXPECT_EQ(rel.pub_date, "2026-12-21T13:00:00Z");
  EXPECT_EQ(rel.signature, "c2ln");
  EXPECT_EQ(rel.raw["extra"], Json::array({1}));
}

}  // namespace
