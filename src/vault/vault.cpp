#include "vault/vault.hpp"

#include <cstring>

#include <sodium.h>

namespace zelvo::vault {

Secret::Secret(std::size_t size) : data_(std::make_unique<char[]>(size)), size_(size) {}

Secret::Secret(std::string_view bytes) : Secret(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() noexcept {
  if (data_) sodium_memzero(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

void wipe(std::string& s) noexcept {
  // Bytes past size() may hold an earlier, longer value: clear the whole buffer.
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}

bool token_acceptable(std::string_view token) {
  return token.size() >= 4 && token.size() <= 120 && token.starts_with("zlv_");
}

std::expected<std::optional<Secret>, std::string> Vault::get() {
  auto entry = store_->open(service_, kAccount);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return (*entry)->read();
}

std::expected<void, std::string> Vault::set(std::string_view token) {
  if (!token_acceptable(token)) return std::unexpected(std::string(kInvalidToken));
  auto entry = store_->open(service_, kAccount);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return (*entry)->write(token);
}

std::expected<void, std::string> Vault::clear() {
  auto entry = store_->open(service_, kAccount);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return (*entry)->remove();
}

void add_commands(bridge::Registry& registry, std::shared_ptr<Vault> vault) {
  using bridge::Json;
  using bridge::Result;
  registry.add_host_command("token_get", bridge::sync([vault](const Json&) -> Result {
                              auto token = vault->get();
                              if (!token) return std::unexpected(std::move(token.error()));
                              if (!*token) return Json(nullptr);
                              return Json(std::string((*token)->view()));
                            }));
  registry.add_host_command("token_set", bridge::sync([vault](const Json& args) -> Result {
                              auto token = bridge::string_arg(args, "token", "token_set");
                              if (!token) return std::unexpected(std::move(token.error()));
                              auto stored = vault->set(*token);
                              wipe(*token);
                              if (!stored) return std::unexpected(std::move(stored.error()));
                              return Json(nullptr);
                            }));
  registry.add_host_command("token_clear", bridge::sync([vault](const Json&) -> Result {
                              auto cleared = vault->clear();
                              if (!cleared) return std::unexpected(std::move(cleared.error()));
                              return Json(nullptr);
                            }));
}

}  // namespace zelvo::vault
