// The executable's own entry: small, so that a second launch (`zelvo --toggle` from a
// desktop shortcut, a click on the launcher) hands over to the running instance and
// exits before any of the GUI's libraries load. Only a launch that may become the
// running instance loads the GUI, which is carried inside this file as a shared object
// and opened from memory (memfd_create, dlopen), so the per-user kind stays one file.
//
// That launch runs the GUI in a child and watches its start: WebKit aborts the whole
// process when a web process dies while it is being set up (a broken GL driver, a
// sandbox failure), before any recovery of ours could run. A start that ends so is
// tried once more in a safe mode; when that ends so too, a native message says what
// happened instead of the app vanishing.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "files/files.hpp"
#include "folders/folders.hpp"
#include "install/install.hpp"
#include "linux/instance_channel.hpp"
#include "linux/missing_library.hpp"
#include "linux/supervision.hpp"
#include "manifest/manifest.hpp"
#include "presence/presence.hpp"
#include "text/text.hpp"

extern "C" const unsigned char zelvo_gui_so[];
extern "C" const unsigned long zelvo_gui_so_size;

namespace {

// True when another process holds the single-instance lock: this launch is a second
// one. Any doubt (no runtime folder, an unreadable lock) leaves the decision to the
// GUI's own guard, which takes the same lock.
bool running_elsewhere(zelvo::posix::InstanceChannel& channel) {
  return zelvo::files::Lock::held_elsewhere(channel.lock_path());
}

int run_gui(int argc, char** argv) {
  int fd = static_cast<int>(::syscall(SYS_memfd_create, "zelvo", MFD_CLOEXEC));
  std::string why;
  if (fd < 0) why = std::string("memfd_create: ") + zelvo::text::errno_text();
  for (unsigned long done = 0; why.empty() && done < zelvo_gui_so_size;) {
    ssize_t n = ::write(fd, zelvo_gui_so + done, zelvo_gui_so_size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      why = std::string("write: ") + zelvo::text::errno_text();
    else
      done += static_cast<unsigned long>(n);
  }
  if (why.empty()) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* gui = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!gui) why = ::dlerror();
    if (fd >= 0) ::close(fd);
    if (gui) {
      using Main = int (*)(int, char**);
      auto main_fn = reinterpret_cast<Main>(::dlsym(gui, "zelvo_gui_main"));
      if (main_fn) return main_fn(argc, argv);
      why = ::dlerror();
    }
  }
  // A library the system lacks is named in words a user can act on, before the
  // loader's own line.
  std::string os_release;
  if (FILE* f = std::fopen("/etc/os-release", "re")) {
    char buf[4096];
    os_release.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  if (auto text = zelvo::posix::missing_library_text(why, os_release))
    std::fputs(text->c_str(), stderr);
  std::fprintf(stderr, "error while running Zelvo: cannot load the program: %s\n", why.c_str());
  return 101;
}

namespace supervision = zelvo::supervision;

volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_forwarded = 0;

// Ending the entry (the desktop's logout, a terminal's Ctrl+C) ends the GUI.
void forward(int sig) {
  g_forwarded = sig;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
}

enum class Mode { normal, safe, failed };

struct Outcome {
  int status = 0;        // waitpid's
  bool started = false;  // the GUI said its first page loaded
  std::chrono::steady_clock::time_point started_at;
};

Outcome run_child(int argc, char** argv, Mode mode, const std::string& failure) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    // No way to watch: the GUI runs in this process, as without supervision.
    std::exit(run_gui(argc, argv));
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) std::exit(run_gui(argc, argv));
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The GUI never outlives its entry (a launcher that kills the entry kills the app).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    ::fcntl(pipe_fds[1], F_SETFD, 0);
    ::setenv(supervision::kStartFd, std::to_string(pipe_fds[1]).c_str(), 1);
    if (mode != Mode::normal) {
      ::setenv(supervision::kSafeMode, "1", 1);
      ::setenv("ZELVO_ACCELERATION", "never", 1);
      ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
      ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    }
    if (mode == Mode::failed) ::setenv(supervision::kStartFailure, failure.c_str(), 1);
    ::_exit(run_gui(argc, argv));
  }
  ::close(pipe_fds[1]);
  g_child = child;
  Outcome out;
  char byte = 0;
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) {
      out.started = true;
      out.started_at = std::chrono::steady_clock::now();
    }
    break;  // started, or the GUI is gone (or handed the pipe on to nobody)
  }
  ::close(pipe_fds[0]);
  while (::waitpid(child, &out.status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  return out;
}

std::string signal_text(int sig) {
  const char* name = ::sigabbrev_np(sig);
  return "signal " + std::to_string(sig) + (name ? std::string(", SIG") + name : std::string());
}

int supervise(int argc, char** argv) {
  struct sigaction sa = {};
  sa.sa_handler = forward;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);

  Mode mode = Mode::normal;
  std::string failure;
  for (;;) {
    const Outcome out = run_child(argc, argv, mode, failure);
    if (WIFEXITED(out.status)) return WEXITSTATUS(out.status);
    const int sig = WIFSIGNALED(out.status) ? WTERMSIG(out.status) : SIGKILL;
    if (g_forwarded || mode == Mode::failed) {
      // Ended as asked (or the message itself could not show): end the same way.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      return 128 + sig;
    }
    // A run that was up a while before it ended starts again as it was; one that
    // ends during its start, or soon after, goes to the next step.
    const bool settled =
        out.started && std::chrono::steady_clock::now() - out.started_at > std::chrono::seconds(30);
    if (settled) {
      std::fprintf(stderr, "zelvo: Zelvo ended unexpectedly (%s); starting it again\n",
                   signal_text(sig).c_str());
      continue;
    }
    if (mode == Mode::normal) {
      std::fprintf(stderr,
                   "zelvo: Zelvo ended while starting (%s); starting again in safe mode, "
                   "without accelerated compositing\n",
                   signal_text(sig).c_str());
      mode = Mode::safe;
      continue;
    }
    failure = signal_text(sig);
    std::fprintf(stderr,
                 "zelvo: Zelvo ended while starting, also in safe mode (%s); it cannot start "
                 "on this system as it is\n",
                 failure.c_str());
    mode = Mode::failed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  using zelvo::install::Action;
  const auto switches = std::span<const std::string>(args).subspan(args.empty() ? 0 : 1);
  const auto action = zelvo::install::parse(switches);
  // What needs no window is answered here, before the GUI and its libraries load.
  if (!action || *action == Action::version || *action == Action::help) {
    const auto& id = zelvo::manifest::builtin().identity;
    zelvo::install::Switches sw;
    sw.product = {id.app_id, id.product, id.version};
    return zelvo::install::handle(switches, sw, std::cout, std::cerr).value_or(0);
  }
  if (*action == Action::run) {
    const auto& id = zelvo::manifest::builtin().identity;
    auto dir = zelvo::folders::runtime_dir(id.app_id);
    zelvo::posix::InstanceChannel channel(id.app_id, dir ? dir->string() : std::string());
    if (dir && running_elsewhere(channel)) {
      zelvo::presence::Launch launch;
      launch.args = args;
      if (char* cwd = ::getcwd(nullptr, 0)) {
        launch.cwd = cwd;
        std::free(cwd);
      }
      for (const char* var : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* token = std::getenv(var); token && *token) {
          launch.activation_token = token;
          break;
        }
      if (channel.hand_over(launch) == zelvo::presence::HandOver::delivered) return 0;
      // Nobody took the launch: the instance may be ending (its window just closed).
      // Once its lock is free this launch becomes the running instance, so the user's
      // launch is not lost; otherwise it ends as a second launch does.
      for (int i = 0; i < 40; ++i) {
        if (!running_elsewhere(channel)) return supervise(argc, argv);
        ::usleep(25'000);
      }
      return 0;
    }
    return supervise(argc, argv);
  }
  return run_gui(argc, argv);
}
