#include "manifest/manifest.hpp"

#if !defined(ZELVO_SERVICE_ORIGIN) || !defined(ZELVO_APP_ID)
#error "the build sets ZELVO_SERVICE_ORIGIN and ZELVO_APP_ID"
#endif
#ifndef ZELVO_UPDATER_PUBKEY
#error "ZELVO_UPDATER_PUBKEY must be set by the build"
#endif

extern "C" const char zelvo_version[];

namespace zelvo::manifest {

const Grant* PermissionSet::find(std::string_view label, std::string_view facility,
                                 std::string_view command) const {
  if (label != window_label) return nullptr;
  for (const auto& g : grants)
    if (g.facility == facility && g.command == command) return &g;
  return nullptr;
}

namespace {

Manifest make() {
  Manifest m;
  m.identity = {"Zelvo", zelvo_version, ZELVO_APP_ID};
  m.service_origin = ZELVO_SERVICE_ORIGIN;
  m.dev_service_origin = "http://localhost:3000";
  m.image_host = "https://cdn.discordapp.com";
  m.ipc_origin = "http://ipc.localhost";

  m.window.label = "main";
  m.window.content = "/index.html";
  m.window.title = "Zelvo";

  const std::vector<std::string> relay_scope = {m.service_origin + "/api/desktop/*",
                                                m.dev_service_origin + "/api/desktop/*"};
  const std::vector<std::string> opener_scope = {m.service_origin + "/*",
                                                 m.dev_service_origin + "/*"};
  auto& g = m.permissions.grants;
  m.permissions.window_label = "main";
  for (const char* c : {"minimize", "close", "start_dragging", "internal_toggle_maximize"})
    g.push_back({"window", c, {}});
  g.push_back({"app", "version", {}});
  for (const char* c :
       {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"})
    g.push_back({"relay", c, relay_scope});
  g.push_back({"opener", "open_url", opener_scope});
  g.push_back({"restart", "restart", {}});
  for (const char* c : {"check", "download", "download_and_install", "install"})
    g.push_back({"updater", c, {}});
  // Nothing of the global-shortcut facility is granted: the page cannot take hotkeys.

  m.updater.endpoints = {m.service_origin +
                         "/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}"};
  m.updater.public_key = ZELVO_UPDATER_PUBKEY;
  m.updater.windows_install_mode = "passive";
  return m;
}

}  // namespace

const Manifest& builtin() {
  static const Manifest m = make();
  return m;
}

std::string content_policy(const Manifest& m) {
  // No script-src: scripts fall back to default-src 'self', so only the document's
  // own files run. Our start-up scripts are WebKit user scripts, which the page's
  // policy does not govern, so no hashes or nonces need adding for them.
  std::string connect = "'self' ipc: " + m.ipc_origin + " " + m.service_origin;
  return "default-src 'self'; connect-src " + connect +
         "; font-src 'self' data:; img-src 'self' data: " + m.image_host +
         "; style-src 'self' 'unsafe-inline'";
}

}  // namespace zelvo::manifest
