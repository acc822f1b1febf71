// Update delivery: the update feed, semantic-version order, minisign signatures, the
// download with progress on a worker thread of its own (libcurl's multi interface), and
// the updater's commands on the bridge. Platform-free: installing the verified file and
// ending the process go through the small Installer interface below.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "files/files.hpp"
#include "platform/main_thread.hpp"

namespace zelvo::updater {

using Json = bridge::Json;
using Header = std::pair<std::string, std::string>;

// ---- versions and dates ----

// A semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH, optional pre-release
// identifiers after "-", optional build metadata after "+" (ignored by the order).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;

  static std::expected<Version, std::string> parse(std::string_view text);
  std::string str() const;
};
// Precedence as semver defines it: a pre-release sorts before its release, numeric
// identifiers numerically and below alphanumeric ones, build metadata not at all.
std::strong_ordering operator<=>(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

// Checks an RFC 3339 date and time ("2026-12-21T13:00:00Z", "…+01:00", fractions
// allowed); the error says what is wrong.
std::expected<void, std::string> check_rfc3339(std::string_view text);

// ---- the feed ----

// What the endpoint's placeholders stand for in this build.
struct Target {
  std::string current_version;  // the running version
#ifdef _WIN32
  std::string target = "windows";
#else
  std::string target = "linux";
#endif
  std::string arch = "x86_64";
  std::string bundle_type = "local";  // "deb", "local" or "distro"; on Windows "nsis" or "msi"
};

// The package kind of a distribution's own build: its package manager updates it, so
// in-app updates are off.
inline constexpr std::string_view kDistroBundle = "distro";
inline constexpr std::string_view kUpdatesFromDistribution =
    "this build is updated by the distribution's package manager";

// Fills {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, braced or
// percent-encoded (%7B%7B…%7D%7D, either letter case).
std::string fill_endpoint(std::string url, const Target& t);

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoRelease =
    "Could not fetch a valid release JSON from the remote";

// True when the address uses https, or is on `plain_origin` ("http://localhost:3000"
// in development and test builds, empty in release builds). Read by libcurl's URL
// parser, never compared as raw text.
bool secure_address(std::string_view url, std::string_view plain_origin);

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  Json raw;
};

// Reads a check's answer: the status (204 means no update), the release JSON (its
// nesting, its fields, the platform entry for `t`), and the version comparison: nullopt
// for 204 or a release that is not newer than `t.current_version`; the failure texts
// are those the check answers.
std::expected<std::optional<Release>, std::string> read_feed(long status, std::string_view body,
                                                             const Target& t);

// ---- signatures ----

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The manifest's form: Base64 of a minisign public-key file (comment line, then the
// Base64 of "Ed" + key id + key). The file's own text is accepted too.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Checks `data` against a minisign signature file (its text, not Base64): algorithm
// "Ed" (the bytes themselves) or "ED" (their BLAKE2b-512), the key id, the signature,
// and the global signature over the trusted comment, byte for byte. Answers the
// trusted comment (after "trusted comment: "), which is as authentic as the bytes.
std::expected<std::string, std::string> verify(const PublicKey& key,
                                               std::string_view signature_file,
                                               std::span<const unsigned char> data);
// The same for the feed's `signature` member, the Base64 of the signature file.
std::expected<std::string, std::string> verify_base64(const PublicKey& key,
                                                      std::string_view signature,
                                                      std::span<const unsigned char> data);

// Releases are signed with the trusted comment "zelvo <version>", optionally followed
// by " <file name>". Succeeds when the comment names exactly `announced`: a feed that
// announces one version and points at the signed file of another is refused.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      const Version& announced);

// ---- network (worker thread) ----

using files::TempDir;

// One downloaded file, in its own private folder.
struct Download {
  std::unique_ptr<TempDir> dir;
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::uint64_t update_rid = 0;  // the update these bytes were downloaded for
};

struct Answer {
  long status = 0;
  std::string body;
};

// Progress of a download, in the order the chunks arrive.
struct Progress {
  enum class Kind { started, chunk, finished } kind;
  std::optional<std::uint64_t> length;  // started: the content length, if sent; chunk: its size
};

struct NetOptions {
  platform::MainThread* main = nullptr;
  std::size_t max_feed = 1u << 20;
  std::uint64_t max_download = 512ull << 20;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{15 * 60'000};
  // A download that moves less than `min_speed` bytes a second over `slow_window`
  // fails: a trickle would otherwise hold the update up for the whole time limit.
  std::uint64_t min_speed = 1024;
  std::chrono::seconds slow_window{60};
  // Schemes that redirects may go to: "https", or "http,https" in development builds.
  std::string redirect_protocols = "https";
  std::string temp_prefix = "zelvo-update-";
};

// The updater's transfers on one worker thread. Every callback runs on the main thread.
class Net {
 public:
  static std::expected<std::unique_ptr<Net>, std::string> create(NetOptions options);
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  void get(std::string url, std::vector<Header> headers,
           std::optional<std::chrono::milliseconds> timeout,
           std::function<void(std::expected<Answer, std::string>)> done);
  void download(std::string url, std::vector<Header> headers,
                std::function<void(const Progress&)> progress,
                std::function<void(std::expected<Download, std::string>)> done);
  // Stops the worker; transfers in flight end without an answer.
  void shutdown();

  struct Impl;
  // Only create() can make the key, so only create() builds one.
  class Key {
    friend class Net;
    Key() = default;
  };
  Net(Key, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- installing and restarting (the platform's part) ----

class Installer {
 public:
  virtual ~Installer() = default;
  // Starts the installation of a verified release file. On success the caller ends
  // the process at once; on failure the running program stays as it was.
  virtual std::expected<void, std::string> install(const Release& release, Download& file) = 0;
  // Starts the currently installed program again, after giving up the
  // single-instance claim. On success the caller ends the process at once.
  virtual std::expected<void, std::string> restart() = 0;
  // Ends the process with status 0 (after the host's end-of-run work).
  virtual void exit_now() = 0;
};

struct Settings {
  std::vector<std::string> endpoints;
  std::string public_key;  // as the manifest holds it
  Target target;
  std::string plain_origin;  // see secure_address
};

// Registers updater:check, updater:download, updater:download_and_install and
// updater:install. The progress channel is the `onEvent` argument (a channel of the
// bridge). In a distribution's build (bundle type "distro") the check asks nobody and
// answers {"managed": true}, and nothing downloads or installs.
std::expected<void, std::string> install(bridge::Registry& registry, Settings settings,
                                         std::shared_ptr<Net> net,
                                         std::shared_ptr<Installer> installer);
// Registers restart:restart, which starts the installed program through `installer`.
void install_restart(bridge::Registry& registry, std::shared_ptr<Installer> installer);

}  // namespace zelvo::updater
