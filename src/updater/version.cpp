/*
 * Parses version strings into Version values, prints and orders them, and separately checks RFC
 * 3339 timestamps. Parsing peels the text from the right: build metadata, then pre-release
 * identifiers, then the three numbers, and the first problem found is returned as a message.
 * Ordering depends on a rule that parsing enforces, that numeric identifiers have no leading
 * zeros. The timestamp check shares only the digit test with the rest and reports validity without
 * returning the parsed time.
 */
#include <algorithm>
#include <charconv>

#include "updater/updater.hpp"

namespace zelvo::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return std::unexpected(std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  // With non-digits already refused, overflow is the one way left for from_chars to fail, which is
  // why the message can be so specific: 18446744073709551616 ends up here.
  if (ec != std::errc() || end != part.data() + part.size())
    return std::unexpected(std::string(what) + " is too large");
  return n;
}

// Keeps empty pieces, so "1..2" gives three and an empty string gives one; callers rely on this to
// refuse stray separators. The pieces are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // Build metadata has to come off before the search for '-', because it may contain hyphens:
  // "1.0.0+a-b" has build "a-b" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char))
        return std::unexpected(std::string("bad build metadata"));
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to identifiers, so "1.0.0-rc-1.2" yields
  // "rc-1" and "2".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char))
        return std::unexpected(std::string("bad pre-release identifier"));
      // Applies to purely numeric identifiers, so "01" is refused while "0" and "0a" pass. Build
      // identifiers are exempt and may be "007".
      if (all_digits(id) && id.size() > 1 && id[0] == '0')
        return std::unexpected(std::string("pre-release identifier has a leading zero"));
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return std::unexpected(std::string("expected MAJOR.MINOR.PATCH"));
  auto major = number(core[0], "major version");
  if (!major) return std::unexpected(major.error());
  auto minor = number(core[1], "minor version");
  if (!minor) return std::unexpected(minor.error());
  auto patch = number(core[2], "patch version");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Rebuilds exactly the text that parse accepted, since leading zeros were refused and identifiers
// are kept verbatim.
std::string Version::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

// Build metadata takes no part, so 1.0.0+a and 1.0.0+b order as equal.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its pre-releases.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool nx = all_digits(x), ny = all_digits(y);
    // Comparing lengths first puts "9" below "10" without converting, so identifiers too long for
    // an integer still order correctly.
    if (nx && ny) {
      // Equal-length digit strings without leading zeros compare as text.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (nx != ny) {
      // A numeric identifier ranks below one containing a letter or hyphen: 1.0.0-1 comes before
      // 1.0.0-alpha.
      return nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers matched, so the longer list wins: rc is below rc.1.
  return a.pre.size() <=> b.pre.size();
}

std::expected<void, std::string> check_rfc3339(std::string_view s) {
  // Reads n digits at a fixed position, or gives nullopt if they run past the end, so it can be
  // called before the length is known.
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!is_digit(s[i])) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  // The length test must stay ahead of the indexing, which short-circuiting then skips for short
  // input.
  if (!year || !month || !day || s.size() < 10 || s[4] != '-' || s[7] != '-')
    return fail("expected a date as YYYY-MM-DD");
  if (*month < 1 || *month > 12) return fail("the month is out of range");
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // The table holds 29 for February and is overridden in common years: 1900 gets 28 days, 2000
  // gets 29.
  const int days = *month == 2 && !leap ? 28 : kDays[*month - 1];
  if (*day < 1 || *day > days) return fail("the day is out of range");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
    return fail("expected a time after the date, separated by T");
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!hour || !minute || !second || s.size() < 19 || s[13] != ':' || s[16] != ':')
    return fail("expected a time as HH:MM:SS");
  if (*hour > 23) return fail("the hour is out of range");
  if (*minute > 59) return fail("the minute is out of range");
  // 60 is allowed for a leap second, at any hour and minute.
  if (*second > 60) return fail("the second is out of range");
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && is_digit(s[at])) ++at;
    if (at == start) return fail("expected digits after the decimal point");
  }
  if (at >= s.size()) return fail("the UTC offset is missing");
  if (s[at] == 'Z' || s[at] == 'z') {
    if (at + 1 != s.size()) return fail("unexpected text after the UTC offset");
    return {};
  }
  if (s[at] != '+' && s[at] != '-') return fail("the UTC offset is missing");
  auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
  if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':')
    return fail("expected an offset as +HH:MM");
  if (*oh > 23 || *om > 59) return fail("the UTC offset is out of range");
  // The offset takes six characters, as in +02:00, and must end the text.
  if (at + 6 != s.size()) return fail("unexpected text after the UTC offset");
  return {};
}

}  // namespace zelvo::updater
