// The native stand-in that takes the page's place while no page runs: a header to
// drag the window by with the close button at its right end (where the page's title
// bar has it), the brand, one line and "Try again". Reloads back off (fallback timer)
// so a page that keeps failing never spins, and never stops trying.
#include <algorithm>

#include "windows/webview/webview_impl.hpp"

namespace zelvo::windows::webview {
namespace {

constexpr wchar_t kClass[] = L"ZelvoWebViewStandIn";
constexpr UINT_PTR kReloadTimer = 1;
constexpr int kRetryId = 101;
constexpr int kCloseId = 102;
constexpr COLORREF kBackground = RGB(0x08, 0x08, 0x0B);
constexpr COLORREF kBrand = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kLine = RGB(0x9A, 0x9A, 0xAB);
constexpr COLORREF kAccent = RGB(0x77, 0x65, 0xFF);

const wchar_t* tr(const wchar_t* fr, const wchar_t* en) { return french_ui() ? fr : en; }

// Scales a length given for 96 dpi to the vertical dpi of the window's device context, rounding to
// the nearest pixel: 40 becomes 60 at 144 dpi. Without a device context the length stays as it is.
int px(HWND hwnd, int logical) {
  HDC dc = GetDC(hwnd);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(hwnd, dc);
  return MulDiv(logical, dpi > 0 ? dpi : 96, 96);
}

HFONT font(HWND hwnd, int size, int weight) {
  // The negative height asks for that character height, without the internal leading a positive
  // cell height would include. The caller owns the font and must delete it.
  return CreateFontW(-px(hwnd, size), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                     L"Segoe UI");
}

void layout(HWND hwnd, WebView::Impl& impl) {
  RECT r{};
  GetClientRect(hwnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int bw = px(hwnd, 140), bh = px(hwnd, 36);
  // At 96 dpi in an 800 by 600 client area, the retry button lands at (330, 330) and the close
  // button at (760, 0). The close button's 40 matches the header height tested in WM_LBUTTONDOWN,
  // so change both together.
  MoveWindow(impl.retry, (w - bw) / 2, h / 2 + px(hwnd, 30), bw, bh, TRUE);
  MoveWindow(impl.close_button, w - px(hwnd, 40), 0, px(hwnd, 40), px(hwnd, 40), TRUE);
}

void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r{};
  GetClientRect(hwnd, &r);
  // WM_ERASEBKGND erases nothing, so this fill has to come before the text.
  HBRUSH bg = CreateSolidBrush(kBackground);
  FillRect(dc, &r, bg);
  DeleteObject(bg);
  SetBkMode(dc, TRANSPARENT);
  const int mid = (r.bottom - r.top) / 2;

  HFONT brand = font(hwnd, 28, FW_EXTRABOLD);
  HGDIOBJ old = SelectObject(dc, brand);
  SetTextColor(dc, kBrand);
  RECT b{r.left, mid - px(hwnd, 60), r.right, mid - px(hwnd, 20)};
  DrawTextW(dc, L"Zelvo", -1, &b, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  HFONT line = font(hwnd, 15, FW_NORMAL);
  SelectObject(dc, line);
  SetTextColor(dc, kLine);
  RECT l{r.left + px(hwnd, 24), mid - px(hwnd, 14), r.right - px(hwnd, 24), mid + px(hwnd, 20)};
  DrawTextW(dc,
            tr(L"L\u2019affichage s\u2019est arr\u00eat\u00e9\u00a0; Zelvo le relance.",
               L"The view stopped; Zelvo is starting it again."),
            -1, &l, DT_CENTER | DT_WORDBREAK);
  // `old` is the font the device context came with, kept from the first SelectObject. It goes back
  // in before the deletes because a GDI font must not be deleted while selected.
  SelectObject(dc, old);
  DeleteObject(brand);
  DeleteObject(line);
  EndPaint(hwnd, &ps);
}

void draw_button(const DRAWITEMSTRUCT& d) {
  const bool retry = d.CtlID == kRetryId;
  HBRUSH fill = CreateSolidBrush(retry ? kAccent : kBackground);
  FillRect(d.hDC, &d.rcItem, fill);
  DeleteObject(fill);
  SetBkMode(d.hDC, TRANSPARENT);
  SetTextColor(d.hDC, retry ? kBrand : kLine);
  HFONT f = font(d.hwndItem, retry ? 15 : 18, retry ? FW_BOLD : FW_NORMAL);
  HGDIOBJ old = SelectObject(d.hDC, f);
  wchar_t text[64];
  GetWindowTextW(d.hwndItem, text, 64);
  RECT r = d.rcItem;
  DrawTextW(d.hDC, text, -1, &r, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  if (retry && (d.itemState & ODS_FOCUS)) {
    RECT f2 = d.rcItem;
    InflateRect(&f2, -3, -3);
    DrawFocusRect(d.hDC, &f2);
  }
  SelectObject(d.hDC, old);
  DeleteObject(f);
}

LRESULT CALLBACK stand_in(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_NCCREATE stores the pointer handed to CreateWindowExW, and null again once
  // destroy_fallback clears it, so the cases that use it test it first.
  auto* impl = reinterpret_cast<WebView::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_SIZE:
      if (impl) layout(hwnd, *impl);
      return 0;
    case WM_DRAWITEM:
      draw_button(*reinterpret_cast<DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_LBUTTONDOWN:
      // The header moves the window, as the page's title bar does.
      if (static_cast<short>(HIWORD(lp)) < px(hwnd, 40)) {
        // Ends any mouse capture, then tells the top-level window its caption was pressed, which
        // starts the system's own move loop.
        ReleaseCapture();
        SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_NCLBUTTONDOWN, HTCAPTION, 0);
      }
      return 0;
    case WM_COMMAND:
      if (!impl) break;
      if (LOWORD(wp) == kRetryId) {
        // Stops the pending automatic reload, so a click is not followed by a second one when the
        // timer runs out.
        KillTimer(hwnd, kReloadTimer);
        impl->reload();
      } else if (LOWORD(wp) == kCloseId && impl->options.on_close) {
        impl->options.on_close();
      }
      return 0;
    case WM_TIMER:
      if (wp == kReloadTimer && impl) {
        // SetTimer repeats until it is killed; stopping it here keeps one wait to one reload.
        KillTimer(hwnd, kReloadTimer);
        impl->reload();
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void build_fallback(WebView::Impl& impl) {
  // The class is registered once per process, on the first call. A failure is remembered too:
  // later calls see the zero atom and return with no window made.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = stand_in;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc);
  }();
  if (!atom) return;
  RECT r{};
  GetClientRect(impl.parent, &r);
  impl.fallback =
      CreateWindowExW(0, kClass, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, r.right - r.left,
                      r.bottom - r.top, impl.parent, nullptr, GetModuleHandleW(nullptr), &impl);
  if (!impl.fallback) return;
  impl.retry = CreateWindowExW(0, L"BUTTON", tr(L"R\u00e9essayer", L"Try again"),
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 10, 10,
                               impl.fallback, reinterpret_cast<HMENU>(kRetryId),
                               GetModuleHandleW(nullptr), nullptr);
  impl.close_button = CreateWindowExW(
      0, L"BUTTON", L"\u2715", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, 10, 10, impl.fallback,
      reinterpret_cast<HMENU>(kCloseId), GetModuleHandleW(nullptr), nullptr);
  // The buttons were created at 10 by 10 in the corner, so they get their real places here rather
  // than at the next WM_SIZE.
  layout(impl.fallback, impl);
}

void show_fallback(WebView::Impl& impl, UINT delay_ms) {
  if (!impl.fallback) {
    // Without a stand-in the reload still comes, straight away.
    impl.reload();
    return;
  }
  impl.standing_in = true;
  // Setting a timer with the same id replaces the one running, so a repeated call restarts the
  // wait with the new delay.
  SetTimer(impl.fallback, kReloadTimer, delay_ms, nullptr);
  SetWindowPos(impl.fallback, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  impl.fit();
  // Takes the keyboard focus only when the parent is already the foreground window, so someone
  // typing in another program is not interrupted.
  if (GetForegroundWindow() == impl.parent) SetFocus(impl.retry);
}

void hide_fallback(WebView::Impl& impl) {
  if (!impl.fallback) return;
  impl.standing_in = false;
  KillTimer(impl.fallback, kReloadTimer);
  ShowWindow(impl.fallback, SW_HIDE);
}

void destroy_fallback(WebView::Impl& impl) {
  if (!impl.fallback) return;
  KillTimer(impl.fallback, kReloadTimer);
  // Clearing the pointer first means messages sent during DestroyWindow find no Impl to use. The
  // two buttons are children and go with the window, so the three pointers are nulled together.
  SetWindowLongPtrW(impl.fallback, GWLP_USERDATA, 0);
  DestroyWindow(impl.fallback);
  impl.fallback = impl.retry = impl.close_button = nullptr;
}

bool fallback_shown(const WebView::Impl& impl) { return impl.standing_in; }

}  // namespace zelvo::windows::webview
