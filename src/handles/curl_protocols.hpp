// Which protocols a libcurl handle may use, on every libcurl the packages support.
// CURLOPT_PROTOCOLS_STR came with libcurl 7.85; an older one (Ubuntu 22.04 has 7.81)
// answers it with CURLE_UNKNOWN_OPTION and would otherwise allow every protocol, so
// the older bit-mask option takes its place there.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string_view>

namespace zelvo::handles {

// The bit mask of a comma-separated list of "http" and "https"; 0 for anything else,
// which admits nothing.
inline long curl_protocol_mask(std::string_view list) {
  long mask = 0;
  for (std::size_t start = 0;;) {
    const auto comma = list.find(',', start);
    const std::string_view name = list.substr(start, comma - start);
    if (name == "http")
      mask |= CURLPROTO_HTTP;
    else if (name == "https")
      mask |= CURLPROTO_HTTPS;
    else
      return 0;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return mask;
}

// Sets the protocols of the first request (`redirects` false) or of the redirects it
// follows (`redirects` true). `list` must be NUL-terminated.
inline CURLcode allow_curl_protocols(CURL* easy, const char* list, bool redirects) {
  CURLcode done = curl_easy_setopt(easy, redirects ? CURLOPT_REDIR_PROTOCOLS_STR : CURLOPT_PROTOCOLS_STR,
                                   list);
  if (done != CURLE_UNKNOWN_OPTION) return done;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return curl_easy_setopt(easy, redirects ? CURLOPT_REDIR_PROTOCOLS : CURLOPT_PROTOCOLS,
                          curl_protocol_mask(list));
#pragma GCC diagnostic pop
}

}  // namespace zelvo::handles
