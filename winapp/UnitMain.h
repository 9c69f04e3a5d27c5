// The main window on Windows' own controls: the three relay panels, the
// menus, the rename in place and the autoconnect timer. It draws PanelModel
// after each event and hands it the operator's actions, as the Qt window
// does; the places and sizes are the design's, scaled to the monitor's
// density.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "PanelModel.h"
#include "SettingsLocation.h"
#include "UnitThread.h"

namespace kdt {

class TFormMain {
 public:
  // `settingsFile`: the settings file named on the command line; empty, the
  // usual place (SettingsLocation.h).
  explicit TFormMain(std::string settingsFile = {});
  ~TFormMain();
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  // Makes the window, runs FormCreate and shows it; false when Windows
  // refuses to make it.
  bool Show(int showCommand);
  HWND Handle() const { return FWindow; }
  // For the message loop, before a message is dispatched: a press on a
  // panel, a caption or a name moves the focus away from a rename.
  void PreviewMessage(const MSG& message);

  // The components, named as the window's design names them; [r] is relay r.
  HWND FWindow = nullptr;
  std::array<HWND, 4> PRCap{};
  std::array<HWND, 4> PRName{};
  std::array<HWND, 4> Btn1{};
  std::array<HWND, 4> Btn2{};
  HWND RNEdit = nullptr;
  HMENU MMenu = nullptr;
  HMENU MMNet = nullptr;
  HMENU MMSync = nullptr;

  PanelModel FModel;
  std::unique_ptr<TQmObject> FSession;
  std::uint32_t FAddress = 0;
  const std::string FSettingsFile;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK RNEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleRNEdit(UINT message, WPARAM wParam, LPARAM lParam);
  void Command(int id, int code);

  void BuildComponents();
  void BuildMenu();
  void Layout();
  void UseDpi(UINT dpi);
  void FormCreate();
  void FormDestroy();
  bool LoadSettings();
  bool SaveSettings();
  SettingsLocation SettingsLocationNow() const;
  void ShowSettingsError(const std::string& text);
  void PlaceAt(int left, int top);
  POINT Placement() const;

  void ShowRelays();
  void UpdateSyncCaptions();
  void UpdateConnectCaption();
  void Paint();
  void DrawInputButton(const DRAWITEMSTRUCT& item, int relay, int input);
  void DrawNamePanel(const DRAWITEMSTRUCT& item, int relay);

  void SessionConnect(TQmObject* sender, bool connected);
  void SessionDisconnect(TQmObject* sender, std::int32_t code);
  void SessionStatus(TQmObject* sender);
  void Btn11Click(int relay);
  void Btn21Click(int relay);
  void SendInput(int input, int relay);
  void MMSync1Click(int relay);
  void MMConnClick();
  void MMAddrClick();
  void MMNetAutoClick();
  void TimerConTimer();
  void StartSession();
  void PRName1DblClick(int relay);
  void RNEditKeyDown(EditKey key);
  void RNEditExit();
  void PRCap3MouseDown(HWND sender);
  bool TakesNameCharacter(wchar_t c) const;

  UINT FDpi = 96;
  HFONT FFont = nullptr;
  HFONT FBoldFont = nullptr;
  POINT FClientOrigin{};      // where the client area was last, not minimised
  std::wstring FRenameStart;  // what the rename edit began with: its characters are taken
  bool FDestroyed = false;
};

}  // namespace kdt
