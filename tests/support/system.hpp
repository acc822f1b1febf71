// What the C++ suites' fixtures need from the system, the same on Linux and on
// Windows: a throwaway folder, the environment, the process id, and running a tool of
// the build machine (Debian's minisign; under Wine it is started as a Unix program).
#pragma once

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvo::test {

// Whether files carry POSIX modes (0600, 0755) and links can be made freely; Windows
// has neither: a file's rights come from the user's own folders.
#ifdef _WIN32
inline constexpr bool kPosixFiles = false;
#else
inline constexpr bool kPosixFiles = true;
#endif

inline int process_id() {
#ifdef _WIN32
  return static_cast<int>(::GetCurrentProcessId());
#else
  return static_cast<int>(::getpid());
#endif
}

// Sets (or, with nullopt, removes) one environment variable of this process.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C run time's copy and the process's own, which Win32 calls read.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

// A folder of its own under the system's temporary folder, removed with everything in
// it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "zelvo-test-") {
    const auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto dir = base / (prefix + std::to_string(process_id()) + "-" + std::to_string(rd() % 1000000));
      if (std::filesystem::create_directory(dir)) {
        path_ = dir;
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary folder under " + base.string());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& leaf) const { return path_ / leaf; }

 private:
  std::filesystem::path path_;
};

#ifdef _WIN32
namespace wine {
// Wine's own calls between its Windows names and the build machine's, found at run time.
inline std::filesystem::path call(const char* fn, const void* arg) {
  using Convert = void* (*)(const void*);
  auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), fn)));
  if (!convert) throw std::runtime_error(std::string("not under Wine: no ") + fn);
  void* out = convert(arg);
  if (!out) throw std::runtime_error(std::string(fn) + " failed");
  std::filesystem::path p;
  if (std::string_view(fn) == "wine_get_dos_file_name")
    p = static_cast<const wchar_t*>(out);
  else
    p = std::string(static_cast<const char*>(out));
  ::HeapFree(::GetProcessHeap(), 0, out);
  return p;
}
}  // namespace wine
#endif

// A path as a tool of the build machine reads it (under Wine, the Unix name).
inline std::string tool_path(const std::filesystem::path& p) {
#ifdef _WIN32
  return wine::call("wine_get_unix_file_name", p.wstring().c_str()).string();
#else
  return p.string();
#endif
}

// Runs `program` (a path of the build machine) with `args`, its standard streams on the null device, and answers its
// exit status (-1 when it could not start).
inline int run_tool(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
  // Wine starts a program that is not a Windows one (a Linux tool) as a Unix process.
  std::wstring line = L"\"" + wine::call("wine_get_dos_file_name", program.c_str()).wstring() + L"\"";
  for (const auto& a : args) line += L" \"" + std::filesystem::path(a).wstring() + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null;
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
  if (!started) return -1;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
#else
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace zelvo::test
