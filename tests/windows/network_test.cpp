// The relay and the updater's transfers on Windows, under Wine: libcurl with Schannel
// (cross-built from Debian's source) on the relay's and updater's one worker each,
// against the development service, whose address ctest passes in
// ZELVO_DEVSERVICE_URL (network_test.sh starts it in a network namespace).
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "files/files.hpp"
#include "relay/relay.hpp"
#include "updater/updater.hpp"
#include "windows/loop.hpp"

namespace {

using namespace std::chrono_literals;
namespace relay = zelvo::relay;
namespace updater = zelvo::updater;

// An unset variable gives an empty string, so callers test empty() and a null pointer never
// reaches std::string.
std::string service() {
  const char* url = std::getenv("ZELVO_DEVSERVICE_URL");
  return url ? url : "";
}

// Runs the loop's work until `done` holds or 20 s pass.
template <class Pred>
bool pump(zelvo::win32::Loop& loop, Pred done) {
  // The steady clock keeps the limit right even if the system time is changed during a run.
  const auto end = std::chrono::steady_clock::now() + 20s;
  // The condition comes before the deadline: one that already holds returns true at once, without
  // draining the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The relay and the updater get this loop as their `main`, so their answers come in while the
    // test drains it here.
    loop.drain();
    ::Sleep(5);
  }
  return true;
}

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can build addresses
    // from service() without checking it again.
    if (service().empty()) GTEST_SKIP() << "run through ctest, which starts the service";
  }
  // As a member of the fixture the loop outlives the locals of a test body, among them the relay
  // or updater that holds its address.
  zelvo::win32::Loop loop;
};

TEST_F(Network, CurlIsTheSchannelBuild) {
  const auto* v = curl_version_info(CURLVERSION_NOW);
  // libcurl leaves this null when built without TLS; the assertion ends the test before a
  // std::string is made from it.
  ASSERT_NE(v->ssl_version, nullptr);
  EXPECT_NE(std::string(v->ssl_version).find("Schannel"), std::string::npos) << v->ssl_version;
  EXPECT_TRUE(v->features & CURL_VERSION_LIBZ);
}

// Adds the PEM certificate in `file` to the user's trusted root authorities, as an
// administrator's policy would; answers its context, for removal.
PCCERT_CONTEXT trust(const std::string& file) {
  // Wine maps drive Z: to the Unix root, so /tmp/ca.pem is opened as Z:/tmp/ca.pem.
  std::ifstream in(std::string("Z:") + file);
  const std::string pem((std::istreambuf_iterator<char>(in)), {});
  DWORD size = 0;
  // With no buffer the call only reports the decoded size. The length 0 says that the text ends at
  // its null, and the header flag drops the BEGIN and END lines.
  if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr))
    return nullptr;
  std::string der(size, '\0');
  ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE root = ::CertOpenSystemStoreW(0, L"ROOT");
  if (!root) return nullptr;
  // Stays null when the store refuses the certificate, which the caller checks. Replacing an
  // existing entry lets a copy left by an interrupted run pass.
  PCCERT_CONTEXT added = nullptr;
  ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                     reinterpret_cast<const BYTE*>(der.data()), size,
                                     CERT_STORE_ADD_REPLACE_EXISTING, &added);
  ::CertCloseStore(root, 0);
  // The context stays valid after its store is closed. The caller owns it: deleting the
  // certificate from the store also frees the context.
  return added;
}

// TLS through Schannel with the system's trust, as the relay meets the service. (Wine's
// Schannel answers an unknown authority too, so refusing one is for Windows to show.)
TEST_F(Network, RelayOverSchannelTls) {
  const char* url = std::getenv("ZELVO_TLS_URL");
  const char* ca = std::getenv("ZELVO_TLS_CA");
  // Both are checked before use, as each is turned into a std::string further down.
  ASSERT_TRUE(url && ca);
  relay::Options o;
  o.scope = zelvo::bridge::Scope({std::string(url) + "*"});
  o.main = &loop;
  auto r = relay::Relay::create(std::move(o));
  ASSERT_TRUE(r) << r.error();
  // Makes a plain return value of the callback's answer. If nothing came within the pump's 20 s,
  // value_or gives the error "no answer" instead of reading an empty optional.
  auto fetch = [&] {
    std::optional<relay::Outcome> got;
    (*r)->fetch({"GET", url, {}, ""}, [&](relay::Outcome out) { got = std::move(out); });
    EXPECT_TRUE(pump(loop, [&] { return got.has_value(); }));
    return got.value_or(std::unexpected(std::string("no answer")));
  };
  PCCERT_CONTEXT added = trust(ca);
  ASSERT_NE(added, nullptr) << ::GetLastError();
  // The certificate is removed right after this fetch and before the assertions, since a failed
  // ASSERT returns at once and would leave it among the user's trusted roots.
  auto trusted = fetch();
  ::CertDeleteCertificateFromStore(added);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
  EXPECT_EQ(trusted->body, "ok");
  (*r)->shutdown();
}

TEST_F(Network, RelayReadsTheServiceAndRefusesOutsideItsScope) {
  // Declared before the relay, so it is destroyed after it: the folder is still there as long as
  // the relay may use its cookie file.
  auto dir = zelvo::files::TempDir::create("zelvo-relay-test-");
  ASSERT_TRUE(dir) << dir.error();
  relay::Options o;
  // The catalog and login addresses match this pattern; the service's bare "/" does not, and
  // serves as the refused case below.
  o.scope = zelvo::bridge::Scope({service() + "/api/desktop/*"});
  o.main = &loop;
  o.cookie_file = (*dir)->path() / ".cookies";
  auto r = relay::Relay::create(std::move(o));
  ASSERT_TRUE(r) << r.error();

  // Each request has its own slot, so the three can be under way together and be answered in any
  // order.
  std::optional<relay::Outcome> catalog, login, refused;
  (*r)->fetch({"GET", service() + "/api/desktop/catalog", {}, ""},
              [&](relay::Outcome out) { catalog = std::move(out); });
  (*r)->fetch({"POST", service() + "/api/desktop/login", {{"content-type", "application/json"}}, "{}"},
              [&](relay::Outcome out) { login = std::move(out); });
  (*r)->fetch({"GET", service() + "/", {}, ""}, [&](relay::Outcome out) { refused = std::move(out); });
  ASSERT_TRUE(pump(loop, [&] { return catalog && login && refused; }));

  // Two layers: the optional says that an answer came, the expected inside it whether the transfer
  // worked. The HTTP status is checked apart from both.
  ASSERT_TRUE(*catalog) << catalog->error();
  EXPECT_EQ((*catalog)->status, 200);
  EXPECT_NE((*catalog)->body.find("minecraft"), std::string::npos);
  ASSERT_TRUE(*login) << login->error();
  EXPECT_EQ((*login)->status, 200);
  EXPECT_NE((*login)->body.find("device_code"), std::string::npos);
  // A refusal comes through the same callback as an answer, as an error that ends with the refused
  // address.
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), std::string(relay::kScopeRefusal) + service() + "/");
  (*r)->shutdown();
}

TEST_F(Network, UpdaterChecksAndDownloadsIntoAPrivateFolder) {
  updater::NetOptions o;
  o.main = &loop;
  o.redirect_protocols = "http,https";
  auto net = updater::Net::create(o);
  ASSERT_TRUE(net) << net.error();

  std::optional<std::expected<updater::Answer, std::string>> feed;
  (*net)->get(service() + "/api/desktop/update/windows/x86_64/nsis", {}, std::nullopt,
              [&](std::expected<updater::Answer, std::string> a) { feed = std::move(a); });
  ASSERT_TRUE(pump(loop, [&] { return feed.has_value(); }));
  ASSERT_TRUE(*feed) << feed->error();
  // 204 means no content, so the test holds whether or not the service has a release to offer.
  EXPECT_TRUE((*feed)->status == 200 || (*feed)->status == 204) << (*feed)->status;

  // Counts progress calls. Only "more than none" is checked, as their number depends on how the
  // transfer is split up.
  std::uint64_t chunks = 0;
  std::optional<std::expected<updater::Download, std::string>> got;
  (*net)->download(service() + "/api/desktop/catalog", {},
                   [&](const updater::Progress&) { ++chunks; },
                   [&](std::expected<updater::Download, std::string> d) { got = std::move(d); });
  ASSERT_TRUE(pump(loop, [&] { return got.has_value(); }));
  ASSERT_TRUE(*got) << got->error();
  EXPECT_GT(chunks, 0u);
  // Binary mode keeps line ends untouched; in text mode CR LF would be read as one character and
  // the size below would not match.
  std::ifstream in((*got)->file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.size(), (*got)->size);
  EXPECT_NE(bytes.find("minecraft"), std::string::npos);
  // A copy of the path, as the object that owns it is gone after the reset.
  const auto folder = (*got)->dir->path();
  // Windows does not delete a file that is open without delete sharing, so the stream is closed
  // before the reset removes the folder.
  in.close();
  got.reset();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the download's folder goes with it";
  (*net)->shutdown();
}

}  // namespace
