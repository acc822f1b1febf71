#include "linux/proxy_resolver.hpp"

#include <gio/gio.h>

#include <string_view>

namespace zelvo::proxy {

std::optional<std::string> curl_form(const char* const* answers) {
  for (; answers && *answers; ++answers) {
    const std::string_view uri(*answers);
    if (uri == "direct://") return std::string();
    for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://",
                                    "socks5h://"})
      if (uri.starts_with(scheme)) return std::string(uri);
    // GNOME names a SOCKS proxy without its version; SOCKS 5 is what such servers speak.
    if (uri.starts_with("socks://")) return "socks5://" + std::string(uri.substr(8));
  }
  return std::nullopt;
}

std::optional<std::string> for_url(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // owned by GLib
  if (!resolver || std::string_view(G_OBJECT_TYPE_NAME(resolver)) == "GDummyProxyResolver")
    return std::nullopt;
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) answers = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (!answers) return std::nullopt;  // the settings could not be read: as if there were none
  return curl_form(answers);
}

}  // namespace zelvo::proxy
