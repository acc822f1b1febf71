#include "linux/secret_store.hpp"

#include <algorithm>
#include <memory>
#include <variant>

#include <libsecret/secret.h>

#include "handles/handles.hpp"

namespace zelvo::platform::secret {

namespace {

using vault::kAccessPrefix;
using vault::kFailurePrefix;

void free_items(GList* list) { g_list_free_full(list, g_object_unref); }
using ItemList = handles::Owned<GList, free_items>;

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Errors that mean the store itself cannot be reached or used: no session bus, no
// Secret Service on it, or a keyring that stays locked.
bool is_access_error(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_IO_ERROR) return e->code == G_IO_ERROR_CLOSED;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

std::string cause(GError* e) {
  if (g_dbus_error_is_remote_error(e)) g_dbus_error_strip_remote_error(e);
  return one_line(e->message);
}

std::string access(GError* e) { return std::string(kAccessPrefix) + cause(e); }

std::string describe(GError* e) {
  return std::string(is_access_error(e) ? kAccessPrefix : kFailurePrefix) + cause(e);
}

std::string locked() {
  return std::string(kAccessPrefix) + "the keyring holding the entry is locked";
}

// The entry's blocking calls; runs on the store's worker thread only.
class SecretServiceEntry {
 public:
  SecretServiceEntry(SecretService* service /* owned reference */, std::string_view name,
                     std::string_view account, std::string label, GCancellable* cancellable)
      : service_(service),
        name_(name),
        account_(account),
        label_(std::move(label)),
        cancellable_(cancellable) {
    schema_.name = name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  SecretServiceEntry(const SecretServiceEntry&) = delete;
  SecretServiceEntry& operator=(const SecretServiceEntry&) = delete;

  std::expected<std::optional<vault::Secret>, std::string> read() {
    auto items = search(SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
    if (!items) return std::unexpected(std::move(items.error()));
    if (!*items) return std::nullopt;
    auto* item = SECRET_ITEM(items->get()->data);
    if (secret_item_get_locked(item)) return std::unexpected(locked());
    g_autoptr(SecretValue) value = secret_item_get_secret(item);
    if (!value) {
      g_autoptr(GError) error = nullptr;
      if (!secret_item_load_secret_sync(item, cancellable_, &error))
        return std::unexpected(describe(error));
      value = secret_item_get_secret(item);
      if (!value)
        return std::unexpected(std::string(kFailurePrefix) +
                               "the entry's secret could not be read");
    }
    // The value lives in libsecret's secure memory, which is wiped when it is freed.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    return vault::codec::decode_utf8({bytes, length});
  }

  std::expected<void, std::string> write(std::string_view secret) {
    if (!vault::codec::valid_utf8(secret))
      return std::unexpected(std::string(kFailurePrefix) + "the secret is not UTF-8 text");
    auto found = search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (!found) return std::unexpected(std::move(found.error()));
    for (GList* l = found->get(); l; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return std::unexpected(locked());

    g_autoptr(SecretValue) value =
        secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
    g_autoptr(GHashTable) attributes = attribute_table();
    g_autoptr(GError) error = nullptr;
    // Replaces our own item with the same attributes in the default collection.
    if (!secret_service_store_sync(service_.get(), &schema_, attributes, SECRET_COLLECTION_DEFAULT,
                                   label_.c_str(), value, cancellable_, &error))
      return std::unexpected(describe(error));

    // An item another tool wrote under the same service and account would shadow
    // ours on reading; the entry is ours alone from now on.
    for (GList* l = found->get(); l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      g_autofree gchar* schema = secret_item_get_schema_name(item);
      if (schema && name_ == schema) continue;
      if (!secret_item_delete_sync(item, cancellable_, &error))
        return std::unexpected(describe(error));
    }
    return {};
  }

  std::expected<void, std::string> remove() {
    auto found = search(SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (!found) return std::unexpected(std::move(found.error()));
    // A locked item cannot be deleted and must not be reported as gone.
    for (GList* l = found->get(); l; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return std::unexpected(locked());
    for (GList* l = found->get(); l; l = l->next) {
      g_autoptr(GError) error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), cancellable_, &error))
        return std::unexpected(describe(error));
    }
    return {};
  }

 private:
  GHashTable* attribute_table() const {
    // Borrowed strings: the table never outlives this entry.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(name_.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return table;
  }

  // Items with our service and account, whatever schema wrote them.
  std::expected<ItemList, std::string> search(SecretSearchFlags flags) {
    g_autoptr(GHashTable) attributes = attribute_table();
    g_autoptr(GError) error = nullptr;
    ItemList items(secret_service_search_sync(service_.get(), nullptr, attributes, flags,
                                              cancellable_, &error));
    if (error) return std::unexpected(describe(error));
    return items;
  }

  handles::GObject<SecretService> service_;
  std::string name_;
  std::string account_;
  std::string label_;
  SecretSchema schema_{};
  GCancellable* cancellable_;  // borrowed from the job
};

}  // namespace

// One call: made on the main thread, run on the worker, answered on the main thread
// by whichever comes first, its result or its time limit.
struct SecretServiceStore::Job {
  enum class Kind { read, write, remove } kind;
  std::string service, account, label;
  vault::Secret secret;  // to write
  handles::GObject<GCancellable> cancellable{g_cancellable_new()};
  std::chrono::milliseconds limit{};
  // Worker side: its result, read on the main thread once the worker has posted it.
  std::expected<std::optional<vault::Secret>, std::string> result = std::nullopt;
  // Main-thread side.
  vault::Done<std::optional<vault::Secret>> done;
  guint timer = 0;
  bool answered = false;

  void answer(std::expected<std::optional<vault::Secret>, std::string> r) {
    if (answered) return;
    answered = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    auto fn = std::move(done);
    done = nullptr;
    fn(std::move(r));
  }

  // On the worker thread.
  void run() {
    if (g_cancellable_is_cancelled(cancellable.get())) return;
    g_autoptr(GError) error = nullptr;
    SecretService* proxy =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable.get(), &error);
    if (!proxy) {
      result = std::unexpected(access(error));
      return;
    }
    SecretServiceEntry entry(proxy, service, account, label, cancellable.get());
    switch (kind) {
      case Kind::read:
        result = entry.read();
        break;
      case Kind::write:
        if (auto r = entry.write(secret.view()); !r) result = std::unexpected(r.error());
        break;
      case Kind::remove:
        if (auto r = entry.remove(); !r) result = std::unexpected(r.error());
        break;
    }
  }
};

namespace {

using JobPtr = std::shared_ptr<SecretServiceStore::Job>;

// A reference to the job handed to GLib as its callback data, dropped by delete_job.
gpointer job_ref(const JobPtr& job) { return std::make_unique<JobPtr>(job).release(); }
void delete_job(gpointer p) { std::unique_ptr<JobPtr> owned(static_cast<JobPtr*>(p)); }

gboolean on_finished(gpointer p) {
  auto& job = *static_cast<JobPtr*>(p);
  job->answer(std::move(job->result));
  return G_SOURCE_REMOVE;
}

gboolean on_time_limit(gpointer p) {
  auto& job = *static_cast<JobPtr*>(p);
  job->timer = 0;
  // Abandons the bus call (and dismisses a prompt it opened).
  g_cancellable_cancel(job->cancellable.get());
  job->answer(std::unexpected(std::string(kAccessPrefix) + "the keyring did not answer within " +
                              std::to_string((job->limit.count() + 999) / 1000) + " s"));
  return G_SOURCE_REMOVE;
}

void run_job(gpointer p, gpointer) {
  auto* job = static_cast<JobPtr*>(p);
  (*job)->run();
  // Ownership of this reference goes with the answer to the main loop. Always posted:
  // g_main_context_invoke would run the answer right here on the worker whenever no thread
  // holds the main context at that moment.
  g_idle_add_full(G_PRIORITY_DEFAULT, on_finished, job, delete_job);
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string label, std::chrono::milliseconds limit)
    : label_(std::move(label)), limit_(limit) {
  // One worker: calls are served in the order made.
  pool_ = g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr);
}

SecretServiceStore::~SecretServiceStore() {
  // A worker stuck on the bus is not waited for; its job owns all it uses.
  if (pool_) g_thread_pool_free(pool_, TRUE, FALSE);
}

void SecretServiceStore::submit(std::shared_ptr<Job> job) {
  job->label = label_;
  job->limit = limit_;
  if (!pool_) {
    job->answer(std::unexpected(std::string(kAccessPrefix) + "no worker thread"));
    return;
  }
  job->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit_.count()),
                                  on_time_limit, job_ref(job), delete_job);
  g_autoptr(GError) error = nullptr;
  gpointer ref = job_ref(job);
  if (!g_thread_pool_push(pool_, ref, &error)) {
    delete_job(ref);
    job->answer(std::unexpected(access(error)));
  }
}

void SecretServiceStore::read(std::string_view service, std::string_view account,
                              vault::Done<std::optional<vault::Secret>> done) {
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::read;
  job->service = service;
  job->account = account;
  job->done = std::move(done);
  submit(std::move(job));
}

namespace {
vault::Done<std::optional<vault::Secret>> without_value(vault::Done<void> done) {
  return [done = std::move(done)](std::expected<std::optional<vault::Secret>, std::string> r) {
    if (!r) return done(std::unexpected(std::move(r.error())));
    done({});
  };
}
}  // namespace

void SecretServiceStore::write(std::string_view service, std::string_view account,
                               vault::Secret secret, vault::Done<void> done) {
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::write;
  job->service = service;
  job->account = account;
  job->secret = std::move(secret);
  job->done = without_value(std::move(done));
  submit(std::move(job));
}

void SecretServiceStore::remove(std::string_view service, std::string_view account,
                                vault::Done<void> done) {
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::remove;
  job->service = service;
  job->account = account;
  job->done = without_value(std::move(done));
  submit(std::move(job));
}

}  // namespace zelvo::platform::secret
