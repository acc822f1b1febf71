/*
 * Runs a libcurl multi handle on one thread and feeds it through a mutex-guarded queue. post()
 * queues a task and wakes the loop in Impl::serve(), which runs the queued tasks, advances the
 * transfers, reports those that ended and then waits. stop() sets a flag under the same mutex, so
 * a task is either queued before the stop or refused. The proxy lookup is separate, process-wide
 * state with its own mutex.
 */
#include "curl_worker/curl_worker.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "handles/handles.hpp"

namespace zelvo::curl_worker {
namespace {

std::mutex proxy_mu;
std::shared_ptr<const ProxyLookup> proxy_lookup;

}  // namespace

void set_proxy_lookup(ProxyLookup lookup) {
  auto shared = lookup ? std::make_shared<const ProxyLookup>(std::move(lookup)) : nullptr;
  std::lock_guard lock(proxy_mu);
  proxy_lookup = std::move(shared);
}

void use_proxy(CURL* easy, const std::string& url) {
  // Holding a reference of its own lets the lookup run without the mutex: a slow one blocks no
  // other thread, and replacing it meanwhile does not destroy it.
  std::shared_ptr<const ProxyLookup> lookup;
  {
    std::lock_guard lock(proxy_mu);
    lookup = proxy_lookup;
  }
  if (!lookup) return;
  if (auto proxy = (*lookup)(url)) curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
}

struct Worker::Impl {
  Client client;
  handles::Multi multi;
  std::mutex mu;  // guards inbox and stopping
  std::deque<Task> inbox;
  bool stopping = false;
  std::mutex join_mu;  // guards thread: stop() may come from more than one thread
  std::thread thread;

  void serve() {
    if (client.started) client.started();
    for (;;) {
      std::deque<Task> tasks;
      {
        std::lock_guard lock(mu);
        if (stopping) break;
        // Taking the whole queue lets tasks run unlocked, so a task may call post() itself; what
        // it adds waits for the next round. A batch already taken runs to its end even if stop()
        // comes meanwhile.
        tasks.swap(inbox);
      }
      for (auto& task : tasks) task(true);
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && client.finished)
          client.finished(msg->easy_handle, msg->data.result);
      // A wake-up sent before this wait begins still ends it, so a task posted after the swap is
      // not delayed by up to 1000 ms.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    if (client.stopping) client.stopping();
  }
};

std::expected<std::unique_ptr<Worker>, std::string> Worker::create(std::string_view what) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_unique<Impl>();
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return std::unexpected(std::string(what) + " could not start libcurl");
  return std::make_unique<Worker>(Key{}, std::move(impl));
}

Worker::Worker(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Worker::~Worker() { stop(); }

void Worker::run(Client client) {
  std::lock_guard lock(impl_->join_mu);
  if (impl_->thread.joinable()) return;
  impl_->client = std::move(client);
  impl_->thread = std::thread([this] {
    // Set before serve(), so that client.started already passes expect_here().
    home_.store(std::this_thread::get_id());
    impl_->serve();
  });
}

void Worker::post(Task task) {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) {
      impl_->inbox.push_back(std::move(task));
      // A moved-from task has no guaranteed state; null marks it as queued for the test below.
      task = nullptr;
    }
  }
  if (task) {
    task(false);
    return;
  }
  curl_multi_wakeup(impl_->multi.get());
}

void Worker::stop() {
  if (here()) {
#ifndef NDEBUG
    std::fprintf(stderr, "zelvo: curl_worker::Worker::stop called on the curl worker thread\n");
    std::abort();
#endif
    // It cannot join itself: the loop ends after this task, and the owner joins it.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    return;
  }
  // Declared outside the locks, so the dropped tasks are destroyed after the join with neither
  // mutex held.
  std::deque<Task> dropped;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    dropped.swap(impl_->inbox);
  }
  curl_multi_wakeup(impl_->multi.get());
  std::lock_guard lock(impl_->join_mu);
  if (impl_->thread.joinable()) impl_->thread.join();
  // A later thread may be given the same id.
  home_.store(std::thread::id{});
}

CURLM* Worker::multi() const {
  expect_here("curl_worker::Worker::multi");
  return impl_->multi.get();
}

void Worker::expect_here(std::string_view what) const {
#ifndef NDEBUG
  if (here()) return;
  std::fprintf(stderr, "zelvo: %.*s used off the curl worker thread\n", int(what.size()),
               what.data());
  std::abort();
#else
  (void)what;
#endif
}

}  // namespace zelvo::curl_worker
