// The screen as the console's windows meet it on Windows: its density, and
// the designed pixels, fonts and colours scaled to it. A window is designed
// at 96 dots per inch; at 144 (150 %) every place, size and font is 1.5
// times as large, and each line at least one pixel.
#pragma once

#include <windows.h>

#include <string>

#include "WindowDesign.h"

namespace kdt {

constexpr UINT kDesignDpi = 96;

// The window's density, or the system's where Windows cannot tell one per
// window (before Windows 10).
UINT WindowDpi(HWND window);

int Scaled(int designPixels, UINT dpi);
// The bounds at `dpi`, moved by the design offset (left, top) of whatever
// holds them; edges are scaled, not sizes, so that neighbours still meet.
RECT ScaledRect(Bounds bounds, UINT dpi, int left = 0, int top = 0);

// The outer size of a window whose client area is `width` × `height` design
// pixels, with the frame and (when it has one) the menu bar at `dpi`.
SIZE WindowSizeFor(int width, int height, DWORD style, DWORD extendedStyle, bool menu, UINT dpi);

// A font of `pixels` character height at 96 dots per inch.
HFONT MakeFont(const char* face, int pixels, bool bold, UINT dpi);

constexpr COLORREF ColorOf(Rgb rgb) {
  return RGB(rgb.red, rgb.green, rgb.blue);
}

// A window's text, and a change of it that leaves an unchanged one alone
// (no flicker, no event for a screen reader).
std::string WindowText(HWND window);
void SetWindowTextIfChanged(HWND window, const std::string& utf8);

// The text on the clipboard; empty when it holds none.
std::wstring ClipboardText(HWND window);

}  // namespace kdt
