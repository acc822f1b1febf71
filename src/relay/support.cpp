#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "files/files.hpp"
#include "handles/handles.hpp"
#include "relay/internal.hpp"
#include "relay/relay.hpp"
#include "text/text.hpp"

namespace zelvo::relay {

namespace text {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace text

namespace answer_head {

std::optional<std::string> status_text(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.starts_with("HTTP/")) return std::nullopt;
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return std::string();
  auto sp2 = line.find(' ', sp + 1);
  if (sp2 == std::string_view::npos) return std::string();
  return text::valid_utf8(line.substr(sp2 + 1));
}

std::vector<Header> headers(CURL* easy) {
  std::vector<Header> out;
  for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h));)
    out.emplace_back(text::valid_utf8(text::lower(h->name ? h->name : "")),
                     text::valid_utf8(text::trim(h->value ? h->value : "")));
  return out;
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
  handles::Fd fd(files::open_for_reading(file));
  if (!fd) {
    if (errno == ENOENT) return Lines{};
    return std::unexpected("could not read it: " + zelvo::text::errno_text());
  }
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("could not read it: " + zelvo::text::errno_text());
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > kMaxFile) return std::unexpected(std::string("it is larger than 1 MiB"));
  }
  fd.reset();
  return read(content);
}

std::expected<void, std::string> save(const std::filesystem::path& file, std::string_view lines) {
  // libcurl writes some cookies as they came (an empty or relative path, a control
  // byte); such a line would be skipped on reading, so it is never written.
  std::string content(kHeader);
  for (const auto& line : read(lines).lines) {
    content += line;
    content += '\n';
  }
  return files::write_atomic(file, content, files::Mode::owner_only);
}

}  // namespace cookie_file

}  // namespace zelvo::relay
