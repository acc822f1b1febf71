// The start-up sequence, apart from what each step does, so its order and its
// failure paths can be exercised without a desktop.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <ostream>
#include <string>

namespace zelvo::host {

constexpr int kExitFailure = 101;

using Status = std::expected<void, std::string>;

// What this process does after creating the application: go on with the run, or end
// with 0 at once (a second launch that handed itself over).
enum class Start { run, exit_now };
constexpr std::size_t kContextStack = 8u << 20;

class StartupSteps {
 public:
  virtual ~StartupSteps() = default;
  // Creates the application: its folders and the single-instance claim.
  virtual std::expected<Start, std::string> create_app() = 0;
  // Builds the application context; runs on its own thread with an 8 MiB stack.
  virtual Status build_context() = 0;
  // Brings up the event loop.
  virtual Status start_event_loop() = 0;
  // Creates the main window, hidden, and starts loading its page.
  virtual Status create_main_window() = 0;
  // Registers the facilities that come before start and the host's commands, while
  // the page loads; the bridge holds the page's calls until set-up is over.
  virtual Status install_facilities() = 0;
  // The set-up routine: updater, restart, global shortcut, then settles and shows;
  // from then on the bridge answers.
  virtual Status setup() = 0;
  // Runs the loop until the main window closes; returns the exit status.
  virtual int run_event_loop() = 0;
};

// Runs `work` on a new thread with the given stack size and waits for it. Fails with
// the system's reason when the thread cannot be created.
using ThreadRunner =
    std::function<std::expected<void, std::string>(std::size_t stack, std::function<void()> work)>;
std::expected<void, std::string> run_on_thread(std::size_t stack, std::function<void()> work);

// The whole sequence with its messages on `err`; returns the exit status.
int start(StartupSteps& steps, std::ostream& err, const ThreadRunner& runner = run_on_thread);

}  // namespace zelvo::host
