/*
 * The console's main window on Win32: one panel per relay with a caption, two input buttons and a
 * name panel, a menu for connecting, the address and sync, and an edit that renames a relay in
 * place. Show creates the window, builds its controls and menu at the window's density, and then
 * FormCreate starts the session object, the connection timer and the settings. The view model
 * FModel decides every state; the session's events feed it, and ShowRelays and the caption updates
 * carry its state back to the controls. FormDestroy, guarded to run once, stops the timer, saves
 * the settings and ends the session before the window goes.
 */
#include "UnitMain.h"

#include <commctrl.h>

#include "AddressEntry.h"
#include "AddressValue.h"
#include "Platform.h"
#include "RelayName.h"
#include "Resources.h"
#include "Screen.h"
#include "Settings.h"
#include "UnitAddr.h"
#include "UnitProcIP.h"
#include "WindowDesign.h"

namespace kdt {
namespace {

constexpr const wchar_t* kClassName = L"TFormMain";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExtendedStyle = WS_EX_CONTROLPARENT;
// The timer that may start a connection on its own.
constexpr UINT_PTR kTimerCon = 1;
constexpr UINT_PTR kRenameSubclass = 1;

// Control and menu identifiers; a relay's own is its base plus its number.
constexpr int kIdCaption = 100;
// Relay r's control takes its base plus r, so relays run from 1; the ranges stay apart only while
// kRelayCount is below 10.
constexpr int kIdInput1 = 110;
constexpr int kIdInput2 = 120;
constexpr int kIdName = 130;
constexpr int kIdRename = 140;
constexpr int kIdConnect = 200;
constexpr int kIdAddress = 201;
constexpr int kIdAutoConnect = 202;
constexpr int kIdSync = 210;

int RelayOf(int id, int base) {
  // Example: RelayOf(122, 120) is 2; the base itself (120) and ids beyond base + kRelayCount give
  // 0, meaning no relay.
  return id > base && id <= base + kRelayCount ? id - base : 0;
}

HWND MakeChild(HWND parent, const wchar_t* className, DWORD style, int id, DWORD extended = 0) {
  return CreateWindowExW(extended, className, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                         parent, reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleW(nullptr),
                         nullptr);
}

void Place(HWND control, const RECT& rect) {
  SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left,
               rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A frame of one design pixel, at least one pixel at any density.
void DrawFrame(HDC dc, RECT rect, UINT dpi, COLORREF colour) {
  // Example: at 144 one design pixel is 1.5, rounded to 2; the lower bound keeps the frame at one
  // pixel where a low density would round it to 0.
  const int width = std::max(1, Scaled(1, dpi));
  const HBRUSH brush = CreateSolidBrush(colour);
  // The four edges lie inside the rectangle, so the frame takes none of its neighbour's room.
  const RECT edges[] = {{rect.left, rect.top, rect.right, rect.top + width},
                        {rect.left, rect.bottom - width, rect.right, rect.bottom},
                        {rect.left, rect.top, rect.left + width, rect.bottom},
                        {rect.right - width, rect.top, rect.right, rect.bottom}};
  for (const RECT& edge : edges) FillRect(dc, &edge, brush);
  DeleteObject(brush);
}

void DrawCentred(HDC dc, RECT rect, HFONT font, const std::string& utf8, COLORREF colour) {
  // The font is selected only for this text and the old one put back after.
  const HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  std::wstring text = WideText(utf8);
  DrawTextW(dc, text.c_str(), int(text.size()), &rect,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(dc, old);
}

COLORREF FaceColour(ButtonFace face) {
  switch (face) {
    case ButtonFace::kInput1Selected:
      return ColorOf(kInput1Rgb);
    case ButtonFace::kInput2Selected:
      return ColorOf(kInput2Rgb);
    case ButtonFace::kWindow:
      break;
  }
  // The window face and any other value take the system's button face colour.
  return GetSysColor(COLOR_BTNFACE);
}

void SetChecked(HMENU menu, int id, bool checked) {
  CheckMenuItem(menu, UINT(id), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

bool IsChecked(HMENU menu, int id) {
  return (GetMenuState(menu, UINT(id), MF_BYCOMMAND) & MF_CHECKED) != 0;
}

bool RegisterWindowClass() {
  WNDCLASSEXW record{};
  record.cbSize = sizeof record;
  record.lpfnWndProc = &DefWindowProcW;
  record.hInstance = GetModuleHandleW(nullptr);
  // The window's icon is the resource kIconPanel, used for both the large and the small icon.
  record.hIcon = LoadIconW(record.hInstance, MAKEINTRESOURCEW(kIconPanel));
  record.hIconSm = record.hIcon;
  record.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  record.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  record.lpszClassName = kClassName;
  return RegisterClassExW(&record) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

// An empty file name leaves the settings' place to ChooseSettingsLocation at each load and save.
TFormMain::TFormMain(std::string settingsFile) : FSettingsFile(std::move(settingsFile)) {}

TFormMain::~TFormMain() {
  // IsWindow, since the window may already be gone after WM_DESTROY; FormDestroy then does nothing
  // a second time.
  if (FWindow != nullptr && IsWindow(FWindow)) DestroyWindow(FWindow);
  FormDestroy();
  if (FFont != nullptr) DeleteObject(FFont);
  if (FBoldFont != nullptr) DeleteObject(FBoldFont);
}

bool TFormMain::Show(int showCommand) {
  if (!RegisterWindowClass()) return false;
  const std::string caption = std::string(kAppTitle) + kVersionSuffix;
  // No size yet: PlaceAt gives the size and place once the settings are known.
  FWindow =
      CreateWindowExW(kExtendedStyle, kClassName, WideText(caption).c_str(), kStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (FWindow == nullptr) return false;
  SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // As in the address dialog, the user data comes before the procedure, so WindowProc finds the
  // object from its first message.
  SetWindowLongPtrW(FWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  // The controls and the menu come before FormCreate, whose settings set menu checks and whose
  // placing uses the density UseDpi sets.
  BuildComponents();
  FormCreate();
  ShowWindow(FWindow, showCommand);
  UpdateWindow(FWindow);
  return true;
}

LRESULT CALLBACK TFormMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TFormMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT TFormMain::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // For a menu item the notification code is 0.
      Command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kTimerCon) TimerConTimer();
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const int id = int(item.CtlID);
      // An id falls in at most one of the three ranges, so at most one drawing is done.
      if (const int r = RelayOf(id, kIdInput1)) DrawInputButton(item, r, kInput1);
      if (const int r = RelayOf(id, kIdInput2)) DrawInputButton(item, r, kInput2);
      if (const int r = RelayOf(id, kIdName)) DrawNamePanel(item, r);
      // Returned for every owner-drawn item, whichever range it fell in.
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_PAINT:
      Paint();
      return 0;
    case WM_MOVE:
      // The client area's top-left in screen coordinates, signed so that monitors left of or above
      // the main one stay negative; positions while minimised are not kept, so the saved place is
      // the last normal one.
      if (!IsIconic(FWindow)) FClientOrigin = {short(LOWORD(lParam)), short(HIWORD(lParam))};
      return 0;
    case WM_DPICHANGED: {
      // The new density is the one Windows gives with the message; the suggested rectangle gives
      // only the position, and the size is worked out again from the design.
      UseDpi(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      const SIZE size =
          WindowSizeFor(kClientWidth, kClientHeight, kStyle, kExtendedStyle, true, FDpi);
      SetWindowPos(FWindow, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // Ended by Windows (logoff, shutdown): the process may go as soon as
    // this returns, so the settings are saved and the unit told goodbye now.
    case WM_QUERYENDSESSION:
      // The end of the session is never refused.
      return TRUE;
    case WM_ENDSESSION:
      // Nonzero means the session does end; FormDestroy runs now, and the later WM_DESTROY finds
      // it done.
      if (wParam != 0) FormDestroy();
      return 0;
    case WM_DESTROY:
      FormDestroy();
      // Ends the program's message loop.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(FWindow, message, wParam, lParam);
  }
}

void TFormMain::Command(int id, int code) {
  // Buttons act on a click and names on a double click (their SS_NOTIFY style sends it); a sync
  // item acts on any code.
  if (const int r = RelayOf(id, kIdInput1); r != 0 && code == BN_CLICKED) Btn11Click(r);
  if (const int r = RelayOf(id, kIdInput2); r != 0 && code == BN_CLICKED) Btn21Click(r);
  if (const int r = RelayOf(id, kIdName); r != 0 && code == STN_DBLCLK) PRName1DblClick(r);
  if (const int r = RelayOf(id, kIdSync)) MMSync1Click(r);
  if (id == kIdConnect) MMConnClick();
  if (id == kIdAddress) MMAddrClick();
  if (id == kIdAutoConnect) MMNetAutoClick();
}

void TFormMain::BuildComponents() {
  for (int r = 1; r <= kRelayCount; ++r) {
    const RelayView& view = FModel.Relay(r);
    PRCap[r] =
        MakeChild(FWindow, L"STATIC", SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY, kIdCaption + r);
    // The buttons and the name are drawn here: their window text is what a
    // screen reader reads, the accessible name that the Qt console gives.
    Btn1[r] = MakeChild(FWindow, L"BUTTON", BS_OWNERDRAW | WS_TABSTOP | WS_DISABLED, kIdInput1 + r);
    Btn2[r] = MakeChild(FWindow, L"BUTTON", BS_OWNERDRAW | WS_TABSTOP | WS_DISABLED, kIdInput2 + r);
    PRName[r] = MakeChild(FWindow, L"STATIC", SS_OWNERDRAW | SS_NOTIFY, kIdName + r);
    SetWindowTextW(Btn1[r], WideText(view.inputName[kInput1]).c_str());
    SetWindowTextW(Btn2[r], WideText(view.inputName[kInput2]).c_str());
    SetWindowTextW(PRName[r], WideText(view.namePanelName).c_str());
  }
  // The tab order runs left to right: RELAY A, B, C, then the rename edit.
  HWND previous = HWND_TOP;
  for (int r : kRelaysLeftToRight) {
    for (HWND button : {Btn1[r], Btn2[r]}) {
      SetWindowPos(button, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      previous = button;
    }
  }
  // Created after the buttons, so it comes after them in the tab order; hidden until a rename
  // starts.
  RNEdit = MakeChild(FWindow, WC_EDITW, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, kIdRename);
  ShowWindow(RNEdit, SW_HIDE);
  // The limit counts characters of the edit.
  SendMessageW(RNEdit, EM_LIMITTEXT, kNameLength, 0);
  SetWindowSubclass(RNEdit, &RNEditProc, kRenameSubclass, reinterpret_cast<DWORD_PTR>(this));
  BuildMenu();
  // Last, since it sets fonts on and places every control created above.
  UseDpi(WindowDpi(FWindow));
}

void TFormMain::BuildMenu() {
  MMenu = CreateMenu();
  MMNet = CreatePopupMenu();
  MMSync = CreatePopupMenu();
  // The connect item stands on the menu bar itself; its caption follows the model.
  AppendMenuW(MMenu, MF_STRING, kIdConnect, WideText(FModel.ConnectCaption()).c_str());
  AppendMenuW(MMNet, MF_STRING, kIdAddress, L"IP address...");
  AppendMenuW(MMNet, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(MMNet, MF_STRING, kIdAutoConnect, L"Autoconnect");
  AppendMenuW(MMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(MMNet), L"&Network");
  for (int r : kRelaysLeftToRight) {
    // The sync items appear left to right, each with the id kIdSync plus its relay.
    AppendMenuW(MMSync, MF_STRING, UINT_PTR(kIdSync + r), WideText(RelayLabel(r)).c_str());
  }
  AppendMenuW(MMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(MMSync), L"&Sync");
  SetMenu(FWindow, MMenu);
}

// Fonts, places and the window's size at the monitor's density.
void TFormMain::UseDpi(UINT dpi) {
  FDpi = dpi;
  // Each density replaces both fonts; the destructor deletes whichever are held at the end.
  if (FFont != nullptr) DeleteObject(FFont);
  if (FBoldFont != nullptr) DeleteObject(FBoldFont);
  FFont = MakeFont(kPanelFontFace, kPanelFontPixels, false, FDpi);
  FBoldFont = MakeFont(kPanelFontFace, kPanelFontPixels, true, FDpi);
  for (int r = 1; r <= kRelayCount; ++r) {
    // The name panels get no font here: DrawNamePanel draws them with FBoldFont.
    SendMessageW(PRCap[r], WM_SETFONT, WPARAM(FFont), FALSE);
    SendMessageW(Btn1[r], WM_SETFONT, WPARAM(FFont), FALSE);
    SendMessageW(Btn2[r], WM_SETFONT, WPARAM(FFont), FALSE);
  }
  SendMessageW(RNEdit, WM_SETFONT, WPARAM(FBoldFont), FALSE);
  Layout();
}

void TFormMain::Layout() {
  for (int r = 1; r <= kRelayCount; ++r) {
    // Each relay's panel is the same design, moved right by its own left.
    const int left = kRelayPanelLeft[r];
    Place(PRCap[r], ScaledRect(kCaptionBounds, FDpi, left));
    Place(Btn1[r], ScaledRect(kInput1Bounds, FDpi, left));
    Place(Btn2[r], ScaledRect(kInput2Bounds, FDpi, left));
    Place(PRName[r], ScaledRect(kNameBounds, FDpi, left));
  }
  const int renamed = FModel.RenamedRelay();
  // During a rename the edit covers that relay's name panel; otherwise it waits at its own bounds.
  Place(RNEdit, renamed != 0 ? ScaledRect(kNameBounds, FDpi, kRelayPanelLeft[renamed])
                             : ScaledRect(kRenameEditBounds, FDpi));
  // The whole client area is erased and painted again, so the panel frames follow the new places.
  InvalidateRect(FWindow, nullptr, TRUE);
}

void TFormMain::FormCreate() {
  // The session exists from here until FormDestroy; its events come to the three handlers below.
  FSession = std::make_unique<TQmObject>();
  FSession->OnConnect.Bind(this, &TFormMain::SessionConnect);
  FSession->OnDisconnect.Bind(this, &TFormMain::SessionDisconnect);
  FSession->OnStatus.Bind(this, &TFormMain::SessionStatus);
  // The timer runs from the start; the model decides on each tick whether to start a connection.
  SetTimer(FWindow, kTimerCon, kTimerConPeriodMs, nullptr);
  // When the load fails, the error has been shown, the defaults stay, and the window goes to its
  // designed place.
  if (LoadSettings()) {
    UpdateSyncCaptions();
  } else {
    PlaceAt(kDesignedLeft, kDesignedTop);
    UpdateSyncCaptions();
  }
}

void TFormMain::FormDestroy() {
  // Reached from the session's end, from WM_DESTROY and from the destructor; only the first call
  // acts.
  if (FDestroyed) return;
  FDestroyed = true;
  // No connection may start while the window goes: a failed save's message
  // box would otherwise let the timer start one that the end must wait for.
  if (FWindow != nullptr) KillTimer(FWindow, kTimerCon);
  SaveSettings();
  FSession.reset();  // stops the worker, which says goodbye, and waits for it
}

bool TFormMain::LoadSettings() {
  PanelSettings settings;
  std::string error;
  // The place of the file is chosen anew each time, not kept.
  if (!LoadPanelSettings(SettingsLocationNow().path, settings, error)) {
    ShowSettingsError(error);
    return false;
  }
  // PlaceAt moves the window back to its designed place when the saved one lies off every monitor.
  PlaceAt(settings.left, settings.top);
  FAddress = settings.address;
  FModel.SetAutoConnect(settings.autoConnect);
  SetChecked(MMNet, kIdAutoConnect, settings.autoConnect);
  for (int r = 1; r <= kRelayCount; ++r) {
    // The settings count relays from 0, the model and the menu from 1.
    FModel.SetSync(r, settings.sync[r - 1]);
    SetChecked(MMSync, kIdSync + r, settings.sync[r - 1]);
  }
  return true;
}

bool TFormMain::SaveSettings() {
  PanelSettings settings;
  // The position kept by WM_MOVE and PlaceAt, the client area's.
  const POINT origin = Placement();
  settings.left = origin.x;
  settings.top = origin.y;
  settings.address = FAddress;
  settings.autoConnect = FModel.AutoConnect();
  for (int r = 1; r <= kRelayCount; ++r) settings.sync[r - 1] = FModel.InSync(r);
  std::string error;
  const SettingsLocation location = SettingsLocationNow();
  if (location.inUserConfig) MakeSettingsFolder(location.path);  // a failure shows as the save's
  if (SavePanelSettings(location.path, settings, error)) return true;
  ShowSettingsError(error);
  return false;
}

SettingsLocation TFormMain::SettingsLocationNow() const {
  // A file given by name is not in the user's folder, so no folder is made for it.
  if (!FSettingsFile.empty()) return {FSettingsFile, false};
  return ChooseSettingsLocation(OwnExecutablePath());
}

void TFormMain::ShowSettingsError(const std::string& text) {
  // Without a live window the message box has no owner.
  const HWND owner = FWindow != nullptr && IsWindow(FWindow) ? FWindow : nullptr;
  MessageBoxW(owner, WideText(text).c_str(), WideText(kAppTitle).c_str(), MB_OK | MB_ICONERROR);
}

// The position is the client area's, so that it means the same whatever
// frame a system draws. One off every monitor (a monitor since removed, a
// hand-edited file) would hide the window for good: it opens where it was
// designed to.
void TFormMain::PlaceAt(int left, int top) {
  // The outer size at the density in use now.
  const SIZE size = WindowSizeFor(kClientWidth, kClientHeight, kStyle, kExtendedStyle, true, FDpi);
  RECT client{left, top, left + Scaled(kClientWidth, FDpi), top + Scaled(kClientHeight, FDpi)};
  // MONITOR_DEFAULTTONULL gives null only when no monitor meets the client area at all; a window
  // partly on screen stays where it was.
  if (MonitorFromRect(&client, MONITOR_DEFAULTTONULL) == nullptr) {
    left = kDesignedLeft;
    top = kDesignedTop;
  }
  // The frame's offset from the client area, measured on the window itself.
  SetWindowPos(FWindow, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  POINT origin{0, 0};
  ClientToScreen(FWindow, &origin);
  RECT frame;
  GetWindowRect(FWindow, &frame);
  // Example: a client area 8 right of and 31 below the frame's corner places the frame at (left -
  // 8, top - 31), so the client area lands on (left, top).
  SetWindowPos(FWindow, nullptr, left - (origin.x - frame.left), top - (origin.y - frame.top), 0, 0,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
  // Kept at once, not only through WM_MOVE.
  FClientOrigin = {left, top};
}

POINT TFormMain::Placement() const {
  return FClientOrigin;
}

void TFormMain::UpdateSyncCaptions() {
  // Only captions that differ are set.
  for (int r = 1; r <= kRelayCount; ++r) SetWindowTextIfChanged(PRCap[r], FModel.Relay(r).caption);
}

void TFormMain::UpdateConnectCaption() {
  const std::wstring caption = WideText(FModel.ConnectCaption());
  // A menu bar item changed in place shows only once the bar is drawn again.
  ModifyMenuW(MMenu, kIdConnect, MF_BYCOMMAND | MF_STRING, kIdConnect, caption.c_str());
  DrawMenuBar(FWindow);
}

// Names, faces and enabled states; the owner-drawn controls are drawn anew.
void TFormMain::ShowRelays() {
  for (int r = 1; r <= kRelayCount; ++r) {
    const RelayView& view = FModel.Relay(r);
    for (HWND button : {Btn1[r], Btn2[r]}) {
      // The state is changed only when it differs from what the model wants.
      if ((IsWindowEnabled(button) != 0) != view.inputsEnabled) {
        EnableWindow(button, view.inputsEnabled);
      }
      // No erase: the drawing fills the whole face.
      InvalidateRect(button, nullptr, FALSE);
    }
    InvalidateRect(PRName[r], nullptr, FALSE);
  }
}

void TFormMain::Paint() {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(FWindow, &paint);
  for (int r = 1; r <= kRelayCount; ++r) {
    // Each panel's frame is drawn at the top of the client area, its left the relay's.
    const Bounds panel{kRelayPanelLeft[r], 0, kRelayPanelWidth, kRelayPanelHeight};
    DrawFrame(dc, ScaledRect(panel, FDpi), FDpi, GetSysColor(COLOR_BTNSHADOW));
  }
  EndPaint(FWindow, &paint);
}

// A flat button: a one-pixel frame around its face colour, the text grey
// while disabled, and the dotted focus rectangle while it has the focus.
void TFormMain::DrawInputButton(const DRAWITEMSTRUCT& item, int relay, int input) {
  const RelayView& view = FModel.Relay(relay);
  // Disabled comes from the item's state as Windows reports it, not from the model.
  const bool enabled = (item.itemState & ODS_DISABLED) == 0;
  const HDC dc = item.hDC;
  RECT face = item.rcItem;
  const HBRUSH brush = CreateSolidBrush(FaceColour(view.face[input]));
  FillRect(dc, &face, brush);
  DeleteObject(brush);
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  DrawFrame(dc, face, FDpi, GetSysColor(pressed ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW));
  // The pressed text moves one device pixel right and down, unscaled.
  if (pressed) OffsetRect(&face, 1, 1);
  // The drawn text is fixed; the input's name from the model is the window text, for a screen
  // reader.
  DrawCentred(dc, face, FFont, input == kInput1 ? "INPUT 1" : "INPUT 2",
              GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  if ((item.itemState & ODS_FOCUS) != 0) {
    RECT focus = item.rcItem;
    // The focus rectangle sits 3 design pixels inside the button's edge.
    const int inset = Scaled(3, FDpi);
    InflateRect(&focus, -inset, -inset);
    DrawFocusRect(dc, &focus);
  }
}

void TFormMain::DrawNamePanel(const DRAWITEMSTRUCT& item, int relay) {
  RECT rect = item.rcItem;
  FillRect(item.hDC, &rect, GetSysColorBrush(COLOR_BTNFACE));
  DrawFrame(item.hDC, rect, FDpi, GetSysColor(COLOR_BTNSHADOW));
  DrawCentred(item.hDC, rect, FBoldFont, FModel.Relay(relay).name, GetSysColor(COLOR_WINDOWTEXT));
}

void TFormMain::SessionConnect(TQmObject*, bool connected) {
  FModel.Connected(connected);
  UpdateConnectCaption();
}

void TFormMain::SessionDisconnect(TQmObject*, std::int32_t) {
  FModel.Disconnected();
  ShowRelays();
  // A lost connection also ends any rename in progress.
  RNEditExit();
  UpdateConnectCaption();
}

void TFormMain::SessionStatus(TQmObject* sender) {
  FModel.Status(sender->Status());
  ShowRelays();
}

void TFormMain::Btn11Click(int relay) {
  SendInput(kInput1, relay);
}

void TFormMain::Btn21Click(int relay) {
  SendInput(kInput2, relay);
}

void TFormMain::SendInput(int input, int relay) {
  // Each command the model gives back is sent in turn; an empty list sends nothing.
  for (const SetInput& command : FModel.InputClicked(input, relay)) {
    // Input and relay are sent as single bytes.
    FSession->SendSetInput(std::uint8_t(command.input), std::uint8_t(command.relay));
  }
}

// A check item toggles its own mark before its click is handled.
void TFormMain::MMSync1Click(int relay) {
  const bool inSync = !IsChecked(MMSync, kIdSync + relay);
  SetChecked(MMSync, kIdSync + relay, inSync);
  // The model learns the new state and the captions follow it.
  FModel.SetSync(relay, inSync);
  UpdateSyncCaptions();
}

void TFormMain::MMNetAutoClick() {
  const bool on = !IsChecked(MMNet, kIdAutoConnect);
  SetChecked(MMNet, kIdAutoConnect, on);
  FModel.SetAutoConnect(on);
}

void TFormMain::MMConnClick() {
  // The item stops a running session and starts a stopped one.
  if (FSession->IsRunning()) {
    FSession->Stop();
  } else {
    StartSession();
  }
}

void TFormMain::MMAddrClick() {
  // The dialog lives on the stack for this call only; FormAddr points to it just while it is open.
  TFormAddr dialog(FWindow);
  FormAddr = &dialog;
  const OctetArray octets = UnpackOctets(FAddress);
  for (int i = 0; i < 4; ++i) dialog.SetValue(i, octets[std::size_t(i)]);
  const int result = dialog.ShowModal();
  std::array<int, 4> values{};
  // The edits are read on either answer; only OK keeps them.
  for (int i = 0; i < 4; ++i) values[std::size_t(i)] = dialog.Value(i);
  FormAddr = nullptr;
  if (result != TFormAddr::kModalOk) return;
  // A new address is saved at once, not only when the window closes.
  FAddress = AddressOfEntries(values);
  SaveSettings();
}

void TFormMain::TimerConTimer() {
  // The model is told whether the session runs and answers whether to start it now.
  if (FModel.StartsOnTimer(FSession->IsRunning())) StartSession();
}

void TFormMain::StartSession() {
  FSession->Start(IPToStr(FAddress), kUnitPort, kExchangeIntervalMs);
}

void TFormMain::PRName1DblClick(int relay) {
  // Nothing happens when the model refuses a rename, for instance while not connected.
  if (!FModel.BeginRename(relay, FSession->IsConnected())) return;
  // Layout moves the edit over this relay's name panel.
  Layout();
  // The starting name is kept: its characters are taken in the edit even where IsNameCharacter
  // refuses them.
  FRenameStart = WideText(FModel.Relay(relay).name);
  SetWindowTextW(RNEdit, FRenameStart.c_str());
  ShowWindow(RNEdit, SW_SHOW);
  SetFocus(RNEdit);
  // The caret goes to the end, with nothing selected.
  SendMessageW(RNEdit, EM_SETSEL, FRenameStart.size(), FRenameStart.size());
}

void TFormMain::RNEditKeyDown(EditKey key) {
  // The relay is read before RenameKey, which may end the rename and make RenamedRelay 0.
  const int relay = FModel.RenamedRelay();
  const std::optional<std::string> name =
      FModel.RenameKey(key, WindowText(RNEdit), FSession->IsConnected());
  if (name) FSession->SendSetName(*name, std::uint8_t(relay));
  // The edit goes away once the model has ended the rename.
  if (FModel.RenamedRelay() == 0) RNEditExit();
}

void TFormMain::RNEditExit() {
  // The model's rename ends first, whether the edit is showing or not.
  FModel.EndRename();
  if (!IsWindowVisible(RNEdit)) return;
  SetWindowTextW(RNEdit, L"");
  ShowWindow(RNEdit, SW_HIDE);  // takes the focus away, which ends here again
  // The edit goes back to its resting bounds, empty and hidden.
  Place(RNEdit, ScaledRect(kRenameEditBounds, FDpi));
}

void TFormMain::PreviewMessage(const MSG& message) {
  // Only presses of a mouse button, and double clicks of the left one, are looked at.
  if (message.message != WM_LBUTTONDOWN && message.message != WM_RBUTTONDOWN &&
      message.message != WM_LBUTTONDBLCLK) {
    return;
  }
  if (message.hwnd == FWindow) PRCap3MouseDown(FWindow);
  for (int r = 1; r <= kRelayCount; ++r) {
    // A press on a caption or a name panel passes that control to PRCap3MouseDown.
    if (message.hwnd == PRCap[r] || message.hwnd == PRName[r]) PRCap3MouseDown(message.hwnd);
  }
}

void TFormMain::PRCap3MouseDown(HWND sender) {
  int relay = 0;
  bool onName = false;
  for (int r = 1; r <= kRelayCount; ++r) {
    // A press on the window itself leaves relay 0.
    if (sender == PRCap[r] || sender == PRName[r]) relay = r;
    if (sender == PRName[r]) onName = true;
  }
  // The model decides whether the press takes the focus to the main window.
  if (FModel.PressMovesFocus(relay, onName)) SetFocus(FWindow);
}

LRESULT CALLBACK TFormMain::RNEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR, DWORD_PTR self) {
  (void)edit;
  // The ref data is the form given to SetWindowSubclass.
  return reinterpret_cast<TFormMain*>(self)->HandleRNEdit(message, wParam, lParam);
}

bool TFormMain::TakesNameCharacter(wchar_t c) const {
  // Each half of a surrogate pair arrives as its own character and is refused, so only characters
  // of a single UTF-16 unit can be typed.
  return (c >= 0xD800 && c <= 0xDFFF)
             ? false
             : IsNameCharacter(char32_t(c)) || FRenameStart.find(c) != std::wstring::npos;
}

LRESULT TFormMain::HandleRNEdit(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE: {
      // Enter and Escape are the rename's; Tab still moves on, and so ends it.
      const auto* key = reinterpret_cast<const MSG*>(lParam);
      // The message may be absent; only a press of Enter or Escape is claimed.
      const bool own = key != nullptr && key->message == WM_KEYDOWN &&
                       (key->wParam == VK_RETURN || key->wParam == VK_ESCAPE);
      // What the edit asks for anyway, plus every key when the press is Enter or Escape, so that
      // the dialog manager passes them here.
      return DefSubclassProc(RNEdit, message, wParam, lParam) | (own ? DLGC_WANTALLKEYS : 0);
    }
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        RNEditKeyDown(wParam == VK_RETURN ? EditKey::kEnter : EditKey::kEscape);
        return 0;
      }
      // Any other key is told to the model too, which may end the rename; once the edit is hidden
      // the key goes no further.
      RNEditKeyDown(EditKey::kOther);
      if (!IsWindowVisible(RNEdit)) return 0;
      break;
    case WM_CHAR:
      // Enter's and Escape's characters are swallowed, since their press has already acted.
      if (wParam == L'\r' || wParam == 27) return 0;  // handled at the key's press, no beep
      // Characters below a space, backspace among them, always pass.
      if (wParam >= L' ' && !TakesNameCharacter(wchar_t(wParam))) {
        MessageBeep(MB_OK);
        return 0;
      }
      break;
    case WM_PASTE:
      // One refused character refuses the whole paste.
      for (const wchar_t c : ClipboardText(RNEdit)) {
        if (!TakesNameCharacter(c)) {
          MessageBeep(MB_OK);
          return 0;
        }
      }
      break;
    case WM_KILLFOCUS: {
      // The edit handles the loss first; the rename then ends.
      const LRESULT result = DefSubclassProc(RNEdit, message, wParam, lParam);
      RNEditExit();
      return result;
    }
    default:
      break;
  }
  return DefSubclassProc(RNEdit, message, wParam, lParam);
}

}  // namespace kdt
