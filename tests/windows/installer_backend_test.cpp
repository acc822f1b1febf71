// The Windows update installer under Wine, with a stand-in installer program
// (installer_standin.exe, beside this test) that notes how it was started: the NSIS
// kind starts the verified file itself with /P /UPDATE, the MSI kind starts msiexec
// (the stand-in again, here) on it with /passive; a refused start gives the shell's
// error and takes the single-instance claim back; restart starts this program again.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "windows/update_installer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvo;

fs::path self_dir() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path();
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for the record a started program writes (renamed into place when complete).
std::string wait_for(const fs::path& p) {
  for (int i = 0; i < 1000 && !fs::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p) ? read(p) : "(not written)";
}

class WindowsInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    record = fs::temp_directory_path() / ("zelvo-standin-" + std::to_string(GetCurrentProcessId()) +
                                          "-" + std::to_string(counter++) + ".txt");
    fs::remove(record);
    _wputenv_s(L"ZELVO_STANDIN_RECORD", record.wstring().c_str());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(record, ec);
    for (const auto& d : kept) fs::remove_all(d, ec);
  }

  windows_update::Installer installer(const std::string& kind, fs::path msiexec = {}) {
    windows_update::Options o;
    o.bundle_type = kind;
    o.release_claim = [this] { events += "release "; };
    o.claim = [this] { events += "claim "; };
    o.msiexec = std::move(msiexec);
    return windows_update::Installer(std::move(o));
  }

  // A verified download as the updater hands it over: the bytes in a file of a new
  // private folder.
  static updater::Download download(const std::string& bytes) {
    auto dir = updater::TempDir::create("zelvo-installer-test-");
    EXPECT_TRUE(dir) << (dir ? "" : dir.error());
    updater::Download d{std::move(*dir), {}, bytes.size(), 1};
    d.file = d.dir->path() / "update";
    std::ofstream(d.file, std::ios::binary) << bytes;
    return d;
  }

  static updater::Release release(const char* version) {
    updater::Release r;
    r.version = *updater::Version::parse(version);
    return r;
  }

  static std::string standin() { return read(self_dir() / "installer_standin.exe"); }

  static inline int counter = 0;
  fs::path record;
  std::string events;
  std::vector<fs::path> kept;
};

TEST_F(WindowsInstaller, CommandsByPackageKind) {
  const fs::path folder = L"C:\\Temp\\zelvo-update-1";
  auto nsis = windows_update::command_for("nsis", folder, "0.3.0", {});
  ASSERT_TRUE(nsis);
  EXPECT_EQ(nsis->package, folder / L"zelvo_0.3.0_x64-setup.exe");
  EXPECT_EQ(nsis->file, nsis->package);
  EXPECT_EQ(nsis->parameters, L"/P /UPDATE");

  auto msi = windows_update::command_for("msi", folder, "0.3.0-rc.1", {});
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->package, folder / L"zelvo_0.3.0-rc.1_x64.msi");
  wchar_t sys[MAX_PATH];
  GetSystemDirectoryW(sys, MAX_PATH);
  // The system's own msiexec, never one found on the search path.
  EXPECT_EQ(msi->file, fs::path(sys) / L"msiexec.exe");
  EXPECT_EQ(msi->parameters,
            L"/i \"C:\\Temp\\zelvo-update-1\\zelvo_0.3.0-rc.1_x64.msi\" /passive ZELVO_RELAUNCH=1");

  for (const char* other : {"deb", "local", ""}) {
    auto r = windows_update::command_for(other, folder, "0.3.0", {});
    ASSERT_FALSE(r) << other;
    EXPECT_NE(r.error().find("package kind"), std::string::npos) << r.error();
  }
}

TEST_F(WindowsInstaller, NsisStartsTheVerifiedInstallerWithPassiveUpdate) {
  auto inst = installer("nsis");
  auto d = download(standin());
  const fs::path folder = d.dir->path();
  kept.push_back(folder);
  auto r = inst.install(release("0.3.0"), d);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(events, "release ");
  const std::string got = wait_for(record);
  const fs::path exe = folder / "zelvo_0.3.0_x64-setup.exe";
  EXPECT_NE(got.find(" /P /UPDATE\n"), std::string::npos) << got;
  EXPECT_NE(got.find(exe.string() + "\n"), std::string::npos) << got;  // ran the verified file
  EXPECT_EQ(d.file, exe);
  // The folder outlives the host, which ends now.
  d.dir.reset();
  EXPECT_TRUE(fs::exists(exe));
}

TEST_F(WindowsInstaller, MsiGoesThroughMsiexecWithPassive) {
  // msiexec is the stand-in too: the command it gets is what the real one would.
  const fs::path fake_msiexec = fs::temp_directory_path() / "zelvo-fake-msiexec.exe";
  std::ofstream(fake_msiexec, std::ios::binary) << standin();
  auto inst = installer("msi", fake_msiexec);
  auto d = download("an MSI package");
  const fs::path folder = d.dir->path();
  kept.push_back(folder);
  kept.push_back(fake_msiexec);
  auto r = inst.install(release("0.3.0"), d);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(events, "release ");
  const std::string got = wait_for(record);
  const fs::path msi = folder / "zelvo_0.3.0_x64.msi";
  EXPECT_NE(got.find(" /i \"" + msi.string() + "\" /passive ZELVO_RELAUNCH=1\n"), std::string::npos)
      << got;
  EXPECT_EQ(read(msi), "an MSI package");
}

TEST_F(WindowsInstaller, RefusedStartSaysWhyAndTakesTheClaimBack) {
  auto inst = installer("nsis");
  auto d = download("not a program");
  const fs::path folder = d.dir->path();
  auto r = inst.install(release("0.3.0"), d);
  ASSERT_FALSE(r);
  EXPECT_EQ(events, "release claim ");
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(record));
  // Nothing was started, so nothing keeps the folder.
  d.dir.reset();
  EXPECT_FALSE(fs::exists(folder));

  // A missing msiexec: the system's own text.
  auto no_msiexec = installer("msi", fs::temp_directory_path() / "zelvo-no-such-msiexec.exe");
  auto d2 = download("package");
  auto r2 = no_msiexec.install(release("0.3.0"), d2);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), windows_update::shell_error_text(ERROR_FILE_NOT_FOUND));
}

TEST_F(WindowsInstaller, ShellErrorTexts) {
  for (DWORD common : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY,
                       ERROR_SHARING_VIOLATION}) {
    const std::string text = windows_update::shell_error_text(common);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("ShellExecuteW failed"), std::string::npos) << common << ": " << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  EXPECT_EQ(windows_update::shell_error_text(1460), "ShellExecuteW failed with code 1460");
}

TEST_F(WindowsInstaller, RestartStartsThisProgramAgain) {
  _wputenv_s(L"ZELVO_TEST_RESTARTED", record.wstring().c_str());
  auto inst = installer("nsis");
  auto r = inst.restart();
  _wputenv_s(L"ZELVO_TEST_RESTARTED", L"");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(events, "release ");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(wait_for(record), fs::path(self).string());
}

TEST_F(WindowsInstaller, ExitNowEndsWithZeroAfterTheEndOfRunWork) {
  // A child copy of this program calls exit_now; its status and its note tell.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --exit-now \"" + record.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30'000), WAIT_OBJECT_0);
  DWORD status = 99;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read(record), "end of run");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Started again by the restart test: note where from, and end.
  if (const wchar_t* note = _wgetenv(L"ZELVO_TEST_RESTARTED"); note && *note) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path part = fs::path(note).wstring() + L".part";
    std::ofstream(part, std::ios::binary) << fs::path(self).string();
    MoveFileExW(part.c_str(), note, MOVEFILE_REPLACE_EXISTING);
    return 0;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--exit-now") {
    windows_update::Options o;
    const fs::path note = argv[2];
    o.at_exit = [note] { std::ofstream(note, std::ios::binary) << "end of run"; };
    windows_update::Installer(std::move(o)).exit_now();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
