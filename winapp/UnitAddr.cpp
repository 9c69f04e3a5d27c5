/*
 * A modal dialog of four numeric edits for the unit's address, built on Windows' own controls. The
 * constructor registers the class, creates the window, stores `this` in its user data and only
 * then swaps in WindowProc, so every later message reaches Handle. The caller fills the edits with
 * SetValue, calls ShowModal, which runs its own message loop until FModalResult is set, and then
 * reads them with Value. Keys pass through Preview before the dialog manager, and each edit is
 * subclassed so that typing, pasting and leaving it follow AddressEntry's rules.
 */
#include "UnitAddr.h"

#include <commctrl.h>

#include "AddressEntry.h"
#include "Platform.h"
#include "Screen.h"
#include "WindowDesign.h"

namespace kdt {

// Set by the main window around ShowModal and cleared after.
TFormAddr* FormAddr = nullptr;

namespace {

constexpr const wchar_t* kClassName = L"TFormAddr";
// A tool window's small caption and no caption buttons at all.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD kExtendedStyle = WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// One subclass id for all four edits; each is told apart by its own window.
constexpr UINT_PTR kOctetSubclass = 1;
// The same values as Windows' IDOK and IDCANCEL.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

HWND MakeChild(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int id,
               DWORD extended = 0) {
  // Created with no size; Place gives each control its scaled bounds afterwards.
  return CreateWindowExW(extended, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                         parent, reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleW(nullptr),
                         nullptr);
}

void Place(HWND control, Bounds bounds, UINT dpi) {
  const RECT rect = ScaledRect(bounds, dpi);
  SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left,
               rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool RegisterWindowClass() {
  WNDCLASSEXW record{};
  record.cbSize = sizeof record;
  // The default procedure serves the messages sent during CreateWindowExW, before the constructor
  // installs WindowProc.
  record.lpfnWndProc = &DefWindowProcW;
  record.hInstance = GetModuleHandleW(nullptr);
  record.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  record.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  record.lpszClassName = kClassName;
  // A second dialog in the same process finds the class already registered and goes on.
  return RegisterClassExW(&record) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Whether the edit may hold what it would hold once `typed` replaced its
// selection.
bool TakesTyped(HWND edit, const std::wstring& typed) {
  DWORD start = 0, end = 0;
  // EM_GETSEL gives positions in UTF-16 units, the units of the string below.
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  std::wstring text(std::size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
  GetWindowTextW(edit, text.data(), int(text.size()));
  // Drops the terminator that the extra unit made room for.
  text.pop_back();
  // Example: text "12" with 1..2 selected and "5" typed becomes "15", and that whole text is what
  // NumberTextAllowed judges.
  text.replace(start, end - start, typed);
  return NumberTextAllowed(Utf8Text(text.c_str()));
}

bool ModifierDown() {
  // A negative key state means the key is down at the time of the message being handled.
  return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
}

}  // namespace

TFormAddr::TFormAddr(HWND owner) : FOwner(owner) {
  // On any failure FWindow stays null; ShowModal then answers Cancel at once.
  if (!RegisterWindowClass()) return;
  FWindow = CreateWindowExW(kExtendedStyle, kClassName, WideText(kAddressCaption).c_str(), kStyle,
                            0, 0, 0, 0, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (FWindow == nullptr) return;
  // The user data is set before the procedure is swapped, so WindowProc finds the object from its
  // first message.
  SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(FWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  BuildComponents();
}

TFormAddr::~TFormAddr() {
  // The window and its controls go before the fonts they use are deleted.
  if (FWindow != nullptr) DestroyWindow(FWindow);
  for (HFONT font : {FFont, FBoldFont, FButtonFont}) {
    if (font != nullptr) DeleteObject(font);
  }
}

// Created in the tab order: Cancel, E1 to E4, Ok; the colons are no stops.
void TFormAddr::BuildComponents() {
  // The density comes from the window itself, which exists by now.
  FDpi = WindowDpi(FWindow);
  FFont = MakeFont(kAddressFontFace, kAddressFontPixels, false, FDpi);
  FBoldFont = MakeFont(kAddressFontFace, kAddressFontPixels, true, FDpi);
  FButtonFont = MakeFont(kAddressFontFace, kAddressButtonFontPixels, false, FDpi);
  // Creation order is the z-order, which the dialog manager takes as the tab order.
  CancelButton = MakeChild(FWindow, WC_BUTTONW, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, kIdCancel);
  Place(CancelButton, kCancelBounds, FDpi);
  for (std::size_t i = 0; i < E.size(); ++i) {
    // The edits take ids 10 to 13, one per octet.
    E[i] = MakeChild(FWindow, WC_EDITW, L"", ES_AUTOHSCROLL | WS_TABSTOP, int(10 + i),
                     WS_EX_CLIENTEDGE);
    Place(E[i], {kOctetEditLefts[i], kOctetEditTop, kOctetEditWidth, kOctetEditHeight}, FDpi);
    SendMessageW(E[i], WM_SETFONT, WPARAM(FFont), FALSE);
    SetWindowSubclass(E[i], &OctetEditProc, kOctetSubclass, reinterpret_cast<DWORD_PTR>(this));
  }
  OkButton = MakeChild(FWindow, WC_BUTTONW, L"Ok", BS_PUSHBUTTON | WS_TABSTOP, kIdOk);
  Place(OkButton, kOkBounds, FDpi);
  for (HWND button : {OkButton, CancelButton})
    SendMessageW(button, WM_SETFONT, WPARAM(FButtonFont), FALSE);
  for (std::size_t i = 0; i < StaticText.size(); ++i) {
    // Id -1 and no WS_TABSTOP: the colons never take the focus.
    StaticText[i] = MakeChild(FWindow, WC_STATICW, L":", SS_CENTER, -1);
    Place(StaticText[i], {kColonLefts[i], kColonTop, kColonWidth, kColonHeight}, FDpi);
    SendMessageW(StaticText[i], WM_SETFONT, WPARAM(FBoldFont), FALSE);
  }
  // The dialog has no menu bar.
  const SIZE size =
      WindowSizeFor(kAddressClientWidth, kAddressClientHeight, kStyle, kExtendedStyle, false, FDpi);
  // Only the size is set here; CentreOverOwner sets the position when the dialog is shown.
  SetWindowPos(FWindow, nullptr, 0, 0, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

void TFormAddr::SetValue(int index, int value) {
  // The index is not checked; it must be 0 to 3.
  SetWindowTextW(E[std::size_t(index)], WideText(NumberText(value)).c_str());
}

int TFormAddr::Value(int index) const {
  return NumberValue(WindowText(E[std::size_t(index)]));
}

void TFormAddr::CentreOverOwner() {
  RECT owner{}, own{};
  GetWindowRect(FOwner, &owner);
  GetWindowRect(FWindow, &own);
  const int width = own.right - own.left, height = own.bottom - own.top;
  // Example: an owner 800 wide at left 100 and a dialog 300 wide give a left of 100 + (800 - 300)
  // / 2 = 350.
  SetWindowPos(FWindow, nullptr, owner.left + (owner.right - owner.left - width) / 2,
               owner.top + (owner.bottom - owner.top - height) / 2, 0, 0,
               SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
}

int TFormAddr::ShowModal() {
  if (FWindow == nullptr) return kModalCancel;
  CentreOverOwner();
  // With the owner disabled, input goes only here, while the loop below still dispatches the
  // owner's messages, since it reads those of every window of the thread.
  EnableWindow(FOwner, FALSE);
  ShowWindow(FWindow, SW_SHOW);
  // The focus starts on Cancel, so Enter at once cancels.
  SetFocus(CancelButton);
  // Reset, so that a dialog shown again waits for a new answer.
  FModalResult = 0;
  MSG message;
  while (FModalResult == 0) {
    // A result of -1 is an error: it also ends as Cancel, but with no quit posted again.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // The program is asked to end: the loop that asked is told again.
      if (got == 0) PostQuitMessage(int(message.wParam));
      FModalResult = kModalCancel;
      break;
    }
    // Preview goes first, so Enter and Escape are decided here before the dialog manager sees
    // them.
    if (Preview(message) || IsDialogMessageW(FWindow, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The owner takes the input back before this one goes, so that Windows
  // does not hand the activation to another program.
  EnableWindow(FOwner, TRUE);
  ShowWindow(FWindow, SW_HIDE);
  // The owner is made active again once this window is hidden.
  SetActiveWindow(FOwner);
  return FModalResult;
}

bool TFormAddr::Preview(const MSG& message) {
  // Keys for the owner's windows pass by untouched.
  if (message.message != WM_KEYDOWN ||
      (message.hwnd != FWindow && !IsChild(FWindow, message.hwnd))) {
    return false;
  }
  const HWND focus = GetFocus();
  // Without Shift, Ctrl or Alt, Enter on a button clicks it; with one of them held, Enter falls
  // through to FormKeyDown and means OK, wherever the focus is.
  if (message.wParam == VK_RETURN && (focus == OkButton || focus == CancelButton) &&
      !ModifierDown()) {
    // BM_CLICK leads to the button's BN_CLICKED, which Handle turns into the result.
    SendMessageW(focus, BM_CLICK, 0, 0);
    return true;
  }
  FormKeyDown(message.wParam);
  // The key is swallowed only when it decided the result; any other goes on to the dialog manager
  // and the edit.
  return FModalResult != 0;
}

void TFormAddr::FormKeyDown(WPARAM key) {
  if (key == VK_RETURN) FModalResult = kModalOk;
  if (key == VK_ESCAPE) FModalResult = kModalCancel;
}

LRESULT CALLBACK TFormAddr::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages sent before the constructor stored the object.
  auto* self = reinterpret_cast<TFormAddr*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT TFormAddr::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kIdOk) FModalResult = kModalOk;
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kIdCancel) FModalResult = kModalCancel;
      return 0;
    case WM_CLOSE:  // a close that a system offers anyway is Cancel
      FModalResult = kModalCancel;
      return 0;
    case WM_CTLCOLORSTATIC:
      // The colons' background is the dialog's face colour.
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_PAINT: {
      // PanBack's flat frame around the whole client area.
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(FWindow, &paint);
      RECT client;
      GetClientRect(FWindow, &client);
      // FrameRect draws a line of one device pixel, unscaled at any density.
      FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
      EndPaint(FWindow, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(FWindow, message, wParam, lParam);
  }
}

// A numeric edit: typing limited to what a whole number needs, and its range
// checked when it loses the focus.
LRESULT CALLBACK TFormAddr::OctetEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR) {
  // Characters below a space (backspace among them) always pass; a paste is judged by the whole
  // clipboard text at once.
  const bool refused = (message == WM_CHAR && wParam >= L' ' &&
                        !TakesTyped(edit, std::wstring(1, wchar_t(wParam)))) ||
                       (message == WM_PASTE && !TakesTyped(edit, ClipboardText(edit)));
  if (refused) {
    // A refused key or paste leaves the edit as it was.
    MessageBeep(MB_OK);
    return 0;
  }
  if (message == WM_KILLFOCUS) {
    // The edit's text is replaced only when RangeChecked gives a text back.
    if (const auto checked = RangeChecked(WindowText(edit), kOctetMin, kOctetMax)) {
      SetWindowTextW(edit, WideText(*checked).c_str());
    }
  }
  // The loss of focus itself still reaches the edit after the check.
  return DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace kdt
