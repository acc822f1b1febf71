// The URL opener on Windows under Wine: ShellExecuteW "open" hands an admitted address
// to the default browser (here a fake one that Wine's browser launcher starts, set in
// HKCU\Software\Wine\WineBrowser); a refused address never reaches it.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "opener/opener.hpp"
#include "windows/shell_launcher.hpp"
#include "windows/wide.hpp"

namespace {

using namespace std::chrono_literals;

// The fake browser (a script) appends each address it gets to this Unix file.
const char* log_file() { return std::getenv("ZELVO_FAKE_BROWSER_LOG"); }

// Reads the whole log anew at each call. A file that can't be opened gives an empty string, which
// a search simply doesn't match.
std::string logged() {
  std::ifstream in(std::string("Z:") + log_file());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls every 50 ms, because the browser is a separate process that may write its line well after
// open_url has returned.
bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (logged().find(text) != std::string::npos) return true;
    ::Sleep(50);
  }
  return false;
}

class ShellOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* browser = std::getenv("ZELVO_FAKE_BROWSER");
    // A failed ASSERT here also stops the test body, so log_file() is not null wherever logged()
    // runs.
    ASSERT_TRUE(browser && log_file()) << "run through ctest, which sets the fake browser";
    // The temporary stream empties the log and closes it in the same statement; addresses from an
    // earlier run would upset the searches.
    std::ofstream(std::string("Z:") + log_file(), std::ios::trunc);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is in bytes and includes the final null: a path of 10 characters
    // is stored as 22 bytes.
    auto value = *zelvo::win32::widen(browser);
    ::RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
};

// Nothing is pumped here, so the opener has to call back before open_url returns; otherwise the
// result is the error "no answer".
zelvo::opener::Opened open(zelvo::opener::Opener& o, const std::string& url) {
  std::optional<zelvo::opener::Opened> out;
  o.open_url(url, [&](zelvo::opener::Opened r) { out = std::move(r); });
  return out.value_or(std::unexpected(std::string("no answer")));
}

TEST_F(ShellOpener, AdmittedAddressReachesTheBrowserRefusedOneNever) {
  zelvo::opener::Opener opener(zelvo::bridge::Scope({"http://localhost:3000/*"}),
                               std::make_unique<zelvo::win32::ShellLauncher>());
  // Differs from the admitted pattern in its port, 3001 instead of 3000, so the scope has to
  // compare more than the host.
  const std::string refused = "http://localhost:3001/elsewhere";
  // The refused address goes first, so the later wait for the admitted page gives a wrongly opened
  // one time to show in the log.
  auto no = open(opener, refused);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error(), "Not allowed to open url " + refused);

  // The escapes must arrive as written: a browser handed "/" in place of %2F would not match the
  // search.
  const std::string page = "http://localhost:3000/login?next=%2Fdashboard%3Fjeu%3Dcs2";
  auto yes = open(opener, page);
  ASSERT_TRUE(yes) << yes.error();
  EXPECT_TRUE(wait_for(page, 20s)) << "the browser got: " << logged();
  EXPECT_EQ(logged().find("3001"), std::string::npos) << "a refused address was opened";
}

TEST(ShellError, Texts) {
  // A code without a text of its own falls back to its number; SE_ERR_SHARE, which is 26, must
  // have a better one.
  EXPECT_EQ(zelvo::win32::shell_error(77), "ShellExecuteW failed with code 77");
  EXPECT_NE(zelvo::win32::shell_error(SE_ERR_SHARE), "ShellExecuteW failed with code 26");
}

}  // namespace
