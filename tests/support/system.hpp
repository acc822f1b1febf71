// What the C++ suites' fixtures need from the system, the same on Linux and on
// Windows: a throwaway folder, the environment, the process id, and running a tool of
// the build machine (Debian's minisign; under Wine it is started as a Unix program).
#pragma once

#ifdef _WIN32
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
#include <stdexcept>
#include <string>
#include <string_view>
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

// Sets one variable for the life of the object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set_env(name_, value);
  }
  ~ScopedEnv() { set_env(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A folder of its own under the system's temporary folder, removed with everything in
// it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "zelvo-test-") {
    const auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto dir =
          base / (prefix + std::to_string(process_id()) + "-" + std::to_string(rd() % 1000000));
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
// One of Wine's own exports, found at run time (nullptr when not under Wine).
template <class Fn>
Fn find(const wchar_t* dll, const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(dll), name)));
}
}  // namespace wine
#endif

// A path as a tool of the build machine reads it (under Wine, the Unix name).
inline std::string tool_path(const std::filesystem::path& p) {
#ifdef _WIN32
  auto unix_name =
      wine::find<char* (*)(const wchar_t*)>(L"kernel32.dll", "wine_get_unix_file_name");
  if (!unix_name) throw std::runtime_error("not under Wine: no Unix names for " + p.string());
  char* name = unix_name(p.wstring().c_str());
  if (!name) throw std::runtime_error("no Unix name for " + p.string());
  std::string out = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
#else
  return p.string();
#endif
}

// Runs `program` (a path of the build machine) with `args`, its standard streams on
// the null device, and answers its exit status (-1 when it could not start).
inline int run_tool(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
  // Under Wine the build machine's tool runs as a Unix process, started and waited
  // for by Wine's own call (a Windows process handle would not wait for it).
  auto spawn = wine::find<long (*)(char* const*, int)>(L"ntdll.dll", "__wine_unix_spawnvp");
  if (!spawn) return -1;
  std::vector<std::string> all{"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null >/dev/null 2>&1",
                               program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return static_cast<int>(spawn(argv.data(), 1));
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
