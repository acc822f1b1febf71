// The credential store on the user's Secret Service (libsecret, over the session
// bus). The entry is one item in the default collection with the attributes
// service and account, stored under a schema named after the service; its secret
// is UTF-8 text. libsecret's calls block (on the bus, and on an unlock prompt for as
// long as it stays open), so they run on a worker thread of the store's own, one at
// a time, and every answer is handed back on the main loop. A call that has not
// answered within the time limit fails as an access failure and is cancelled, so
// the host never waits on the keyring.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "vault/vault.hpp"

typedef struct _GThreadPool GThreadPool;

namespace zelvo::platform::secret {

inline constexpr std::chrono::milliseconds kDefaultLimit{60'000};

class SecretServiceStore : public vault::CredentialStore {
 public:
  // `label` names the item in keyring managers; it is never read back.
  explicit SecretServiceStore(std::string label, std::chrono::milliseconds limit = kDefaultLimit);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  void read(std::string_view service, std::string_view account,
            vault::Done<std::optional<vault::Secret>> done) override;
  void write(std::string_view service, std::string_view account, vault::Secret secret,
             vault::Done<void> done) override;
  void remove(std::string_view service, std::string_view account, vault::Done<void> done) override;

  struct Job;  // one call in flight; defined in secret_store.cpp

 private:
  void submit(std::shared_ptr<Job> job);

  std::string label_;
  std::chrono::milliseconds limit_;
  GThreadPool* pool_ = nullptr;
};

}  // namespace zelvo::platform::secret
