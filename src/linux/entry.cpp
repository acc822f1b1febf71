// The executable's own entry: small, so that a second launch (`zelvo --toggle` from a
// desktop shortcut, a click on the launcher) hands over to the running instance and
// exits before any of the GUI's libraries load. Only a launch that may become the
// running instance loads the GUI, which is carried inside this file as a shared object
// and opened from memory (memfd_create, dlopen), so the per-user kind stays one file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/files.hpp"
#include "folders/folders.hpp"
#include "install/install.hpp"
#include "linux/instance_channel.hpp"
#include "manifest/manifest.hpp"
#include "presence/presence.hpp"
#include "text/text.hpp"

extern "C" const unsigned char zelvo_gui_so[];
extern "C" const unsigned long zelvo_gui_so_size;

namespace {

// True when another process holds the single-instance lock: this launch is a second
// one. Any doubt (no runtime folder, an unreadable lock) leaves the decision to the
// GUI's own guard, which takes the same lock.
bool running_elsewhere(zelvo::platform::posix::InstanceChannel& channel) {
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
  std::fprintf(stderr, "error while running Zelvo: cannot load the program: %s\n", why.c_str());
  return 101;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  using zelvo::install::Action;
  if (zelvo::install::parse(std::span(args).subspan(1)) == Action::run) {
    const auto& id = zelvo::manifest::builtin().identity;
    auto dir = zelvo::folders::runtime_dir(id.app_id);
    zelvo::platform::posix::InstanceChannel channel(id.app_id, dir ? dir->string() : std::string());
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
        if (!running_elsewhere(channel)) return run_gui(argc, argv);
        ::usleep(25'000);
      }
      return 0;
    }
  }
  return run_gui(argc, argv);
}
