// The session's notifications on Windows: messages posted to a hidden window
// of class "QmThreadWindow" that the main thread creates, so that its
// procedure, and with it every handler, runs in the main thread's message
// loop. wParam names the session, lParam carries the event, which the
// procedure takes over.
#include <windows.h>

#include "UnitThreadEvents.h"

namespace kdt {
namespace {

constexpr const wchar_t* kClassName = L"QmThreadWindow";

LRESULT CALLBACK ThreadWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsNotification(int(message))) return DefWindowProcW(window, message, wParam, lParam);
  auto* event = reinterpret_cast<SessionEvent*>(lParam);
  if (event == nullptr) return 0;
  DeliverToSession(*event);
  delete event;
  return 0;
}

// A class left registered with another procedure by an earlier use is
// replaced; one registered with the default procedure is used as it is.
void RegisterThreadWindowClass(HINSTANCE instance) {
  WNDCLASSW registered{};
  const bool exists = GetClassInfoW(instance, kClassName, &registered) != 0;
  if (exists && registered.lpfnWndProc == &DefWindowProcW) return;
  if (exists) UnregisterClassW(kClassName, instance);
  WNDCLASSW record{};
  record.lpfnWndProc = &DefWindowProcW;
  record.hInstance = instance;
  record.lpszClassName = kClassName;
  RegisterClassW(&record);
}

}  // namespace

ThreadWindowHandle CreateThreadWindow() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterThreadWindowClass(instance);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
  if (window != nullptr) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ThreadWindowProc));
  }
  return window;
}

// Windows discards what is still queued for a window it destroys without a
// word, so the events are taken out first and released.
void DestroyThreadWindow(ThreadWindowHandle window) {
  MSG queued;
  while (PeekMessageW(&queued, window, kMsgStatus, kMsgCommandReply, PM_REMOVE)) {
    delete reinterpret_cast<SessionEvent*>(queued.lParam);
  }
  DestroyWindow(window);
}

bool PostToWindow(ThreadWindowHandle window, SessionEvent* event) {
  return PostMessageW(window, UINT(event->Message()), WPARAM(event->session),
                      reinterpret_cast<LPARAM>(event)) != 0;
}

}  // namespace kdt
