#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "relay/internal.hpp"
#include "relay/relay.hpp"

namespace zelvo::relay {

namespace text {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string valid_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of a broken sequence counts as one error.
    std::size_t k = 1;
    for (; k < len && i + k < in.size(); ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    }
    if (k == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace text

namespace answer_head {

void read_line(std::string& status_text, std::vector<Header>& headers, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (after 100 Continue, say): only the last one counts.
    headers.clear();
    status_text.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) status_text = text::valid_utf8(line.substr(sp2 + 1));
    }
    return;
  }
  if (line.empty()) return;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // Obsolete line folding: part of the previous value.
    headers.back().second += " " + text::valid_utf8(text::trim(line));
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  headers.emplace_back(text::valid_utf8(text::lower(line.substr(0, colon))),
                       text::valid_utf8(text::trim(line.substr(colon + 1))));
}

}  // namespace answer_head

namespace cookie_file {
namespace {

constexpr std::size_t kMaxFile = 1u << 20;
constexpr std::string_view kHeader =
    "# Netscape HTTP Cookie File\n# Zelvo's HTTP relay keeps these; do not edit.\n\n";

bool is_bool(std::string_view s) { return s == "TRUE" || s == "FALSE"; }

bool is_cookie_line(std::string_view line) {
  if (line.starts_with("#HttpOnly_")) line.remove_prefix(10);
  for (unsigned char c : line)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  std::vector<std::string_view> f;
  std::size_t start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    f.push_back(
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (f.size() != 7) return false;
  if (f[0].empty() || !is_bool(f[1]) || !f[2].starts_with('/') || !is_bool(f[3])) return false;
  if (f[4].empty() || f[4].size() > 20) return false;
  for (char c : f[4])
    if (c < '0' || c > '9') return false;
  return !f[5].empty();
}

}  // namespace

Lines read(std::string_view content) {
  Lines out;
  std::size_t start = 0;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || (line.starts_with('#') && !line.starts_with("#HttpOnly_"))) continue;
    if (is_cookie_line(line)) {
      out.lines.emplace_back(line);
    } else {
      ++out.skipped;
    }
  }
  return out;
}

std::expected<Lines, std::string> load(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Lines{};
    return std::unexpected("could not read it: " + std::string(std::strerror(errno)));
  }
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected("could not read it: " + why);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > kMaxFile) {
      ::close(fd);
      return std::unexpected(std::string("it is larger than 1 MiB"));
    }
  }
  ::close(fd);
  return read(content);
}

std::expected<void, std::string> save(const std::filesystem::path& file, std::string_view lines) {
  const std::string tmp = file.string() + ".tmp";
  // libcurl writes some cookies as they came (an empty or relative path, a control
  // byte); such a line would be skipped on reading, so it is never written.
  std::string content(kHeader);
  for (const auto& line : read(lines).lines) {
    content += line;
    content += '\n';
  }
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(tmp + ": " + std::strerror(errno));
  auto fail = [&](const char* what) {
    std::string why = std::string(what) + " " + tmp + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(why);
  };
  // A leftover temporary file may carry a looser mode.
  if (::fchmod(fd, 0600) != 0) return fail("chmod");
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("close " + tmp + ": " + std::strerror(errno));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    std::string why = "rename " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(why);
  }
  return {};
}

}  // namespace cookie_file

std::expected<std::filesystem::path, std::string> default_cookie_file(std::string_view app_id) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The base directory spec ignores relative values.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
      return std::unexpected(std::string("no home folder for the cookie file"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  const auto dir = base / std::string(app_id);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("could not create " + dir.string() + ": " + std::strerror(errno));
  return dir / ".cookies";
}

}  // namespace zelvo::relay
