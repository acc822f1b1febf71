#include "curl_worker/curl_worker.hpp"

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "handles/handles.hpp"

namespace zelvo::curl_worker {

struct Worker::Impl {
  Client client;
  handles::Multi multi;
  std::mutex mu;  // guards inbox and stopping
  std::deque<Task> inbox;
  bool stopping = false;
  std::thread thread;
  bool stopped = false;  // the owner's side only

  void run() {
    if (client.started) client.started();
    for (;;) {
      std::deque<Task> tasks;
      {
        std::lock_guard lock(mu);
        if (stopping) break;
        tasks.swap(inbox);
      }
      for (auto& task : tasks) task(true);
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && client.finished)
          client.finished(msg->easy_handle, msg->data.result);
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    if (client.stopping) client.stopping();
  }
};

std::expected<std::unique_ptr<Worker>, std::string> Worker::start(std::string_view what,
                                                                  Client client) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_unique<Impl>();
  impl->client = std::move(client);
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return std::unexpected(std::string(what) + " could not start libcurl");
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::make_unique<Worker>(Key{}, std::move(impl));
}

Worker::Worker(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Worker::~Worker() { stop(); }

void Worker::post(Task task) {
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) {
      impl_->inbox.push_back(std::move(task));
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
  if (impl_->stopped) return;
  impl_->stopped = true;
  std::deque<Task> dropped;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    dropped.swap(impl_->inbox);
  }
  curl_multi_wakeup(impl_->multi.get());
  if (impl_->thread.joinable()) impl_->thread.join();
}

CURLM* Worker::multi() const { return impl_->multi.get(); }

}  // namespace zelvo::curl_worker
