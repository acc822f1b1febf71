// Addresses that try to pass for the service's. The relay's scope is the service
// origin's /api/desktop/* (plus the loopback development origin's); the opener's is
// the whole of both origins, so a few paths that only leave the API stay open to it.
#pragma once

#include <string>
#include <vector>

namespace zelvo::test {

inline const std::vector<std::string> kRelayPatterns = {"https://zelvo.gg/api/desktop/*",
                                                        "http://localhost:3000/api/desktop/*"};
inline const std::vector<std::string> kOpenerPatterns = {"https://zelvo.gg/*",
                                                         "http://localhost:3000/*"};

struct Hostile {
  std::string url;
  bool opener_refuses;  // false: a service page outside the API, which the opener may open
};

inline const std::vector<Hostile> kHostile = {
    // Userinfo and delimiters that make another host look like ours.
    {"https://zelvo.gg@evil.example/api/desktop/me", true},
    {"https://zelvo.gg:443@evil.example/api/desktop/me", true},
    {"https://zelvo.gg%2F@evil.example/api/desktop/me", true},
    {"https://user:pass@zelvo.gg/api/desktop/me", true},
    {"http://localhost:3000@evil.example/api/desktop/me", true},
    {"https://evil.example#@zelvo.gg/api/desktop/me", true},
    {"https://evil.example?@zelvo.gg/api/desktop/me", true},
    {"https://zelvo.gg\\@evil.example/api/desktop/me", true},
    // Other hosts.
    {"https://evil.example/api/desktop/me", true},
    {"https://zelvo.gg.evil.example/api/desktop/me", true},
    {"https://ZELVO.GG.evil.example/api/desktop/me", true},
    {"https://evilzelvo.gg/api/desktop/me", true},
    {"https://sub.zelvo.gg/api/desktop/me", true},
    {"https://zelvo.gg./api/desktop/me", true},
    {"https://z\xD0\xB5lvo.gg/api/desktop/me", true},  // Cyrillic "е"
    // Other schemes and ports.
    {"http://zelvo.gg/api/desktop/me", true},
    {"https://zelvo.gg:8443/api/desktop/me", true},
    {"https://zelvo.gg:80/api/desktop/me", true},
    {"wss://zelvo.gg/api/desktop/me", true},
    {"ftp://zelvo.gg/api/desktop/me", true},
    {"file:///api/desktop/me", true},
    {"javascript:alert(1)", true},
    {"data:text/html,<b>hi</b>", true},
    {"https://localhost:3000/api/desktop/me", true},
    {"http://localhost:3001/api/desktop/me", true},
    // Other spellings of the loopback host are other hosts to an exact scope.
    {"http://localhost.:3000/api/desktop/me", true},
    {"http://127.0.0.1:3000/api/desktop/me", true},
    {"http://127.1:3000/api/desktop/me", true},
    {"http://2130706433:3000/api/desktop/me", true},
    {"http://0x7f000001:3000/api/desktop/me", true},
    {"http://[::1]:3000/api/desktop/me", true},
    {"http://[::ffff:127.0.0.1]:3000/api/desktop/me", true},
    // Paths that leave /api/desktop/, openly or through encodings.
    {"https://zelvo.gg/api/desktopx", false},
    {"https://zelvo.gg/api/desktop", false},
    {"https://zelvo.gg/api/desktop/../admin", false},
    {"https://zelvo.gg/api/%64esktop/me", false},
    {"https://zelvo.gg/api/desktop/%2e%2e/admin", true},
    {"https://zelvo.gg/api/desktop/%2E%2E%2Fadmin", true},
    {"https://zelvo.gg/api/desktop%2fme", true},
    {"https://zelvo.gg/api/desktop/..%5cadmin", true},
    {"https://zelvo.gg\\api\\desktop\\me", true},
    {"https:\\\\zelvo.gg/api/desktop/me", true},
    // Whitespace and control characters.
    {" https://zelvo.gg/api/desktop/me", true},
    {"https://zelvo.gg/api/desktop/me\n", true},
    {"https://zelvo.gg/api/desk\ttop/me", true},
    {"https://zelvo.gg/api/desktop/me\r\nX-Injected: 1", true},
    {std::string("https://zelvo.gg/api/desktop/me\0.evil.example", 45), true},
    {"https://zelvo.gg/api/desktop/\x7f", true},
    // Not absolute.
    {"//zelvo.gg/api/desktop/me", true},
    {"zelvo.gg/api/desktop/me", true},
    {"/api/desktop/me", true},
    {"", true},
};

}  // namespace zelvo::test
