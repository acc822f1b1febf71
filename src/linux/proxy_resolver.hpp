// The desktop's proxy settings for one request, from GLib's proxy resolver: GNOME's
// and KDE's settings, a PAC script, or the environment, whichever the desktop uses.
#pragma once

#include <optional>
#include <string>

namespace zelvo::proxy {

// The proxy for `url` in libcurl's form ("http://host:port", "socks5://host:port"),
// "" for a direct connection, or nullopt when the system has no proxy resolver of its
// own (GLib without glib-networking), where libcurl's environment handling stays.
// Blocks while a PAC script runs: call it on a worker thread.
std::optional<std::string> for_url(const std::string& url);

// Maps the resolver's answers (in its order of preference) to libcurl's form; nullopt
// when none is usable.
std::optional<std::string> curl_form(const char* const* answers);

}  // namespace zelvo::proxy
