#include "linux/secret_store.hpp"

#include <algorithm>
#include <memory>

#include <libsecret/secret.h>

#include "handles/handles.hpp"

namespace zelvo::secret {

namespace {

using Result = std::expected<std::optional<vault::Secret>, vault::Error>;
using vault::Error;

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

Error access(GError* e) { return Error::access(cause(e)); }

Error describe(GError* e) {
  return is_access_error(e) ? Error::access(cause(e)) : Error::failure(cause(e));
}

Error locked() { return Error::access("the keyring holding the entry is locked"); }

Error no_answer(std::chrono::milliseconds limit) {
  return Error::access("the keyring did not answer within " +
                       std::to_string((limit.count() + 999) / 1000) + " s");
}

bool any_locked(GList* items) {
  for (GList* l = items; l; l = l->next)
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
  return false;
}

}  // namespace

struct SecretServiceStore::Queue {
  std::deque<std::shared_ptr<Job>> waiting;
  std::shared_ptr<Job> current;
  void next();
};

// One call, on the main thread from start to end: a chain of libsecret's asynchronous
// steps, each finished by a callback that holds a reference to the job. The answer
// goes to the caller once: the result, or the time limit's failure, whichever is
// first; the job leaves the queue when its last step returned or was cancelled.
struct SecretServiceStore::Job : std::enable_shared_from_this<Job> {
  enum class Kind { read, write, remove } kind;
  std::string service, account, label;
  vault::Secret secret;  // to write
  vault::Done<std::optional<vault::Secret>> done;
  std::chrono::milliseconds answer_limit{}, call_limit{};
  std::weak_ptr<Queue> queue;

  handles::GObject<GCancellable> cancellable{g_cancellable_new()};
  handles::GObject<SecretService> service_proxy;
  ItemList found;
  GList* next_delete = nullptr;  // into `found`
  SecretSchema schema{};
  guint answer_timer = 0, cancel_timer = 0;
  bool answered = false, ended = false;

  using Step = void (Job::*)(GObject* source, GAsyncResult* result);

  // The callback data of one asynchronous step: the job and the step that finishes it.
  struct Pending {
    std::shared_ptr<Job> job;
    Step step;
  };
  gpointer pending(Step step) {
    return std::make_unique<Pending>(Pending{shared_from_this(), step}).release();
  }
  static void on_step(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    if (p->job->ended) return;  // cancelled at its time limit, or the store went
    ((*p->job).*(p->step))(source, result);
  }

  GHashTable* attributes() const {
    // Borrowed strings: the table never outlives this job.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
  }

  void answer(Result r) {
    if (answered) return;
    answered = true;
    if (answer_timer) g_source_remove(answer_timer);
    answer_timer = 0;
    auto fn = std::move(done);
    done = nullptr;
    if (fn) fn(std::move(r));
  }

  // The answer, and the queue goes on.
  void end(Result r) {
    if (ended) return;
    ended = true;
    if (cancel_timer) g_source_remove(cancel_timer);
    cancel_timer = 0;
    auto self = shared_from_this();  // the answer may drop the last other reference
    answer(std::move(r));
    if (auto q = queue.lock(); q && q->current == self) {
      q->current = nullptr;
      q->next();
    }
  }

  void fail(GError* e) { end(std::unexpected(describe(e))); }

  // ---- the steps ----

  void start() {
    schema.name = service.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    if (kind == Kind::write && !vault::codec::valid_utf8(secret.view()))
      return end(std::unexpected(Error::failure("the secret is not UTF-8 text")));
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable.get(), on_step,
                       pending(&Job::got_service));
  }

  void got_service(GObject*, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    service_proxy.reset(secret_service_get_finish(result, &error));
    if (!service_proxy) return end(std::unexpected(access(error)));
    // Items with our service and account, whatever schema wrote them.
    const auto flags = kind == Kind::read
                           ? SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS)
                           : SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    g_autoptr(GHashTable) attrs = attributes();
    secret_service_search(service_proxy.get(), nullptr, attrs, flags, cancellable.get(), on_step,
                          pending(&Job::searched));
  }

  void searched(GObject*, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    found.reset(secret_service_search_finish(service_proxy.get(), result, &error));
    if (error) return fail(error);
    switch (kind) {
      case Kind::read:
        return read_found();
      case Kind::write:
        return write_found();
      case Kind::remove:
        // A locked item cannot be deleted and must not be reported as gone.
        if (any_locked(found.get())) return end(std::unexpected(locked()));
        next_delete = found.get();
        return delete_next();
    }
  }

  void read_found() {
    if (!found) return end(std::nullopt);
    auto* item = SECRET_ITEM(found.get()->data);
    if (secret_item_get_locked(item)) return end(std::unexpected(locked()));
    if (secret_item_get_secret(item)) return read_value(item);
    secret_item_load_secret(item, cancellable.get(), on_step, pending(&Job::loaded));
  }

  void loaded(GObject* source, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    if (!secret_item_load_secret_finish(SECRET_ITEM(source), result, &error)) return fail(error);
    read_value(SECRET_ITEM(source));
  }

  void read_value(SecretItem* item) {
    g_autoptr(SecretValue) value = secret_item_get_secret(item);
    if (!value) return end(std::unexpected(Error::failure("the entry's secret could not be read")));
    // The value lives in libsecret's secure memory, which is wiped when it is freed.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    auto decoded = vault::codec::decode_utf8({bytes, length});
    if (!decoded) return end(std::unexpected(Error::not_utf8()));
    end(std::optional<vault::Secret>(std::move(*decoded)));
  }

  void write_found() {
    if (any_locked(found.get())) return end(std::unexpected(locked()));
    g_autoptr(SecretValue) value =
        secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
    g_autoptr(GHashTable) attrs = attributes();
    // Replaces our own item with the same attributes in the default collection.
    secret_service_store(service_proxy.get(), &schema, attrs, SECRET_COLLECTION_DEFAULT,
                         label.c_str(), value, cancellable.get(), on_step, pending(&Job::stored));
  }

  void stored(GObject*, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    if (!secret_service_store_finish(service_proxy.get(), result, &error)) return fail(error);
    // An item another tool wrote under the same service and account would shadow ours
    // on reading; the entry is ours alone from now on.
    next_delete = found.get();
    delete_next();
  }

  // Deletes the found items from next_delete on (when writing: all but our own).
  void delete_next() {
    while (next_delete) {
      auto* item = SECRET_ITEM(next_delete->data);
      next_delete = next_delete->next;
      if (kind == Kind::write) {
        g_autofree gchar* name = secret_item_get_schema_name(item);
        if (name && service == name) continue;
      }
      secret_item_delete(item, cancellable.get(), on_step, pending(&Job::deleted));
      return;
    }
    end(std::nullopt);
  }

  void deleted(GObject* source, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    if (!secret_item_delete_finish(SECRET_ITEM(source), result, &error)) return fail(error);
    delete_next();
  }

  // ---- the time limits ----

  static gboolean on_answer_limit(gpointer data) {
    auto* job = static_cast<Job*>(data);
    job->answer_timer = 0;
    job->answer(std::unexpected(no_answer(job->answer_limit)));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_call_limit(gpointer data) {
    auto* job = static_cast<Job*>(data);
    job->cancel_timer = 0;
    // Abandons the bus call (and dismisses a prompt it opened).
    g_cancellable_cancel(job->cancellable.get());
    job->end(std::unexpected(no_answer(job->call_limit)));
    return G_SOURCE_REMOVE;
  }

  // The timers hold no reference: the job removes them when it ends, and the queue
  // keeps it alive until then.
  void arm() {
    cancel_timer = g_timeout_add(static_cast<guint>(call_limit.count()), on_call_limit, this);
    if (answer_limit < call_limit)
      answer_timer = g_timeout_add(static_cast<guint>(answer_limit.count()), on_answer_limit, this);
  }

  // The store went: nothing more is answered.
  void drop() {
    ended = answered = true;
    done = nullptr;
    if (answer_timer) g_source_remove(answer_timer);
    if (cancel_timer) g_source_remove(cancel_timer);
    answer_timer = cancel_timer = 0;
    g_cancellable_cancel(cancellable.get());
  }
};

void SecretServiceStore::Queue::next() {
  while (!current && !waiting.empty()) {
    auto job = std::move(waiting.front());
    waiting.pop_front();
    if (job->ended) continue;  // its time ran out while it waited
    current = job;
    job->start();  // may end at once, and take the next one itself
  }
}

SecretServiceStore::SecretServiceStore(std::string label, Limits limits)
    : label_(std::move(label)), limits_(limits), queue_(std::make_shared<Queue>()) {}

SecretServiceStore::~SecretServiceStore() {
  if (queue_->current) queue_->current->drop();
  for (auto& job : queue_->waiting) job->drop();
}

void SecretServiceStore::submit(std::shared_ptr<Job> job) {
  job->label = label_;
  job->call_limit = limits_.call;
  job->answer_limit = limits_.call;
  // A read, which the page waits on, ends sooner.
  if (job->kind == Job::Kind::read)
    job->answer_limit = job->call_limit = std::min(limits_.read, limits_.call);
  job->queue = queue_;
  // The limit runs from the call, whatever waits before it.
  job->arm();
  queue_->waiting.push_back(std::move(job));
  queue_->next();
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
  return [done = std::move(done)](Result r) {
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

}  // namespace zelvo::secret
