// RFC 3339 times: whatever the check accepts has the shape of one, read again here
// independently (date, "T" or space, time, optional fraction, "Z" or an offset).
#include <cctype>

#include "fuzz.hpp"
#include "updater/updater.hpp"

namespace {

// False when the range runs past the end, so callers may probe any position of a short text.
bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Checks nothing itself: the range must have passed digits() first. "07" gives 0, then 0 * 10 + 7
// = 7.
int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool shaped(std::string_view s) {
  // Twenty is 19 characters of date and time plus at least a "Z"; testing it before s[4] keeps the
  // fixed indexes below in range.
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2))
    return false;
  const int month = number(s, 5, 2), day = number(s, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Second 60 is let through for leap seconds.
  if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  // An offset is exactly six characters: with "+05:30" at i = 19 the size must be 25, tested
  // before s[i + 3] is read.
  return i + 6 == s.size() && digits(s, i + 1, 2) && s[i + 3] == ':' && digits(s, i + 4, 2) &&
         number(s, i + 1, 2) <= 23 && number(s, i + 4, 2) <= 59;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = zelvo::fuzz::text(data, size);
  auto checked = zelvo::updater::check_rfc3339(in);
  // One-way: a shaped text may still be refused, but only with a reason.
  if (checked)
    ZELVO_FUZZ_CHECK(shaped(in));
  else
    ZELVO_FUZZ_CHECK(!checked.error().empty());
  return 0;
}
