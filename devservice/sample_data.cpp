// Sample records served after start and after a reset; they match the UI's demo mode so a
// run against this service looks like the demo.
#include <string>
#include <string_view>

#include "devservice/service.hpp"

namespace devservice {
namespace {

std::string host_name(std::string_view origin) {
  if (auto scheme = origin.find("://"); scheme != std::string_view::npos) {
    origin.remove_prefix(scheme + 3);
  }
  origin = origin.substr(0, origin.find('/'));
  // A bracketed IPv6 host contains colons, so it is cut after the bracket: "[::1]:3000" gives
  // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the result is empty.
  if (!origin.empty() && origin.front() == '[') {
    return std::string(origin.substr(0, origin.find(']') + 1));
  }
  return std::string(origin.substr(0, origin.find(':')));
}

Json game(std::string_view slug, std::string_view name) { return {{"slug", slug}, {"name", name}}; }

// Memory is in megabytes here but in gigabytes in catalog_plan. The Pro server's 6144 is the
// catalogue's 6, so a change to one needs the matching change to the other.
Json server_plan(std::string_view name, int ram_mb, int vcpu, int disk_gb, int slots) {
  return {{"name", name}, {"ramMb", ram_mb}, {"vcpu", vcpu}, {"diskGb", disk_gb}, {"slots", slots}};
}

// The price is a decimal number of euros, while orders carry whole cents.
Json catalog_plan(std::string_view slug, std::string_view name, int ram_gb, int vcpu, int disk_gb,
                  int slots, double price, bool popular) {
  return {{"slug", slug},      {"name", name},   {"ramGb", ram_gb},   {"vcpu", vcpu},
          {"diskGb", disk_gb}, {"slots", slots}, {"priceEur", price}, {"popular", popular}};
}

}  // namespace

Json sample_user() {
  return {{"id", "u_demo"},   {"name", "Demo"},   {"username", "demo.zelvo"},
          {"image", nullptr}, {"verified", true}, {"memberSince", "2026-11-02T10:00:00.000Z"}};
}

Json sample_servers(std::string_view origin) {
  return Json::array({
      {{"id", "s1"},
       {"name", "Survie entre potes"},
       {"status", "RUNNING"},
       {"region", "eu-west"},
       {"address", "play." + host_name(origin) + ":25565"},
       {"game", game("minecraft", "Minecraft")},
       {"plan", server_plan("Pro", 6144, 2, 40, 40)},
       {"expiresAt", "2027-01-14T00:00:00.000Z"}},
      {{"id", "s2"},
       {"name", "Clan du Nord"},
       {"status", "STOPPED"},
       {"region", "eu-west"},
       {"address", "203.0.113.42:2456"},
       {"game", game("valheim", "Valheim")},
       {"plan", server_plan("Clan", 4096, 2, 30, 10)},
       {"expiresAt", "2027-01-03T00:00:00.000Z"}},
      {{"id", "s3"},
       {"name", "Retake 128"},
       {"status", "PROVISIONING"},
       {"region", "eu-west"},
       {"address", nullptr},
       {"game", game("cs2", "Counter-Strike 2")},
       {"plan", server_plan("Community", 4096, 3, 40, 32)},
       {"expiresAt", nullptr}},
  });
}

// Listed newest first by createdAt, which is why the ids are out of order. Amounts match the
// catalogue prices: 1499 cents is the Community plan's 14.99.
Json sample_orders() {
  auto order = [](std::string_view id, std::string_view status, int cents, std::string_view at,
                  Json g, std::string_view plan) {
    // The plan is an object holding just a name, without the sizes that server_plan gives.
    return Json{
        {"id", id},        {"status", status},     {"amountCents", cents},    {"currency", "eur"},
        {"createdAt", at}, {"game", std::move(g)}, {"plan", {{"name", plan}}}};
  };
  return Json::array({
      order("o3", "PENDING", 1499, "2026-12-16T08:05:00.000Z", game("cs2", "Counter-Strike 2"),
            "Community"),
      order("o1", "PAID", 1199, "2026-12-14T09:12:00.000Z", game("minecraft", "Minecraft"), "Pro"),
      order("o2", "PAID", 899, "2026-12-03T18:40:00.000Z", game("valheim", "Valheim"), "Clan"),
  });
}

// Each game has exactly one plan marked popular. The plans named in sample_servers and
// sample_orders also appear here under the same game slug, so keep names and slugs in step.
Json sample_catalog(std::string_view origin) {
  // Capturing the origin as a view is enough, because the lambda is used only within this call and
  // every entry copies the text.
  auto entry = [origin](std::string_view slug, std::string_view name, std::string_view fr,
                        std::string_view en, Json plans) {
    return Json{{"slug", slug},
                {"name", name},
                {"tagline", fr},
                {"taglineEn", en},
                {"url", std::string(origin) + "/jeux/" + std::string(slug)},
                {"plans", std::move(plans)}};
  };
  return Json::array({
      entry("minecraft", "Minecraft",
            "Survie, Vanilla, moddé (Forge / Fabric) ou cross-play Bedrock.",
            "Survival, vanilla, modded (Forge / Fabric) or Bedrock cross-play.",
            Json::array({catalog_plan("starter", "Starter", 2, 1, 15, 10, 4.99, false),
                         catalog_plan("pro", "Pro", 6, 2, 40, 40, 11.99, true),
                         catalog_plan("ultimate", "Ultimate", 12, 4, 80, 120, 22.99, false)})),
      entry("cs2", "Counter-Strike 2", "Serveurs compétitifs, retake, surf ou practice 128 tick.",
            "Competitive, retake, surf or practice servers at 128 tick.",
            Json::array({catalog_plan("5v5", "5v5", 2, 2, 25, 12, 7.99, false),
                         catalog_plan("community", "Community", 4, 3, 40, 32, 14.99, true)})),
      entry("rust", "Rust", "Wipe auto, Oxide/uMod, map custom et taux configurables.",
            "Automatic wipes, Oxide/uMod, custom maps and adjustable rates.",
            Json::array({catalog_plan("small", "Small", 6, 3, 40, 60, 13.99, false),
                         catalog_plan("large", "Large", 12, 5, 80, 200, 27.99, true)})),
      entry("valheim", "Valheim", "Monde dédié persistant pour ton clan, mods BepInEx supportés.",
            "A persistent dedicated world for your clan, BepInEx mods supported.",
            Json::array({catalog_plan("clan", "Clan", 4, 2, 30, 10, 8.99, true)})),
      entry("palworld", "Palworld", "Serveur dédié jusqu'à 32 joueurs, sauvegardes automatiques.",
            "Dedicated server for up to 32 players, with automatic backups.",
            Json::array({catalog_plan("guild", "Guild", 8, 4, 50, 32, 16.99, true)})),
  });
}

}  // namespace devservice
