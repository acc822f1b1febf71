/*
 * Creates one frameless Win32 window, carries out the calls made on it and reports its changes to
 * the callbacks in its spec. create() makes the object first and passes its pointer to
 * CreateWindowExW, then sizes the window and fills it. proc() gets that pointer back from the
 * window's user data and hands messages to handle(). Closing runs through messages: close() posts
 * WM_CLOSE, which destroys the window, and WM_DESTROY drops the content and calls on_closed. Once
 * WM_CLOSE is handled hwnd_ is empty, and methods that test it return false.
 */
#include "windows/window.hpp"

#include <utility>

namespace zelvo::win32 {
namespace {

constexpr wchar_t kClass[] = L"ZelvoMainWindow";
constexpr int kIconId = 32512;  // the executable's icon group

// GetDpiForWindow gives 0 for an invalid window; the system's DPI then stands in, as it does while
// hwnd_ is empty.
UINT window_dpi(HWND hwnd) {
  const UINT dpi = hwnd ? ::GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : ::GetDpiForSystem();
}

}  // namespace

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(
    platform::WindowSpec spec, const ContentFactory& content) {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  auto w = std::unique_ptr<MainWindow>(new MainWindow(std::move(spec)));
  const auto rgb = w->spec_.background_rgb;
  // COLORREF keeps red in its low byte, the reverse of background_rgb: 0x112233 becomes 0x332211.
  w->background_ = ::CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DROPSHADOW;
  wc.lpfnWndProc = &MainWindow::proc;
  wc.hInstance = inst;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = ::LoadIconW(inst, MAKEINTRESOURCEW(kIconId));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);

  auto title = widen(w->spec_.title);
  // No system frame or title bar; minimisable from the taskbar, never maximised or
  // resized by the system.
  HWND hwnd = ::CreateWindowExW(WS_EX_APPWINDOW, kClass, title ? title->c_str() : L"",
                                WS_POPUP | WS_MINIMIZEBOX | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                CW_USEDEFAULT, 0, 0, nullptr, nullptr, inst, w.get());
  if (!hwnd) return std::unexpected("cannot create the window: " + error_text(::GetLastError()));
  w->hwnd_ = WindowHandle(hwnd);

  // Centred on the work area of the monitor it was made on, at its logical size.
  const int width = w->scale(w->spec_.size.width), height = w->scale(w->spec_.size.height);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  // A monitor's origin need not be zero, so wa.left and wa.top are added in. For a work area of
  // 1920 × 1040 at the origin and a window of 960 × 620, the corner lands at 480, 210.
  const RECT& wa = mi.rcWork;
  ::SetWindowPos(hwnd, nullptr, wa.left + (wa.right - wa.left - width) / 2,
                 wa.top + (wa.bottom - wa.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);

  if (content) {
    auto c = content(hwnd);
    // Returning destroys w, whose destructor detaches the window first, so on_closed is not called
    // for a window that never came up.
    if (!c) return std::unexpected(c.error());
    w->content_ = std::move(*c);
  }
  return w;
}

MainWindow::~MainWindow() {
  content_.reset();
  // DestroyWindow sends its messages before it returns. With the pointer cleared, proc() gives
  // them to DefWindowProcW, and WM_DESTROY cannot call on_closed from an object being destroyed.
  if (hwnd_.get()) ::SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, 0);
  hwnd_.reset();
  if (background_) ::DeleteObject(background_);
}

int MainWindow::scale(int logical) const {
  // 96 DPI is a scale of 100 %: 960 logical pixels at 144 DPI make 1440.
  return ::MulDiv(logical, static_cast<int>(window_dpi(hwnd_.get())), 96);
}

bool MainWindow::is_visible() { return hwnd_.get() && ::IsWindowVisible(hwnd_.get()); }
bool MainWindow::is_minimized() { return hwnd_.get() && ::IsIconic(hwnd_.get()); }
bool MainWindow::is_focused() {
  return hwnd_.get() && ::GetForegroundWindow() == hwnd_.get();
}

bool MainWindow::hide() {
  if (!hwnd_.get()) return false;
  ::ShowWindow(hwnd_.get(), SW_HIDE);
  return true;
}

bool MainWindow::show() {
  if (!hwnd_.get()) return false;
  ::ShowWindow(hwnd_.get(), spec_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
  return true;
}

bool MainWindow::minimize() {
  if (!hwnd_.get()) return false;
  ::ShowWindow(hwnd_.get(), SW_MINIMIZE);
  return true;
}

bool MainWindow::unminimize() {
  if (!hwnd_.get()) return false;
  // SW_RESTORE would also show and activate a window that is hidden but not minimised, hence the
  // test.
  if (::IsIconic(hwnd_.get())) ::ShowWindow(hwnd_.get(), SW_RESTORE);
  return true;
}

bool MainWindow::set_min_size(platform::Size s) {
  // Kept in logical pixels and scaled at each WM_GETMINMAXINFO, so the limit follows the monitor.
  // A zero width or height means no limit.
  min_ = s;
  return hwnd_.get() != nullptr;
}

bool MainWindow::set_max_size(platform::Size s) {
  max_ = s;
  return hwnd_.get() != nullptr;
}

bool MainWindow::set_size(platform::Size s) {
  if (!hwnd_.get()) return false;
  return ::SetWindowPos(hwnd_.get(), nullptr, 0, 0, scale(s.width), scale(s.height),
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool MainWindow::focus() {
  if (!hwnd_.get()) return false;
  // The foreground is ours when the user acted on us, or when the launch that asked
  // for it allowed it (AllowSetForegroundWindow by the second launch).
  const bool front = ::SetForegroundWindow(hwnd_.get());
  ::BringWindowToTop(hwnd_.get());
  if (content_)
    content_->focus();
  else
    ::SetFocus(hwnd_.get());
  return front;
}

bool MainWindow::close() {
  if (!hwnd_.get() || closed_) return false;
  ::PostMessageW(hwnd_.get(), WM_CLOSE, 0, 0);
  return true;
}

bool MainWindow::start_dragging() {
  // Without the button down the move loop would start with no release to end it. SendMessageW
  // returns only when the drag is over.
  if (!hwnd_.get() || !(::GetKeyState(VK_LBUTTON) & 0x8000)) return false;
  // The system's own move loop, as if the press were on a title bar: the window
  // follows the pointer until the button is released.
  ::ReleaseCapture();
  ::SendMessageW(hwnd_.get(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return true;
}

// Neither resizable nor maximisable: the size stays.
bool MainWindow::toggle_maximize() { return hwnd_.get() != nullptr; }

LRESULT CALLBACK MainWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(hwnd, msg, wp, lp);
}

void MainWindow::rest() {
  if (content_) content_->rest();
}

void MainWindow::wake() {
  if (content_) content_->wake();
}

void MainWindow::tell_shown(bool shown) {
  // One change can arrive as both WM_SHOWWINDOW and WM_SIZE; the exchange lets only the first
  // through. It runs before the closed_ test, so shown_ stays current even when nobody is told.
  if (shown == std::exchange(shown_, shown) || closed_) return;
  if (spec_.on_shown) spec_.on_shown(shown);
}

LRESULT MainWindow::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      // Minimising and restoring show up here. The visibility test keeps the sizing of a still
      // hidden window, as in create(), from counting as shown.
      tell_shown(wp != SIZE_MINIMIZED && ::IsWindowVisible(hwnd));
      break;
    case WM_SHOWWINDOW:
      // This message comes before the visibility changes, so wp is read and not IsWindowVisible.
      tell_shown(wp != FALSE && !::IsIconic(hwnd));
      break;
    case WM_GETMINMAXINFO: {
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
      if (min_.width && min_.height) mmi->ptMinTrackSize = {scale(min_.width), scale(min_.height)};
      if (max_.width && max_.height) {
        mmi->ptMaxTrackSize = {scale(max_.width), scale(max_.height)};
        mmi->ptMaxSize = mmi->ptMaxTrackSize;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // Another monitor: the same logical size at its scale, where the system suggests.
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT rc;
      ::GetClientRect(hwnd, &rc);
      ::FillRect(reinterpret_cast<HDC>(wp), &rc, background_);
      return 1;
    }
    case WM_CLOSE:
      // Ownership is given up first, or hwnd_ would later destroy the same handle again.
      // DestroyWindow then runs the WM_DESTROY case below before it returns.
      hwnd_.release();
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (!closed_) {
        closed_ = true;
        content_.reset();
        if (spec_.on_closed) spec_.on_closed();
      }
      return 0;
    default: break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace zelvo::win32
