// The session token vault: the three host commands token_get, token_set and
// token_clear over one credential entry, platform-free. A credential store backend
// (Secret Service on Linux; the Windows codec is kept here for a Windows backend)
// sits behind CredentialStore.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"

namespace zelvo::vault {

// A byte buffer for secrets: allocated once at its final size, never copied
// implicitly, and overwritten with zeros before its memory is released.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::size_t size);  // zero-filled
  explicit Secret(std::string_view bytes);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }
  std::span<const std::byte> bytes() const {
    return std::as_bytes(std::span<const char>(data_.get(), size_));
  }

 private:
  void wipe() noexcept;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Overwrites a std::string's whole buffer (capacity included) with zeros and empties it.
void wipe(std::string& s) noexcept;

// Failure texts of credential stores.
inline constexpr std::string_view kAccessPrefix = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kFailurePrefix = "Platform secure storage failure: ";
inline constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";
inline constexpr std::string_view kInvalidToken = "invalid token";

// A store's failure: its kind, for callers that tell them apart, and the single-line
// text the page is answered with (which never contains the secret).
struct Error {
  enum class Kind {
    access,         // the store cannot be reached or used: kAccessPrefix and the cause
    failure,        // the store answered with a failure: kFailurePrefix and the cause
    not_utf8,       // the stored entry is not text: kNotUtf8
    invalid_token,  // refused before the store was touched: kInvalidToken
  };
  Kind kind;
  std::string message;

  static Error access(std::string_view cause) {
    return {Kind::access, std::string(kAccessPrefix) + std::string(cause)};
  }
  static Error failure(std::string_view cause) {
    return {Kind::failure, std::string(kFailurePrefix) + std::string(cause)};
  }
  static Error not_utf8() { return {Kind::not_utf8, std::string(kNotUtf8)}; }
  static Error invalid_token() { return {Kind::invalid_token, std::string(kInvalidToken)}; }
  bool operator==(const Error&) const = default;
};

// A store's answer, given exactly once through this callback.
template <class T>
using Done = std::function<void(std::expected<T, Error>)>;

// Where the entries live. The store's own calls may block (a keyring may wait on an
// unlock prompt), so a store answers on the main thread whenever its work is done,
// possibly before the call returns. Calls are served one at a time, in the order
// made. Failures are single-line texts that never contain the secret.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret as UTF-8 text, or nullopt when there is no entry.
  virtual void read(std::string_view service, std::string_view account,
                    Done<std::optional<Secret>> done) = 0;
  // Creates the entry or replaces its secret. `secret` is valid UTF-8.
  virtual void write(std::string_view service, std::string_view account, Secret secret,
                     Done<void> done) = 0;
  // Deletes the entry; succeeds when there was none.
  virtual void remove(std::string_view service, std::string_view account, Done<void> done) = 0;
};

// The account name of the session entry; the service name is the application identifier.
inline constexpr std::string_view kAccount = "session";

// Whether the vault accepts a token: 4 to 120 bytes of UTF-8 beginning with "zlv_".
bool token_acceptable(std::string_view token);

class Vault {
 public:
  Vault(std::shared_ptr<CredentialStore> store, std::string service)
      : store_(std::move(store)), service_(std::move(service)) {}

  // The stored token, or nullopt when there is none. Not validated again on reading.
  void get(Done<std::optional<Secret>> done);
  // Fails with "invalid token" at once, before the store is touched, when the token
  // is refused.
  void set(std::string_view token, Done<void> done);
  void clear(Done<void> done);

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string service_;
};

// Registers token_get, token_set and token_clear as host commands, answered when the
// store answers: token_get with the token (a string) or null, the others with null.
void add_commands(bridge::Registry& registry, std::shared_ptr<Vault> vault);

// Text codecs for stored secrets.
namespace codec {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);

// A stored UTF-8 secret, or "Data is not UTF-8 encoded".
std::expected<Secret, std::string> decode_utf8(std::string_view bytes);

// The Windows Credential Manager form of the entry: a generic credential with this
// target and user name, enterprise persistence, no attributes, empty target alias.
struct WindowsEntry {
  std::string target_name;  // "session." + service
  std::string user_name;    // the account name
};
WindowsEntry windows_entry(std::string_view service, std::string_view account);

// The secret as UTF-16 little-endian code units without a terminator. Fails when the
// text is not valid UTF-8.
std::expected<Secret, std::string> encode_utf16le(std::string_view utf8);
// A stored UTF-16LE secret back to UTF-8; an odd length or an unpaired surrogate
// answers "Data is not UTF-8 encoded".
std::expected<Secret, std::string> decode_utf16le(std::span<const std::byte> bytes);

}  // namespace codec

}  // namespace zelvo::vault
