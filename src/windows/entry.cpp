// The executable's entry on Windows. A second launch (`zelvo.exe --toggle` from a
// shortcut, a click on the Start menu entry) is caught here, before anything heavy
// starts: when another process holds the instance mutex, the launch hands its
// arguments and working directory to it and exits with status 0.
#include <windows.h>

#include <string>
#include <vector>

#include "host/run.hpp"
#include "manifest/manifest.hpp"
#include "presence/presence.hpp"
#include "windows/instance_channel.hpp"
#include "windows/wide.hpp"

namespace {

std::string working_directory() {
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    buf.resize(n);
    n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  }
  buf.resize(n);
  return zelvo::win32::narrow(buf);
}

}  // namespace

int main() {
  // The arguments as the system has them, in UTF-16, whatever the code page.
  std::vector<std::string> args = zelvo::win32::command_line_args();
  const auto& id = zelvo::manifest::builtin().identity;
  zelvo::win32::InstanceChannel channel(id.app_id);
  if (channel.claimed_elsewhere()) {
    zelvo::presence::Launch launch{args, working_directory(), {}};
    if (channel.hand_over(launch) != zelvo::presence::HandOver::no_answer) return 0;
    // Nobody answers: the instance may be ending. Starting normally decides: the
    // host's own guard takes the mutex, or hands over once more.
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return zelvo::host::run(static_cast<int>(args.size()), argv.data(), zelvo::host::backends());
}
