// A stand-in for the host in the Windows update test: the updater's real commands
// (updater:check, updater:download_and_install through the bridge's registry and a
// progress channel), the real network layer and the Windows update installer, on a
// Win32 message loop, without the window and web view the real host adds. Packed
// into both installers like the real executable, it records each start; with
// ZELVO_UPDATE_ENDPOINT (and ZELVO_UPDATE_PUBKEY, the trusted key file) it looks for an
// update there and installs it, as the update notice would after the user's click.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "manifest/manifest.hpp"
#include "updater/updater.hpp"
#include "windows/loop.hpp"
#include "windows/update_installer.hpp"

extern "C" const char zelvo_bundle_type[];

#ifndef HOST_VERSION
#define HOST_VERSION "0.0.0"
#endif

namespace {

using zelvo::bridge::Json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void record(const std::string& line) {
  const std::string log = env("ZELVO_FIXTURE_LOG");
  if (log.empty()) return;
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// The stored sign-in, where the host keeps it: set, or tell whether it is there.
int credential(const std::wstring& what) {
  wchar_t target[] = L"session.gg.zelvo.desktop";
  if (what == L"set") {
    char secret[] = "zlv_session";
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = target;
    c.CredentialBlobSize = sizeof secret - 1;
    c.CredentialBlob = reinterpret_cast<BYTE*>(secret);
    c.Persist = CRED_PERSIST_ENTERPRISE;
    return CredWriteW(&c, 0) ? 0 : 1;
  }
  PCREDENTIALW c = nullptr;
  const bool present = CredReadW(target, CRED_TYPE_GENERIC, 0, &c);
  if (c) CredFree(c);
  std::printf(present ? "present\n" : "absent\n");
  return 0;
}

// updater:check, then updater:download_and_install with its progress channel, as the
// page calls them. Ends through the installer's exit_now (status 0) when the
// installer started; otherwise records why and ends with 3.
int update(const std::string& endpoint, const std::string& key_file) {
  std::ifstream in(key_file, std::ios::binary);
  const std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  zelvo::win32::Loop loop;
  if (auto s = loop.start(); !s) return record("refused " + s.error()), 3;

  zelvo::updater::NetOptions net_options;
  net_options.main = &loop;
  net_options.redirect_protocols = "http,https";
  auto net = zelvo::updater::Net::create(std::move(net_options));
  if (!net) return record("refused " + net.error()), 3;

  zelvo::bridge::Registry registry(zelvo::manifest::builtin().permissions);
  // The progress messages so far, pulled as the page's bridge script pulls them.
  auto pull = [&registry] {
    registry.dispatch("main", zelvo::bridge::kChannelPull, {{"id", "progress"}},
                      [](zelvo::bridge::Result r) {
                        if (!r) return;
                        for (const auto& m : r->value("messages", Json::array()))
                          record("event " + m.value("event", std::string("?")));
                      });
  };

  zelvo::windows_update::Options o;
  o.bundle_type = zelvo_bundle_type;
  o.release_claim = [] { record("claim released"); };
  o.claim = [] { record("claim taken"); };
  o.at_exit = [&pull] {
    pull();
    record("exit 0");
  };
  auto installer = std::make_shared<zelvo::windows_update::Installer>(std::move(o));

  zelvo::updater::Settings s;
  s.endpoints = {endpoint};
  s.public_key = key;
  s.target = zelvo::updater::Target{HOST_VERSION, "windows", "x86_64", zelvo_bundle_type};
  // The development service's own origin, as test builds admit it.
  s.plain_origin = endpoint.substr(0, endpoint.find('/', endpoint.find("//") + 2));
  if (auto r = zelvo::updater::install(registry, s, std::shared_ptr(std::move(*net)), installer);
      !r)
    return record("refused " + r.error()), 3;

  auto fail = [&](const std::string& why) {
    record("refused " + why);
    loop.quit();
  };
  const Json channel = {{"__zelvoChannel", "progress"}};
  registry.dispatch("main", "updater:check", Json::object(), [&](zelvo::bridge::Result r) {
    if (!r) return fail(r.error());
    if (r->is_null()) return fail("no update");
    record("found " + (*r)["version"].get<std::string>());
    registry.dispatch("main", "updater:download_and_install",
                      {{"rid", (*r)["rid"]}, {"onEvent", channel}},
                      [&](zelvo::bridge::Result done) {
                        pull();
                        fail(done ? std::string("answered") : done.error());
                      });
  });
  loop.run();
  return 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wstring(argv[1]) == L"--credential") return credential(argv[2]);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  char self8[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, self, -1, self8, sizeof self8, nullptr, nullptr);
  record(std::string("start ") + HOST_VERSION + " " + zelvo_bundle_type + " " + self8);
  const std::string endpoint = env("ZELVO_UPDATE_ENDPOINT");
  if (endpoint.empty()) return 0;
  return update(endpoint, env("ZELVO_UPDATE_PUBKEY"));
}
