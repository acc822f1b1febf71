/*
 * Turns hotkey presses and second launches into actions on the main window, moves launches between
 * processes as bytes, and rests a hidden page after a delay. A toggle passes the guard before the
 * window's state is read, then either hides the window or reveals it, whereas a plain reveal skips
 * the guard. A starting process first tries to claim the instance; if another holds it, its launch
 * is handed over, and the handler given to the holder decides between toggle and reveal. Decoding
 * mirrors encoding field by field, so both must change together.
 */
#include "presence/presence.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zelvo::presence {

bool ToggleGuard::accept() {
  // The clock is read before the lock is taken, so two threads can arrive out of order. The older
  // reading then gives a negative difference, which is below the interval and is refused.
  const TimePoint now = now_();
  std::lock_guard lock(mutex_);
  // With an accepted toggle at 1000 ms, one at 1249 ms is refused and one at 1250 ms acts. The
  // first call has no stored time and passes.
  if (last_ && now - *last_ < interval) return false;
  last_ = now;
  return true;
}

void settle_main_window(platform::Window* window, platform::Size size) {
  if (!window) return;
  // Results ignored on purpose: each step is worth trying whatever the last did.
  window->set_min_size(size);
  window->set_max_size(size);
  window->set_size(size);
  window->show();
  window->focus();
}

void reveal_main_window(platform::Window* window, platform::Size size) {
  if (!window) return;
  window->unminimize();
  settle_main_window(window, size);
}

void toggle_main_window(ToggleGuard& guard, platform::Window* window, platform::Size size) {
  // The guard is asked before the window is checked, so an accepted toggle uses up the interval
  // even when there is no window yet.
  if (!guard.accept()) return;
  if (!window) return;
  // Ask only what the decision needs, in this order.
  const bool looked_at = window->is_visible() && !window->is_minimized() && window->is_focused();
  if (looked_at)
    window->hide();
  else
    reveal_main_window(window, size);
}

void Presence::on_hotkey(const Shortcut& s, KeyState state) {
  if (s == f3_shortcut && state == KeyState::pressed) toggle();
}

void Presence::on_second_launch(const Launch& launch) {
  // The token must be set before toggling or revealing, because those calls do the focusing it is
  // meant for.
  if (auto* w = window_(); w && !launch.activation_token.empty())
    w->set_activation_token(launch.activation_token);
  if (wants_toggle(launch.args))
    toggle();
  else
    reveal();
}

std::expected<void, std::string> Presence::register_f3() {
  if (!shortcuts_) return std::unexpected("no global-shortcut facility");
  return shortcuts_->register_shortcut(f3_shortcut);
}

bool wants_toggle(const std::vector<std::string>& args) {
  return std::ranges::find(args, std::string_view("--toggle")) != args.end();
}

// ---- hand-over message ----

namespace {

constexpr std::string_view magic = "ZLV1";

void put_u32(std::string& out, std::uint32_t v) {
  // Highest byte first: 258 is written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

struct Reader {
  std::string_view rest;

  std::expected<std::uint32_t, std::string> u32(std::string_view what) {
    if (rest.size() < 4) return std::unexpected("truncated " + std::string(what));
    std::uint32_t v = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
    // overwrite the higher bits already gathered.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(rest[i]);
    rest.remove_prefix(4);
    return v;
  }

  std::expected<std::string, std::string> text(std::string_view what) {
    auto n = u32(what);
    if (!n) return std::unexpected(n.error());
    // The length comes from the message, so it is checked before remove_prefix, which is undefined
    // beyond the end of the view.
    if (*n > rest.size()) return std::unexpected("truncated " + std::string(what));
    std::string out(rest.substr(0, *n));
    rest.remove_prefix(*n);
    // Arguments, paths and tokens can never hold a NUL byte.
    if (out.find('\0') != std::string::npos)
      return std::unexpected("NUL byte in " + std::string(what));
    return out;
  }
};

}  // namespace

std::string encode_launch(const Launch& launch) {
  std::string out(magic);
  // One argument "a", directory "/" and an empty token give 4 + 4 + 5 + 5 + 4 = 22 bytes.
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& a : launch.args) put_text(out, a);
  put_text(out, launch.cwd);
  put_text(out, launch.activation_token);
  return out;
}

std::expected<Launch, std::string> decode_launch(std::string_view bytes) {
  if (bytes.size() > max_launch_message) return std::unexpected("message too large");
  if (!bytes.starts_with(magic)) return std::unexpected("not a launch message");
  Reader r{bytes.substr(magic.size())};
  auto count = r.u32("argument count");
  if (!count) return std::unexpected(count.error());
  // Each argument takes at least its 4-byte length; refuse counts the bytes cannot
  // hold before reserving anything.
  if (*count > r.rest.size() / 4) return std::unexpected("argument count exceeds message");
  Launch launch;
  launch.args.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto a = r.text("argument");
    if (!a) return std::unexpected(a.error());
    launch.args.push_back(std::move(*a));
  }
  auto cwd = r.text("working directory");
  if (!cwd) return std::unexpected(cwd.error());
  launch.cwd = std::move(*cwd);
  auto token = r.text("activation token");
  if (!token) return std::unexpected(token.error());
  launch.activation_token = std::move(*token);
  if (!r.rest.empty()) return std::unexpected("trailing bytes after launch message");
  return launch;
}

std::expected<bool, std::string> guard_single_instance(InstanceChannel& channel, const Launch& self,
                                                       LaunchHandler on_launch) {
  auto claimed = channel.claim(std::move(on_launch));
  if (!claimed) return std::unexpected(claimed.error());
  // The meaning flips here: claim() reports true for the holder, while this function returns true
  // for a process that must exit.
  if (*claimed) return false;
  // A second launch ends with status 0 whether or not the message got through.
  channel.hand_over(self);
  return true;
}

void PageRest::on_shown(bool shown) {
  if (!shown) {
    // A repeated hidden report must not restart the delay, or frequent reports could postpone the
    // rest forever.
    if (hidden_) return;
    hidden_ = true;
    if (!resting_) pending_ = schedule_(delay_, [this] { fire(); });
    return;
  }
  hidden_ = false;
  pending_.reset();
  // Hidden and shown again before the timer fires, the page never rested, so wake() is not called.
  if (!std::exchange(resting_, false)) return;
  if (auto* w = window_()) w->wake();
}

void PageRest::fire() {
  // The timer that runs this stays held until the next change; dropping it now, from
  // inside its own call, would be no different for the loop but harder to reason about.
  if (!hidden_ || resting_) return;
  resting_ = true;
  if (auto* w = window_()) w->rest();
}

std::expected<std::chrono::milliseconds, std::string> parse_rest_delay(std::string_view text) {
  constexpr long long most = 24LL * 3600 * 1000;
  long long ms = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, ms);
  // Parsing must consume the whole text: "250ms" stops at the "m" and fails, while "-5" parses but
  // falls below 1. The upper limit is 86400000, one day.
  if (text.empty() || ec != std::errc() || ptr != end || ms < 1 || ms > most)
    return std::unexpected(
        "the page's rest delay must be a whole number of milliseconds from 1 to " +
        std::to_string(most) + ", not \"" + std::string(text) + "\"");
  return std::chrono::milliseconds(ms);
}

}  // namespace zelvo::presence
