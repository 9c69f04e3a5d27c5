/*
 * Scales the console's designed pixels to the density of the monitor a window is on, and wraps a
 * few Win32 text and clipboard calls in UTF-8. Functions that exist only on Windows 10 and later
 * are looked up once by name. When they are missing, the work falls back to the system's density
 * and the plain Win32 calls.
 */
#include "Screen.h"

#include "Platform.h"

namespace kdt {
namespace {

// Functions of Windows 10 and later, looked up where they are: the program
// also runs where they are missing, at the system's density.
template <typename Function>
Function UserFunction(const char* name) {
  // Null when user32 exports no function of that name; each caller tests for null before it calls
  // through the pointer.
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT SystemDpi() {
  const HDC screen = GetDC(nullptr);
  // The screen's vertical density; the design's 96 stands in when the device reports nothing
  // usable.
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? UINT(dpi) : kDesignDpi;
}

}  // namespace

UINT WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Static, so the lookup runs once, on the first call in the process.
  static const auto getDpiForWindow = UserFunction<GetDpiForWindowFunction>("GetDpiForWindow");
  // Zero when the function is missing, when no window is given, or when GetDpiForWindow itself
  // gives 0; each of these ends at the system's density.
  const UINT dpi = getDpiForWindow != nullptr && window != nullptr ? getDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : SystemDpi();
}

int Scaled(int designPixels, UINT dpi) {
  // MulDiv rounds to the nearest pixel: 10 design pixels at 144 become 15, and 7 become 11 (10.5
  // rounded).
  return MulDiv(designPixels, int(dpi), int(kDesignDpi));
}

RECT ScaledRect(Bounds bounds, UINT dpi, int left, int top) {
  // Example at 144 with left 10 and width 5: the edges are 15 and 23 (22.5 rounded), so a
  // neighbour starting at design 15 starts at 23 and meets it.
  const int x = left + bounds.left, y = top + bounds.top;
  return {Scaled(x, dpi), Scaled(y, dpi), Scaled(x + bounds.width, dpi),
          Scaled(y + bounds.height, dpi)};
}

SIZE WindowSizeFor(int width, int height, DWORD style, DWORD extendedStyle, bool menu, UINT dpi) {
  using AdjustFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = UserFunction<AdjustFunction>("AdjustWindowRectExForDpi");
  // The client area is scaled first; the frame and caption are then added around it at the same
  // density.
  RECT rect{0, 0, Scaled(width, dpi), Scaled(height, dpi)};
  if (adjustForDpi != nullptr) {
    adjustForDpi(&rect, style, menu, extendedStyle, dpi);
  } else {
    // Without the per-density call, the frame is measured at the system's metrics.
    AdjustWindowRectEx(&rect, style, menu, extendedStyle);
  }
  // The adjusted rectangle has negative left and top, so only its width and height are used.
  return {rect.right - rect.left, rect.bottom - rect.top};
}

HFONT MakeFont(const char* face, int pixels, bool bold, UINT dpi) {
  // A negative height asks GDI for that character height, not the cell height.
  return CreateFontW(-Scaled(pixels, dpi), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, WideText(face).c_str());
}

std::string WindowText(HWND window) {
  // One more for the terminator that GetWindowTextW writes; c_str() below stops at the first null,
  // so any unused room is dropped.
  std::wstring text(std::size_t(GetWindowTextLengthW(window)) + 1, L'\0');
  GetWindowTextW(window, text.data(), int(text.size()));
  return Utf8Text(text.c_str());
}

void SetWindowTextIfChanged(HWND window, const std::string& utf8) {
  if (WindowText(window) != utf8) SetWindowTextW(window, WideText(utf8).c_str());
}

std::wstring ClipboardText(HWND window) {
  std::wstring text;
  // A clipboard held open by another window gives an empty text.
  if (!OpenClipboard(window)) return text;
  if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    // A failed lock leaves the text empty.
    if (const auto* locked = static_cast<const wchar_t*>(GlobalLock(data))) text = locked;
    GlobalUnlock(data);
  }
  // Reached on every path once the clipboard was opened.
  CloseClipboard();
  return text;
}

}  // namespace kdt
