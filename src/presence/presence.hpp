// Window presence: the guarded show-or-hide toggle, the way the main window is
// shown (always at its fixed size), the system-wide F3 hotkey and the hand-over
// of a second launch to the running instance. Platform-free: the hotkey and the
// instance channel are interfaces implemented in src/linux.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace zelvo::presence {

// Makes toggles that reach the host less than 250 ms apart act once, whatever
// their sources (bridge command, hotkey, second launch). Thread-safe; the lock is
// held only while the time stamp is read and written.
class ToggleGuard {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;
  static constexpr std::chrono::milliseconds interval{250};

  explicit ToggleGuard(Now now = &std::chrono::steady_clock::now) : now_(std::move(now)) {}

  // True when this toggle may act, and then remembers its time. An ignored toggle
  // leaves the remembered time alone.
  bool accept();

 private:
  Now now_;
  std::mutex mutex_;
  std::optional<TimePoint> last_;
};

// Sets minimum, maximum and current size (the window's fixed size), then shows and
// focuses. Every step runs whether or not the one before worked. Does nothing without
// a window.
void settle_main_window(platform::Window* window, platform::Size size);
// Un-minimises, then settles.
void reveal_main_window(platform::Window* window, platform::Size size);
// Hides the window the user is looking at (visible, not minimised, focused);
// reveals it in every other case. Ignored when the guard refuses it.
void toggle_main_window(ToggleGuard& guard, platform::Window* window, platform::Size size);

// ---- The system-wide hotkey ----

enum class Key : std::uint32_t { F3 };

enum Modifier : std::uint32_t {
  shift = 1u << 0,
  control = 1u << 1,
  alt = 1u << 2,
  super = 1u << 3,
};

struct Shortcut {
  Key key = Key::F3;
  std::uint32_t modifiers = 0;  // Modifier bits
  // The identity the shortcut table keys on, derived from key and modifiers.
  std::uint32_t id() const { return (modifiers << 16) | static_cast<std::uint32_t>(key); }
  bool operator==(const Shortcut&) const = default;
};

// F3 with no modifiers.
inline constexpr Shortcut f3_shortcut{Key::F3, 0};

enum class KeyState { pressed, released };

// Called on the main thread for every event of a registered shortcut. A key held
// down gives one `pressed`, then one `released`: no automatic repeats.
using HotkeyHandler = std::function<void(const Shortcut&, KeyState)>;

// What a facility whose system answers later (a desktop portal) is told and tells
// besides key events, on the main thread: the application identifier it asks in the
// name of; the key the system bound, in its own words (it may differ from the one
// asked for), or why none is bound, after the registration and whenever the system
// changes the binding; and the desktop's activation token that comes with a press,
// which lets the window take the foreground.
struct ShortcutContext {
  std::string app_id;
  std::function<void(const Shortcut&, const std::expected<std::string, std::string>&)> bound;
  std::function<void(std::string token)> activation_token;
};

// The global-shortcut facility: grabs shortcuts system-wide and keeps the table of
// those it holds. Main thread only.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails with a description when the system refuses (another program holds the
  // key, or the desktop has no system-wide grabs).
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& s) = 0;
  virtual bool is_registered(const Shortcut& s) const = 0;
};

// ---- Single instance and the hand-over of a second launch ----

// What a second launch hands to the running instance.
struct Launch {
  std::vector<std::string> args;  // complete argument list, program path first
  std::string cwd;
  // The desktop's activation token of the launch (XDG_ACTIVATION_TOKEN or
  // DESKTOP_STARTUP_ID), empty when it had none; lets the running window take the
  // foreground.
  std::string activation_token;
  bool operator==(const Launch&) const = default;
};

// Largest hand-over message accepted; bigger ones are dropped unread.
inline constexpr std::size_t max_launch_message = 1u << 20;

// The hand-over message: "ZLV1", argument count, each argument, working directory
// and activation token, every count and length a 32-bit big-endian number.
std::string encode_launch(const Launch& launch);
// Fails with a description on anything that is not exactly one well-formed message.
std::expected<Launch, std::string> decode_launch(std::string_view bytes);

// True when an argument is exactly "--toggle" (case-sensitive, whole argument).
bool wants_toggle(const std::vector<std::string>& args);

using LaunchHandler = std::function<void(const Launch&)>;

enum class HandOver {
  delivered,    // the running instance took the message
  no_answer,    // nobody answered within the tries: nothing was sent
  undelivered,  // an instance answered but did not confirm in time
};

// The single-instance guard: a system lock named after the application identifier,
// and a channel beside it on which the running instance hears second launches.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
  // True when this process now holds the lock and listens; the handler then runs on
  // the main loop for every second launch. False when another process holds it.
  virtual std::expected<bool, std::string> claim(LaunchHandler on_launch) = 0;
  // Sends this launch to the running instance (up to 40 tries 25 ms apart, at most
  // 10 s for delivery).
  virtual HandOver hand_over(const Launch& launch) = 0;
  // Gives up the claim, so a process started next (a restart, an update) becomes the
  // running instance; claim() takes it again.
  virtual void release() = 0;
};

// The instance channel as the host holds it, with the main-thread rule held by the
// type: claim() (which hooks the channel into the main loop) ends the program in debug
// builds when called elsewhere and fails in release builds; release() made elsewhere
// posts itself to the main thread; hand_over() blocks and may run on any thread.
class MainThreadChannel final : public InstanceChannel {
 public:
  // `main` outlives the channel.
  MainThreadChannel(std::unique_ptr<InstanceChannel> channel, platform::MainThread& main)
      : channel_(std::move(channel)), main_(main) {}
  std::expected<bool, std::string> claim(LaunchHandler on_launch) override {
    if (!main_.check("InstanceChannel::claim"))
      return std::unexpected(std::string("the single instance is claimed on the main thread only"));
    return channel_->claim(std::move(on_launch));
  }
  HandOver hand_over(const Launch& launch) override { return channel_->hand_over(launch); }
  void release() override {
    main_.run_or_post([weak = std::weak_ptr<InstanceChannel>(channel_)] {
      if (auto c = weak.lock()) c->release();
    });
  }

 private:
  std::shared_ptr<InstanceChannel> channel_;
  platform::MainThread& main_;
};

// Claims the single instance for this launch, or hands the launch over. True when
// this process is a second launch and must exit with status 0.
std::expected<bool, std::string> guard_single_instance(InstanceChannel& channel, const Launch& self,
                                                       LaunchHandler on_launch);

// ---- Letting the page rest while nobody looks ----

// A window hidden (or minimised) for `delay` asks the platform to let its page rest,
// so the page's process gives its memory back while a game runs beside it; showing
// the window again wakes the page. Shown again before the delay, nothing happens.
// Main thread only: the timer runs on the main loop.
class PageRest {
 public:
  using WindowLookup = std::function<platform::Window*()>;
  using Schedule = std::function<std::unique_ptr<platform::Timer>(std::chrono::milliseconds,
                                                                  std::function<void()>)>;
  static constexpr std::chrono::milliseconds default_delay{60'000};

  PageRest(Schedule schedule, WindowLookup window, std::chrono::milliseconds delay = default_delay)
      : schedule_(std::move(schedule)), window_(std::move(window)), delay_(delay) {}

  // The window's shown state, as the platform reports it (repeats are harmless).
  void on_shown(bool shown);
  bool resting() const { return resting_; }
  // True while the timer runs.
  bool waiting() const { return pending_ != nullptr; }

 private:
  void fire();

  Schedule schedule_;
  WindowLookup window_;
  std::chrono::milliseconds delay_;
  std::unique_ptr<platform::Timer> pending_;
  bool hidden_ = false;
  bool resting_ = false;
};

// The delay a test build may set in place of the minute: a whole number of
// milliseconds; the reason when `text` is not one.
std::expected<std::chrono::milliseconds, std::string> parse_rest_delay(std::string_view text);

// ---- The presence state of a run ----

// Owns the toggle guard and the global-shortcut facility, and routes the three
// sources of toggles to the window, which it always shows at `size`. The window is
// looked up on every use, since it appears after the single-instance guard is in place.
class Presence {
 public:
  using WindowLookup = std::function<platform::Window*()>;

  Presence(WindowLookup window, platform::Size size,
           ToggleGuard::Now now = &std::chrono::steady_clock::now)
      : window_(std::move(window)), size_(size), guard_(std::move(now)) {}

  void toggle() { toggle_main_window(guard_, window_(), size_); }
  void reveal() { reveal_main_window(window_(), size_); }
  void settle() { settle_main_window(window_(), size_); }

  // The hotkey handler: a press of F3 toggles; a release or another shortcut does
  // nothing.
  void on_hotkey(const Shortcut& s, KeyState state);
  // The second-launch handler: "--toggle" toggles, any other launch reveals.
  void on_second_launch(const Launch& launch);

  void set_shortcuts(std::unique_ptr<GlobalShortcuts> shortcuts) {
    shortcuts_ = std::move(shortcuts);
  }
  GlobalShortcuts* shortcuts() { return shortcuts_.get(); }
  // Registers F3 with the facility; the description of the refusal otherwise.
  std::expected<void, std::string> register_f3();
  // True only while F3 is held system-wide by this host.
  bool f3_everywhere() const { return shortcuts_ && shortcuts_->is_registered(f3_shortcut); }

 private:
  WindowLookup window_;
  platform::Size size_;
  ToggleGuard guard_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
};

}  // namespace zelvo::presence
