// Our loader against the registry and folders of a throwaway Wine prefix: where it
// looks and in which order, which runtimes it passes over, and that it hands
// environment creation to the client library it found (the stand-in runtime).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "WebView2.h"
#include "windows/webview/com.hpp"
#include "windows/webview/loader.hpp"
#include "windows/webview/options.hpp"

namespace {

namespace wv = zelvo::windows::webview2;
namespace fs = std::filesystem;
using zelvo::windows::com::narrow;
using zelvo::windows::com::widen;

// The build's paths are the Linux side's; Wine sees them on drive Z:.
std::wstring windows_path(const char* unix_path) {
  std::wstring p = widen(unix_path);
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  // "/build/a.dll" becomes "Z:\build\a.dll"; a path without a leading slash only has its
  // separators turned round.
  return p.starts_with(L"\\") ? L"Z:" + p : p;
}

const std::wstring kCurrent = windows_path(ZELVO_STANDIN_DLL);  // 144.0.3719.77
const std::wstring kOld = windows_path(ZELVO_OLD_STANDIN_DLL);  // 120.0.2210.91

// A runtime folder: <root>\EBWebView\x64\EmbeddedBrowserWebView.dll, a copy of `dll`.
fs::path runtime_folder(const fs::path& root, const std::wstring& dll) {
  fs::create_directories(root / L"EBWebView" / L"x64");
  // Overwriting lets a test fill the same root twice.
  fs::copy_file(dll, root / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll",
                fs::copy_options::overwrite_existing);
  return root;
}

// Both helpers name the 32-bit registry view, so what is written here is what clear_registered()
// removes. The ASSERT leaves only this function, not the calling test.
void set_registered(HKEY root, const std::wstring& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, wv::kClientStateKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminating null: a folder of 10 characters is written as
  // 22 bytes.
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The result is ignored because the key is often absent, as in SetUp() of a fresh prefix.
void clear_registered(HKEY root) { RegDeleteKeyExW(root, wv::kClientStateKey, KEY_WOW64_32KEY, 0); }

// Each test starts with no folder variable, no registration in either hive and an empty root. The
// registry keys are shared by the whole prefix, so two runs at once would disturb each other even
// though their folders differ by process id.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    root = fs::path(tmp) / (L"zelvo-loader-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root);
    fs::create_directories(root);
    SetEnvironmentVariableW(wv::kFolderVariable, nullptr);
    clear_registered(HKEY_CURRENT_USER);
    clear_registered(HKEY_LOCAL_MACHINE);
  }
  void TearDown() override {
    SetEnvironmentVariableW(wv::kFolderVariable, nullptr);
    clear_registered(HKEY_CURRENT_USER);
    clear_registered(HKEY_LOCAL_MACHINE);
    std::error_code ec;
    // A client library that is still loaded cannot be deleted; the error_code overload keeps that
    // from throwing out of the teardown.
    fs::remove_all(root, ec);
  }
  fs::path root;
};

// Parsing and usability are separate answers: 144.0.3718.999 parses but is refused, since build
// 3718 is below 3719 and the last number cannot make up for it. Three or five parts, an empty
// part, a letter inside a number or a number too large for 32 bits do not parse at all.
TEST(LoaderVersion, ReadsFourNumbersAndWantsTheSdksBuild) {
  struct Case {
    const wchar_t* text;
    bool parsed, usable;
  } cases[] = {
      {L"144.0.3719.77", true, true},    {L"150.0.4000.1", true, true},
      {L"120.0.2210.91", true, false},   {L"144.0.3718.999", true, false},
      {L"144.0.3719", false, false},     {L"144.0.3719.77.1", false, false},
      {L"144.0.37a19.77", false, false}, {L"", false, false},
      {L"144..3719.77", false, false},   {L"1444444444444.0.3719.77", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wv::parse_version(c.text).has_value(), c.parsed) << narrow(c.text);
    EXPECT_EQ(wv::usable_version(c.text), c.usable) << narrow(c.text);
  }
}

TEST_F(Loader, WithNothingInstalledSaysWhereItLooked) {
  auto r = wv::find_runtime();
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "no usable WebView2 runtime (HKEY_LOCAL_MACHINE: not registered; HKEY_CURRENT_USER: not "
      "registered)");
  // A non-null start value shows that the call itself clears the pointer when it fails.
  LPWSTR version = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(version, nullptr);
}

TEST_F(Loader, FindsTheInstalledRuntimeMachineFirstThenUser) {
  // The copied library says 144.0.3719.77 while the folder says 144.0.3719.80, so the result tells
  // which of the two was read.
  auto user = runtime_folder(root / L"user" / L"144.0.3719.80", kCurrent);
  set_registered(HKEY_CURRENT_USER, user.wstring());
  auto r = wv::find_runtime();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->type, wv::RuntimeType::installed);
  EXPECT_EQ(r->version, L"144.0.3719.80") << "the folder's name is the version";
  EXPECT_EQ(r->client_dll, (user / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll").wstring());

  auto machine = runtime_folder(root / L"machine" / L"145.0.3800.1", kCurrent);
  // The user's runtime stays registered, so this also checks precedence; the trailing backslash
  // must not leave an empty last path component as the version.
  set_registered(HKEY_LOCAL_MACHINE, machine.wstring() + L"\\");
  r = wv::find_runtime();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, L"145.0.3800.1");

  // A machine-wide runtime that is too old, or whose library is gone, is passed over.
  auto old = runtime_folder(root / L"machine" / L"120.0.2210.91", kCurrent);
  // The library in this folder is the current one. Only the folder's name, with build 2210, makes
  // the runtime too old.
  set_registered(HKEY_LOCAL_MACHINE, old.wstring());
  r = wv::find_runtime();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, L"144.0.3719.80");
  // This folder is never created. Its name would pass the version check, so the missing library is
  // what rules it out.
  set_registered(HKEY_LOCAL_MACHINE, (root / L"gone" / L"144.0.3719.1").wstring());
  r = wv::find_runtime();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, L"144.0.3719.80");

  // Both registrations remain but neither has a library now, and the error must give a reason for
  // each hive.
  fs::remove(user / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  r = wv::find_runtime();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("HKEY_LOCAL_MACHINE: no "), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("HKEY_CURRENT_USER: no "), std::string::npos) << r.error();
}

TEST_F(Loader, TheFixedVersionFolderComesFirstAndCarriesItsVersionInItsLibrary) {
  // An installed 144.0.3719.80 competes with the fixed 144.0.3719.77, so the version shows which
  // one won.
  set_registered(HKEY_CURRENT_USER,
                 runtime_folder(root / L"user" / L"144.0.3719.80", kCurrent).wstring());
  // The name "fixed" holds no version, which leaves the library's own as the source.
  auto fixed = runtime_folder(root / L"fixed", kCurrent);
  SetEnvironmentVariableW(wv::kFolderVariable, fixed.wstring().c_str());
  auto r = wv::find_runtime();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->type, wv::RuntimeType::fixed_version);
  EXPECT_EQ(r->version, L"144.0.3719.77");
  LPWSTR version = nullptr;
  ASSERT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version), S_OK);
  EXPECT_STREQ(version, L"144.0.3719.77");
  // The version string is allocated by the callee and freed by the caller.
  CoTaskMemFree(version);

  // Too old, or not a runtime at all: the installed one is used, and the reason kept.
  auto old = runtime_folder(root / L"old", kOld);
  SetEnvironmentVariableW(wv::kFolderVariable, old.wstring().c_str());
  r = wv::find_runtime();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->type, wv::RuntimeType::installed);
  SetEnvironmentVariableW(wv::kFolderVariable, (root / L"empty").wstring().c_str());
  r = wv::find_runtime();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->type, wv::RuntimeType::installed);
  // While the user's runtime was registered the lookup succeeded and there was no error to read.
  // Without it, the reason for refusing the old folder comes out.
  clear_registered(HKEY_CURRENT_USER);
  SetEnvironmentVariableW(wv::kFolderVariable, old.wstring().c_str());
  r = wv::find_runtime();
  ASSERT_FALSE(r);
  EXPECT_NE(
      r.error().find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: version 120.0.2210.91 is older than "
                     "build 3719"),
      std::string::npos)
      << r.error();
}

TEST_F(Loader, HandsEnvironmentCreationToTheClientLibraryItFound) {
  auto fixed = runtime_folder(root / L"fixed", kCurrent);
  SetEnvironmentVariableW(wv::kFolderVariable, fixed.wstring().c_str());
  // E_PENDING can only remain if the handler never ran, so the later S_OK check proves the
  // callback. The lambda writes to these locals by reference, and they must outlive the pump()
  // call.
  HRESULT got = E_PENDING;
  zelvo::windows::com::Ptr<ICoreWebView2Environment> env;
  auto done =
      zelvo::windows::com::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    HRESULT, ICoreWebView2Environment*>::
          make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               [&](HRESULT hr, ICoreWebView2Environment* e) {
                 got = hr;
                 env = decltype(env)::share(e);
                 return S_OK;
               });
  auto options = wv::EnvironmentOptions::make();
  ASSERT_EQ(
      CreateCoreWebView2EnvironmentWithOptions(nullptr, L"C:\\profile", options.get(), done.get()),
      S_OK);
  // GetModuleHandleW finds only modules already in the process, so a handle proves the loader
  // loaded this very copy.
  HMODULE client =
      GetModuleHandleW((fixed / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll").wstring().c_str());
  ASSERT_TRUE(client) << "the loader loaded the library it found";
  auto pump = reinterpret_cast<void (*)()>(
      reinterpret_cast<void*>(GetProcAddress(client, "ZelvoStandInPump")));
  auto last = reinterpret_cast<int (*)(wchar_t*, int)>(
      reinterpret_cast<void*>(GetProcAddress(client, "ZelvoStandInLastCall")));
  ASSERT_TRUE(pump && last);
  // There is no message loop in this test, so the queued completion is run by hand before its
  // results are checked.
  pump();
  EXPECT_EQ(got, S_OK);
  ASSERT_TRUE(env);
  wchar_t text[512];
  last(text, 512);
  // The folder is the one passed above, and the target comes from the options object, having
  // crossed the library boundary through COM.
  EXPECT_STREQ(text, L"check=1;type=1;folder=C:\\profile;target=144.0.3719.77");
  // The last argument, the completion handler, is the one that may not be null.
  EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, nullptr),
            E_POINTER);
}

}  // namespace
