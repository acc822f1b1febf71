// The credential store on the user's Secret Service (libsecret, over the session
// bus). The entry is one item in the default collection with the attributes
// service and account, stored under a schema named after the service; its secret
// is UTF-8 text. Every call uses libsecret's asynchronous API on the main loop, so
// nothing here blocks and every answer arrives on the main thread; calls are served
// one at a time, in the order made. A call that has not answered within its time
// limit fails as an access failure and is cancelled (which also dismisses a prompt
// it opened), so the host never waits on the keyring.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "vault/vault.hpp"

namespace zelvo::secret {

struct Limits {
  // A call is answered and cancelled once it has run this long.
  std::chrono::milliseconds call{60'000};
  // A read (the page reads the session when it loads, and shows nothing until it has
  // the answer) is answered and cancelled sooner.
  std::chrono::milliseconds read{10'000};
};

class SecretServiceStore : public vault::CredentialStore {
 public:
  // `label` names the item in keyring managers; it is never read back. Main thread.
  explicit SecretServiceStore(std::string label, Limits limits = {});
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  void read(std::string_view service, std::string_view account,
            vault::Done<std::optional<vault::Secret>> done) override;
  void write(std::string_view service, std::string_view account, vault::Secret secret,
             vault::Done<void> done) override;
  void remove(std::string_view service, std::string_view account, vault::Done<void> done) override;

  struct Job;    // one call; defined in secret_store.cpp
  struct Queue;  // the calls waiting and the one in flight; shared with the jobs

 private:
  void submit(std::shared_ptr<Job> job);

  std::string label_;
  Limits limits_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace zelvo::secret
