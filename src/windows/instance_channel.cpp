/*
 * Lets one process claim the instance and lets later launches pass their arguments to it. The
 * claim is the existence of a named mutex; the mailbox is a hidden window whose class name both
 * sides derive from the application identifier. A claimant creates the mutex first and the window
 * second, so a sender polls for the window before giving up. The window procedure checks and
 * decodes the message, replies, and then calls the launch handler.
 */
#include "windows/instance_channel.hpp"

#include <utility>

namespace zelvo::win32 {
namespace {

// 40 tries with 39 pauses of 25 ms between them wait about 975 ms for the window.
constexpr int kTries = 40;
constexpr DWORD kTryInterval = 25;     // ms
constexpr UINT kDeliveryLimit = 10000;  // ms

// An identifier that cannot be widened falls back to "zelvo" plus the suffix, such as
// "zelvo.instance".
std::wstring named(std::string_view app_id, std::string_view suffix) {
  auto w = widen(std::string(app_id) + std::string(suffix));
  return w ? *w : L"zelvo" + std::wstring(suffix.begin(), suffix.end());
}

}  // namespace

// Local\: one instance per logon session, as the user sees it.
InstanceChannel::InstanceChannel(std::string app_id)
    : mutex_name_(L"Local\\" + named(app_id, ".instance")),
      class_name_(named(app_id, ".instance")) {}

InstanceChannel::~InstanceChannel() { release(); }

bool InstanceChannel::claimed_elsewhere() const {
  // A claim held by this very object does not count as elsewhere.
  if (mutex_) return false;
  Handle h(::OpenMutexW(SYNCHRONIZE, FALSE, mutex_name_.c_str()));
  return static_cast<bool>(h);
}

std::expected<bool, std::string> InstanceChannel::claim(presence::LaunchHandler on_launch) {
  if (mutex_) return true;
  // The mutex is never waited on, so its initial owner is FALSE. Windows drops the name with its
  // last handle, even after a crash.
  Handle m(::CreateMutexW(nullptr, FALSE, mutex_name_.c_str()));
  if (!m) return std::unexpected("cannot create the instance mutex: " + error_text(::GetLastError()));
  // CreateMutexW succeeds on an existing name too, and only the last error tells the cases apart.
  // The extra handle closes on return.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return false;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &InstanceChannel::proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name_.c_str();
  ::RegisterClassExW(&wc);  // a claim taken again finds the class registered
  // Top level, so FindWindowW sees it; never shown, and kept off the taskbar.
  WindowHandle w(::CreateWindowExW(WS_EX_TOOLWINDOW, class_name_.c_str(), class_name_.c_str(),
                                   WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr));
  if (!w.get())
    return std::unexpected("cannot create the instance window: " + error_text(::GetLastError()));
  ::SetWindowLongPtrW(w.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Members are set only once both exist; an earlier failure closes the local mutex handle and
  // leaves the claim free.
  mutex_ = std::move(m);
  window_ = std::move(w);
  on_launch_ = std::move(on_launch);
  return true;
}

presence::HandOver InstanceChannel::hand_over(const presence::Launch& launch) {
  HWND target = nullptr;
  for (int i = 0; i < kTries && !target; ++i) {
    if (i) ::Sleep(kTryInterval);
    target = ::FindWindowW(class_name_.c_str(), nullptr);
  }
  if (!target) return presence::HandOver::no_answer;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(target, &pid);
  // Granted before sending, because the receiver may act on the launch as soon as it has replied.
  if (pid) ::AllowSetForegroundWindow(pid);

  const std::string bytes = presence::encode_launch(launch);
  COPYDATASTRUCT data{};
  data.dwData = kHandOverTag;
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = const_cast<char*>(bytes.data());
  DWORD_PTR answer = 0;
  const LRESULT sent =
      ::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                            SMTO_ABORTIFHUNG | SMTO_BLOCK, kDeliveryLimit, &answer);
  // `sent` is zero on a timeout or a hung receiver; `answer` is what the window procedure replied.
  return sent && answer == TRUE ? presence::HandOver::delivered : presence::HandOver::undelivered;
}

void InstanceChannel::release() {
  // Detached first, so messages during destruction find no object. The window goes before the
  // mutex, so the next claimant never competes with this window for launches.
  if (window_.get()) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
  mutex_.reset();
  on_launch_ = nullptr;
}

LRESULT CALLBACK InstanceChannel::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_COPYDATA) return ::DefWindowProcW(hwnd, msg, wp, lp);
  auto* self = reinterpret_cast<InstanceChannel*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  // Other programs can send WM_COPYDATA too, so tag, pointer and size are checked before the bytes
  // are read.
  if (!self || !data || data->dwData != kHandOverTag || !data->lpData ||
      data->cbData > presence::max_launch_message)
    return FALSE;
  // Decoded before the reply, since the sender's data is valid only while its message is being
  // processed.
  auto launch = presence::decode_launch(
      std::string_view(static_cast<const char*>(data->lpData), data->cbData));
  if (!launch) return FALSE;
  // The second launch may exit now; the launch is handled after its message is answered.
  ::ReplyMessage(TRUE);
  if (self->on_launch_) self->on_launch_(*launch);
  return TRUE;
}

}  // namespace zelvo::win32
