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

void Vault::get(Done<std::optional<Secret>> done) {
  store_->read(service_, kAccount, std::move(done));
}

void Vault::set(std::string_view token, Done<void> done) {
  if (!token_acceptable(token)) return done(std::unexpected(Error::invalid_token()));
  store_->write(service_, kAccount, Secret(token), std::move(done));
}

void Vault::clear(Done<void> done) { store_->remove(service_, kAccount, std::move(done)); }

void add_commands(bridge::Registry& registry, std::shared_ptr<Vault> vault) {
  using bridge::Json;
  using bridge::Reply;
  // A token the store could not keep (no keyring) is held here for the run, so a page
  // that reloads (after its web process crashed) finds the session it was promised.
  auto held = std::make_shared<std::optional<Secret>>();
  registry.add_host_command("token_get", [vault, held](const Json&, Reply reply) {
    if (*held) return reply(Json(std::string((*held)->view())));
    vault->get([reply = std::move(reply)](std::expected<std::optional<Secret>, Error> t) {
      if (!t) return reply(std::unexpected(std::move(t.error().message)));
      if (!*t) return reply(Json(nullptr));
      reply(Json(std::string((*t)->view())));
    });
  });
  registry.add_host_command("token_set", [vault, held](const Json& args, Reply reply) {
    auto token = bridge::string_arg(args, "token", "token_set");
    if (!token) return reply(std::unexpected(std::move(token.error())));
    auto copy = std::make_shared<Secret>(*token);
    vault->set(*token, [reply = std::move(reply), held, copy](std::expected<void, Error> stored) {
      if (!stored) {
        // Still the store's failure to the page, which says the session is not saved.
        if (stored.error().kind != Error::Kind::invalid_token) *held = std::move(*copy);
        return reply(std::unexpected(std::move(stored.error().message)));
      }
      held->reset();
      reply(Json(nullptr));
    });
    wipe(*token);
  });
  registry.add_host_command("token_clear", [vault, held](const Json&, Reply reply) {
    held->reset();
    vault->clear([reply = std::move(reply)](std::expected<void, Error> cleared) {
      if (!cleared) return reply(std::unexpected(std::move(cleared.error().message)));
      reply(Json(nullptr));
    });
  });
}

}  // namespace zelvo::vault
