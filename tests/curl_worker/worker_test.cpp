// The curl worker's thread rule: what is bound to the worker is touched there and
// nowhere else.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "curl_worker/curl_worker.hpp"

namespace zelvo::curl_worker {
namespace {

std::unique_ptr<Worker> make_worker() {
  auto worker = Worker::create("the test");
  EXPECT_TRUE(worker.has_value()) << worker.error();
  return std::move(*worker);
}

// Runs `work` on the worker and waits for it.
template <class F>
auto on_worker(Worker& worker, F work) {
  std::promise<decltype(work())> result;
  auto answer = result.get_future();
  worker.post([&](bool running) {
    ASSERT_TRUE(running);
    result.set_value(work());
  });
  return answer.get();
}

TEST(CurlWorker, BoundValuesAreServedOnTheWorkerInOrder) {
  auto worker = make_worker();
  WorkerBound<std::vector<int>> seen(*worker, "the seen list", {1});
  bool started_here = false, stopped_here = false;
  worker->run({.started = [&] { started_here = worker->here() && seen->size() == 1; },
               .finished = nullptr,
               .stopping = [&] { stopped_here = worker->here() && seen->size() == 4; }});
  for (int i = 2; i <= 4; ++i)
    worker->post([&, i](bool running) {
      if (running) seen->push_back(i);
    });
  EXPECT_EQ(on_worker(*worker, [&] { return *seen; }), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_NE(on_worker(*worker, [&] { return worker->multi(); }), nullptr);
  EXPECT_FALSE(worker->here());
  worker->stop();
  EXPECT_TRUE(started_here);
  EXPECT_TRUE(stopped_here);

  // Once stopped, a task runs at once on the caller's thread, told so, and touches
  // nothing of the worker's.
  std::thread::id ran_on;
  worker->post([&](bool running) {
    EXPECT_FALSE(running);
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  worker->stop();  // again: nothing happens
}

#ifndef NDEBUG
TEST(CurlWorkerDeathTest, TouchingWhatIsBoundToTheWorkerElsewhereStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto worker = make_worker();
  WorkerBound<int> count(*worker, "the test's count", 0);
  worker->run({});
  EXPECT_EQ(on_worker(*worker, [&] { return ++*count; }), 1);

  EXPECT_DEATH(++*count, "the test's count used off the curl worker thread");
  EXPECT_DEATH(worker->multi(), "curl_worker::Worker::multi used off the curl worker thread");
  // A posted task that leaks a bound value to another thread is caught there too.
  EXPECT_DEATH(std::thread([&] { ++*count; }).join(), "the test's count used off");
  // The worker cannot join itself.
  EXPECT_DEATH(on_worker(*worker,
                         [&] {
                           worker->stop();
                           return 0;
                         }),
               "Worker::stop called on the curl worker thread");
  // After all that the worker still serves.
  EXPECT_EQ(on_worker(*worker, [&] { return ++*count; }), 2);
}
#endif

}  // namespace
}  // namespace zelvo::curl_worker
