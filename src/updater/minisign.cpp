// minisign's file formats, read by our own code; the cryptography is libsodium's.
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "updater/updater.hpp"

namespace zelvo::updater {
namespace {

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The lines of a file, trimmed unless `exact` (then only a line end's "\r" goes).
std::vector<std::string_view> lines(std::string_view text, bool exact = false) {
  // The views point into `text`, which must outlive them. A final newline adds no empty line, so
  // "a\nb\n" gives two, but an empty line in the middle is kept and counts towards the fixed
  // positions the callers index.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    if (exact && l.ends_with('\r')) l.remove_suffix(1);
    out.push_back(exact ? l : trim_line(l));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> base64(std::string_view text) {
  // Four characters give at most three bytes, and the extra three cover an incomplete last group.
  // The 56 characters of a key line get 45 bytes of room for 42 decoded ones; resize then cuts the
  // string to the real length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and still reports
  // success. Comparing `end` with the end of the text is what rejects trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string hex(std::span<const unsigned char> bytes) {
  // minisign shows key ids as the little-endian number, most significant digit first.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // Walks from the last byte to the first, so the bytes 01 02 print as 0201.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    s += kDigits[*it >> 4];
    s += kDigits[*it & 15];
  }
  return s;
}

bool sodium_ready() {
  // sodium_init answers 1 when the library was already initialised, so only a negative result is a
  // failure. The static runs it once, even with several threads, and a failure is remembered.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

constexpr std::string_view kBadSignature = "the update signature could not be decoded: ";

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string file;
  text = trim_line(text);
  // A line break left after trimming marks the text as the key file itself. The Base64 form
  // therefore has to be a single line with no line break at its end.
  if (text.find('\n') != std::string_view::npos) {
    file = std::string(text);
  } else {
    auto decoded = base64(text);
    if (!decoded) return std::unexpected(std::string("the updater public key is not Base64"));
    file = std::move(*decoded);
  }
  auto ls = lines(file);
  if (ls.size() < 2 || !ls[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string("the updater public key is not a minisign public key"));
  auto key = base64(ls[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size check has to
  // come before the two copies below, which read at fixed offsets.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the updater public key is not an Ed25519 minisign key"));
  PublicKey pk;
  std::memcpy(pk.key_id.data(), key->data() + 2, 8);
  std::memcpy(pk.key.data(), key->data() + 10, 32);
  return pk;
}

// Checks the layout first, then the key id, then the signature over the data, and last the one
// over the trusted comment. The comment is returned only after both signatures hold, so a caller
// can rely on its text.
std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view file,
                                               std::span<const unsigned char> data) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library failed to start"));
  auto ls = lines(file);
  if (ls.size() < 4) return std::unexpected(std::string(kBadSignature) + "expected four lines");
  if (!ls[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string(kBadSignature) + "the first line is not a comment");
  auto sig = base64(ls[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which the fixed
  // offsets below depend on.
  if (!sig || sig->size() != 74)
    return std::unexpected(std::string(kBadSignature) + "the signature line is malformed");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!ls[2].starts_with(kTrusted))
    return std::unexpected(std::string(kBadSignature) + "the trusted comment is missing");
  auto global = base64(ls[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string(kBadSignature) + "the global signature is malformed");

  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED")
    return std::unexpected(std::string(kBadSignature) + "unknown signature algorithm");
  auto id = std::span(reinterpret_cast<const unsigned char*>(sig->data()) + 2, 8);
  // A signature by another key would fail below in any case. Comparing the ids first lets the
  // message name both keys instead of reporting damaged bytes.
  if (!std::equal(id.begin(), id.end(), key.key_id.begin()))
    return std::unexpected("the update was signed with another key (key id " + hex(id) +
                           ", expected " + hex(key.key_id) + ")");
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data()) + 10;

  int bad;
  if (alg == "ED") {
    // The maximum size is 64 bytes, the BLAKE2b-512 digest that "ED" signatures cover. A shorter
    // digest would make every such signature fail.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (bad) return std::unexpected(std::string("the update's signature does not match its bytes"));

  // The trusted comment is signed together with the signature itself, and what is
  // signed is its exact bytes: a trimmed copy would let added spaces pass.
  const std::string_view comment = lines(file, true)[2].substr(kTrusted.size());
  // Rebuilds the signed message: the 64 raw signature bytes followed directly by the comment,
  // without its "trusted comment: " prefix. This ties the comment to this one signature, so it
  // cannot be moved to another file's.
  std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_comment += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()))
    return std::unexpected(std::string("the signature's trusted comment was altered"));
  // A copy, because `comment` is a view into `file`, which in verify_base64 is a local string.
  return std::string(comment);
}

std::expected<std::string, std::string> verify_base64(const PublicKey& key,
                                                      std::string_view signature,
                                                      std::span<const unsigned char> data) {
  auto file = base64(trim_line(signature));
  if (!file) return std::unexpected(std::string(kBadSignature) + "the signature is not Base64");
  return verify(key, *file, data);
}

std::expected<void, std::string> check_signed_version(std::string_view comment,
                                                      const Version& announced) {
  constexpr std::string_view kPrefix = "zelvo ";
  if (!comment.starts_with(kPrefix))
    return std::unexpected(std::string("the update's signature does not name its version"));
  comment.remove_prefix(kPrefix.size());
  // For "zelvo 1.4.0 app.deb" this is "1.4.0". Without a second space find gives npos, and the
  // rest of the comment is taken as the version.
  const std::string_view named = comment.substr(0, comment.find(' '));
  auto version = Version::parse(named);
  if (!version)
    return std::unexpected(std::string("the update's signature does not name its version"));
  // The same text, build metadata included: the signed file is the one announced.
  if (version->str() != announced.str())
    return std::unexpected("the signed file is version " + version->str() + ", not the announced " +
                           announced.str() + "; nothing was installed");
  return {};
}

}  // namespace zelvo::updater
