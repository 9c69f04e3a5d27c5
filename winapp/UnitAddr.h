// The address dialog on Windows' own controls: the unit's IPv4 address as
// four numeric edits, modal over the main window. Its rules are
// AddressEntry's; its places and fonts the design's, scaled.
#pragma once

#include <windows.h>

#include <array>

namespace kdt {

class TFormAddr {
 public:
  // The dialog's modal results.
  static constexpr int kModalOk = 1;
  static constexpr int kModalCancel = 2;

  explicit TFormAddr(HWND owner);
  ~TFormAddr();
  TFormAddr(const TFormAddr&) = delete;
  TFormAddr& operator=(const TFormAddr&) = delete;

  // Edit `index` (0 for E1) shows `value`; Value reads it, a blank as 0.
  void SetValue(int index, int value);
  int Value(int index) const;
  // Shows the dialog centred over its owner, which takes no input
  // meanwhile; the owner's messages (the session's events, its timer) go on.
  // Returns the modal result.
  int ShowModal();
  // Key preview: Enter is OK and Escape Cancel, wherever the focus is, but
  // for Enter on a button, which presses that button.
  void FormKeyDown(WPARAM key);

  HWND FWindow = nullptr;
  std::array<HWND, 4> E{};  // E1 .. E4
  std::array<HWND, 3> StaticText{};
  HWND OkButton = nullptr;
  HWND CancelButton = nullptr;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK OctetEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR self);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildComponents();
  void CentreOverOwner();
  bool Preview(const MSG& message);

  HWND FOwner;
  UINT FDpi = 96;
  HFONT FFont = nullptr;
  HFONT FBoldFont = nullptr;
  HFONT FButtonFont = nullptr;
  int FModalResult = 0;
};

// The dialog while it is open; nothing else reads or writes it.
extern TFormAddr* FormAddr;

}  // namespace kdt
