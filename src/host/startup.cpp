/*
 * Runs the start-up steps in a fixed order and turns the first failure into a message on `err` and
 * exit status 101. `start` calls the steps on its own thread, except the context step, which goes
 * through `runner` and is waited for before the event loop is brought up. If all succeed, the
 * loop's own status is the result.
 */
#include "host/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "text/text.hpp"

namespace zelvo::host {

std::expected<void, std::string> run_on_thread(std::size_t stack, std::function<void()> work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(text::errno_text(rc));
  // Declared only after the init has succeeded, so each later return, early or not, destroys an
  // initialised attribute object.
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { pthread_attr_destroy(a); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack); rc != 0)
    return std::unexpected(text::errno_text(rc));
  auto entry = [](void* p) -> void* {
    try {
      (*static_cast<std::function<void()>*>(p))();
    } catch (...) {
      // The work reports its own failures; nothing may escape the thread.
    }
    return nullptr;
  };
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, entry, &work); rc != 0)
    return std::unexpected(text::errno_text(rc));
  // The thread works through a pointer to `work`, a parameter of this call, so returning before
  // the join would leave it dangling.
  pthread_join(thread, nullptr);
  return {};
}

int start(StartupSteps& steps, std::ostream& err, const ThreadRunner& runner) {
  auto created = steps.create_app();
  if (!created) {
    err << "error while running Zelvo: " << created.error() << "\n";
    return kExitFailure;
  }
  if (*created == Start::exit_now) return 0;  // handed over to the running instance

  // Starts as a failure: if the work throws, `run_on_thread` swallows the exception and still
  // reports success, and "not built" is then what stops the start-up.
  std::expected<void, std::string> context = std::unexpected(std::string("not built"));
  auto spawned = runner(kContextStack, [&] { context = steps.build_context(); });
  if (!spawned) {
    err << "unable to create thread with 8MiB stack: " << spawned.error() << "\n";
    return kExitFailure;
  }
  if (!context) {
    err << "the generated application context failed during creation: " << context.error() << "\n";
    return kExitFailure;
  }

  if (auto loop = steps.start_event_loop(); !loop) {
    err << "error while running Zelvo: " << loop.error() << "\n";
    return kExitFailure;
  }
  if (auto window = steps.create_main_window(); !window) {
    err << "Failed to setup app: " << window.error() << "\n";
    return kExitFailure;
  }
  if (auto facilities = steps.install_facilities(); !facilities) {
    err << "error while running Zelvo: " << facilities.error() << "\n";
    return kExitFailure;
  }
  if (auto setup = steps.setup(); !setup) {
    err << "Failed to setup app: error encountered during setup hook: " << setup.error() << "\n";
    return kExitFailure;
  }
  return steps.run_event_loop();
}

}  // namespace zelvo::host
