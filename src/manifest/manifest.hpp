// The manifest: fixed data compiled into the host, from which the application
// context is built once at start-up. Nothing here is read from outside the executable.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::manifest {

struct Identity {
  std::string product;  // "Zelvo"
  std::string version;  // the build's project version, "0.2.3"
  std::string app_id;   // "gg.zelvo.desktop"; development builds "gg.zelvo.desktop.dev"
};

struct WindowDef {
  std::string label;    // "main"
  std::string content;  // asset key of the index page
  std::string title;
  int width = 960;
  int height = 620;
  bool resizable = false;
  bool decorations = false;
  bool focused = true;  // takes the focus when shown (it is created hidden)
  std::uint32_t background_rgb = 0x08080B;
};

// One facility command that the UI document of a window may call. A scoped
// command lists absolute address patterns; an empty scope means "no scope".
struct Grant {
  std::string facility;
  std::string command;
  std::vector<std::string> scope;
};

struct PermissionSet {
  std::string window_label;
  std::vector<Grant> grants;

  // The grant for facility:command when `label` is the set's window, else nullptr.
  const Grant* find(std::string_view label, std::string_view facility,
                    std::string_view command) const;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;            // Base64 of a minisign public-key file
  std::string windows_install_mode;  // the Windows installer's msiexec mode
};

struct Manifest {
  Identity identity;
  std::string service_origin;  // build-time setting shared with the UI build
  std::string dev_service_origin;
  std::string image_host;  // sign-in provider's picture host
  std::string ipc_origin;  // loopback-only origin reserved for the web view layer
  WindowDef window;
  PermissionSet permissions;
  UpdaterSettings updater;
};

// The manifest of this build.
const Manifest& builtin();

// The content security policy of the UI document, one header value.
std::string content_policy(const Manifest& m);

}  // namespace zelvo::manifest
