/*
 * Checks on which thread a Reply runs its callback and lets go of what the callback captured. A
 * reply made with on_main posts both to the main loop, played here by a FakeLoop that runs posted
 * work only when drained; a plain one runs where it is called.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bridge/bridge.hpp"
#include "doubles/loop.hpp"

namespace {

using zelvo::bridge::Json;
using zelvo::bridge::Reply;
using zelvo::bridge::Result;

// Answered, or let go unanswered, on a worker: both reach the main thread only.
TEST(Reply, AMainBoundReplyDeliversAndIsReleasedOnTheMainThread) {
  for (bool answer : {true, false}) {
    zelvo::test::FakeLoop main;
    const auto main_id = std::this_thread::get_id();
    std::thread::id delivered_on, released_on;
    // Records the thread that destroys the callback's captured state.
    struct Witness {
      explicit Witness(std::thread::id* r) : released_on(r) {}
      std::thread::id* released_on;
      ~Witness() { *released_on = std::this_thread::get_id(); }
    };
    auto witness = std::make_shared<Witness>(&released_on);
    Reply reply = Reply::on_main(
        main.poster(), [&, witness](Result) { delivered_on = std::this_thread::get_id(); });
    // Leaves the callback as the only owner, so the witness dies exactly when the callback does.
    witness.reset();
    std::thread worker([r = std::move(reply), answer]() mutable {
      if (answer) r(Json(1));
      r = Reply();  // the last copy goes here, on the worker
    });
    worker.join();
    // A default thread id stands for no thread. The join comes first, so the worker has finished
    // writing before these reads.
    EXPECT_EQ(delivered_on, std::thread::id()) << "nothing ran on the worker";
    EXPECT_EQ(released_on, std::thread::id());
    main.drain();
    // An unanswered reply is still released on the main thread, but its callback does not run.
    EXPECT_EQ(delivered_on, answer ? main_id : std::thread::id());
    EXPECT_EQ(released_on, main_id);
  }
}

TEST(Reply, APlainReplyDeliversWhereItIsCalled) {
  std::optional<Result> got;
  Reply reply = [&](Result r) { got = std::move(r); };
  reply(Json("ok"));
  EXPECT_EQ(got, Result(Json("ok")));
  Reply none;
  none(Json(1));  // an empty reply does nothing
  EXPECT_FALSE(none);
}

}  // namespace
