// The first-start rule of the shader warm-up: when it runs, and what makes a start a
// first one again.
#include "linux/shader_warmup.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace zelvo::gtk {
namespace {

constexpr std::uint8_t kNone[] = {0};

TEST(ShaderWarmup, RunsOnSoftwareGlWhenTheMarkerDoesNotHoldThisStartsKey) {
  const std::string key = "0123456789abcdef\n";
  struct Case {
    GlKind gl;
    WarmupSetting setting;
    bool cache_off;
    std::optional<std::string> marker;
    bool runs;
  } cases[] = {
      {GlKind::software, WarmupSetting::automatic, false, std::nullopt, true},  // first start
      {GlKind::software, WarmupSetting::automatic, false, key, false},          // done before
      {GlKind::software, WarmupSetting::automatic, false, "fedcba9876543210\n",
       true},                                                         // new driver or document
      {GlKind::software, WarmupSetting::automatic, false, "", true},  // a marker cut short
      {GlKind::hardware, WarmupSetting::automatic, false, std::nullopt,
       false},  // a GPU compiles elsewhere
      {GlKind::unknown, WarmupSetting::automatic, false, std::nullopt, false},
      {GlKind::software, WarmupSetting::automatic, true, std::nullopt,
       false},  // nothing would be kept
      {GlKind::software, WarmupSetting::never, false, std::nullopt, false},
      {GlKind::software, WarmupSetting::always, false, key, true},
      {GlKind::software, WarmupSetting::crash, false, key, true},
      {GlKind::hardware, WarmupSetting::always, false, std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_warmup(c.gl, c.setting, c.cache_off, key, c.marker), c.runs)
        << "gl " << static_cast<int>(c.gl) << ", setting " << static_cast<int>(c.setting)
        << ", marker " << c.marker.value_or("(none)");
}

TEST(ShaderWarmup, SettingsAndMesaSwitches) {
  EXPECT_EQ(warmup_setting(nullptr, false), WarmupSetting::automatic);
  EXPECT_EQ(warmup_setting("never", false), WarmupSetting::never);
  EXPECT_EQ(warmup_setting("always", false), WarmupSetting::always);
  EXPECT_EQ(warmup_setting("Never", false), WarmupSetting::automatic);
  // the failure drills exist in test builds only
  EXPECT_EQ(warmup_setting("crash", false), WarmupSetting::automatic);
  EXPECT_EQ(warmup_setting("stall", false), WarmupSetting::automatic);
  EXPECT_EQ(warmup_setting("crash", true), WarmupSetting::crash);
  EXPECT_EQ(warmup_setting("stall", true), WarmupSetting::stall);

  EXPECT_FALSE(mesa_cache_off(nullptr, nullptr));
  EXPECT_FALSE(mesa_cache_off("0", "false"));
  EXPECT_TRUE(mesa_cache_off("true", nullptr));
  EXPECT_TRUE(mesa_cache_off(nullptr, "1"));
  EXPECT_TRUE(mesa_cache_off("YES", nullptr));
}

TEST(ShaderWarmup, TheKeyFollowsTheDocumentTheEngineAndTheDriver) {
  const std::array<assets::Entry, 2> table{
      {{"/index.html", kNone, 100}, {"/assets/models-A.js", kNone, 2000}}};
  const std::array<assets::Entry, 2> rebuilt{
      {{"/index.html", kNone, 100}, {"/assets/models-B.js", kNone, 2000}}};
  const std::array<assets::Entry, 2> resized{
      {{"/index.html", kNone, 100}, {"/assets/models-A.js", kNone, 2001}}};
  const auto key = warmup_key(table, "2.50.6", "/usr/lib/libgallium.so 1 2\n");
  EXPECT_EQ(key, warmup_key(table, "2.50.6", "/usr/lib/libgallium.so 1 2\n"));
  EXPECT_EQ(key.size(), 17u);
  for (const auto& other : {warmup_key(rebuilt, "2.50.6", "/usr/lib/libgallium.so 1 2\n"),
                            warmup_key(resized, "2.50.6", "/usr/lib/libgallium.so 1 2\n"),
                            warmup_key(table, "2.50.7", "/usr/lib/libgallium.so 1 2\n"),
                            warmup_key(table, "2.50.6", "/usr/lib/libgallium.so 1 3\n")})
    EXPECT_NE(key, other);
}

// Once the probe has asked Mesa's EGL for its devices, its libraries are loaded, and the
// key names them: a driver update makes the next start a first one.
TEST(ShaderWarmup, TheDriverIsTheLoadedMesa) {
  if (probe_gl() != GlKind::software) GTEST_SKIP() << "no Mesa software device here";
  const std::string driver = loaded_driver();
  EXPECT_NE(driver.find("mesa"), std::string::npos) << driver;
}

}  // namespace
}  // namespace zelvo::gtk
