// A main window for the drag test (drag_test.sh): a strip along its top stands for the
// web view's drag region and starts the window move on a press, as the bridge's
// start_dragging does. Prints "ready X Y" once shown, then "pos X Y" after every move,
// and ends after 20 s or when its window closes.
#include <windows.h>

#include <cstdio>

#include "windows/window.hpp"

namespace {

zelvo::win32::MainWindow* g_window = nullptr;

LRESULT CALLBACK strip_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN && g_window) {
    g_window->start_dragging();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void print_pos(const char* what) {
  RECT r{};
  ::GetWindowRect(g_window->hwnd(), &r);
  std::printf("%s %ld %ld\n", what, r.left, r.top);
  std::fflush(stdout);
}

}  // namespace

int main() {
  zelvo::platform::WindowSpec spec;
  spec.title = "Zelvo";
  spec.size = {960, 620};
  spec.background_rgb = 0x08080B;
  bool closed = false;
  spec.on_closed = [&] { closed = true; };
  auto w = zelvo::win32::MainWindow::create(std::move(spec));
  if (!w) {
    std::fprintf(stderr, "%s\n", w.error().c_str());
    return 1;
  }
  g_window = w->get();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = strip_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH));
  wc.lpszClassName = L"ZelvoDragStrip";
  ::RegisterClassExW(&wc);
  ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, g_window->scale(960),
                    g_window->scale(40), g_window->hwnd(), nullptr, wc.hInstance, nullptr);
  g_window->show();
  g_window->focus();

  RECT last{};
  ::GetWindowRect(g_window->hwnd(), &last);
  bool ready = false;
  const DWORD end = ::GetTickCount() + 20000;
  while (!closed && ::GetTickCount() < end) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (!ready && g_window->is_visible()) {
      ready = true;
      ::Sleep(300);  // the window manager has placed it
      ::GetWindowRect(g_window->hwnd(), &last);
      print_pos("ready");
    }
    RECT now{};
    ::GetWindowRect(g_window->hwnd(), &now);
    if (ready && (now.left != last.left || now.top != last.top)) {
      last = now;
      print_pos("pos");
    }
    ::Sleep(10);
  }
  return 0;
}
