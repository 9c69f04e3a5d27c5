// The operator's console: three relay panels side by side (RELAY A, B, C from
// left to right, that is relays 3, 2 and 1), each with its caption, two input
// buttons and its name; the menus; the one device session of the program.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "NameValidator.h"
#include "PanelModel.h"
#include "SettingsLocation.h"
#include "UnitThread.h"
#include "Widgets.h"
#include "WindowDesign.h"

namespace kdt {

// The button faces in Qt's terms. kAppTitle is not Qt's application display
// name, which the X11 platform would append to every window title.
const QColor kInput1Color{kInput1Rgb.red, kInput1Rgb.green, kInput1Rgb.blue};
const QColor kInput2Color{kInput2Rgb.red, kInput2Rgb.green, kInput2Rgb.blue};

class TFormMain : public QMainWindow {
  Q_OBJECT
 public:
  // `settingsFile`: the settings file named on the command line; empty, the
  // usual place (SettingsLocation.h).
  explicit TFormMain(std::string settingsFile = {});
  ~TFormMain() override;

  // The components, named as the window's design names them.
  std::array<TPanel*, 4> RPan{};       // [r]: relay panel of relay r (index 0 unused)
  std::array<TPanel*, 4> PRCap{};      // caption panels
  std::array<TPanel*, 4> PRName{};     // name panels
  std::array<TFlatButton*, 4> Btn1{};  // INPUT 1 buttons
  std::array<TFlatButton*, 4> Btn2{};  // INPUT 2 buttons
  TEdit* RNEdit = nullptr;
  QTimer* TimerCon = nullptr;
  QAction* MMConn = nullptr;
  QMenu* MMNet = nullptr;
  QAction* MMAddr = nullptr;
  QAction* MMNetAuto = nullptr;
  QMenu* MMSync = nullptr;
  std::array<QAction*, 4> MMSyncItem{};  // MMSync1 .. MMSync3

  PanelModel FModel;  // what the window shows and what its actions do
  std::unique_ptr<TQmObject> FSession;
  TNameValidator* FNameValidator = nullptr;  // RNEdit's
  std::uint32_t FAddress = 0;
  const std::string FSettingsFile;

  bool LoadSettings();
  bool SaveSettings();
  void UpdateSyncCaptions();
  void RNEditExit();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildComponents();
  void BuildRelayPanel(int relay, int left);
  void BuildMenu();
  void SetTabOrder();
  void FormCreate();
  void FormDestroy();
  void PlaceAt(QPoint topLeft);
  QPoint Placement() const;
  SettingsLocation SettingsLocationNow() const;
  void ShowSettingsError(const QString& text);
  void StartSession();
  void ShowRelays();

  void SessionConnect(TQmObject* sender, bool connected);
  void SessionDisconnect(TQmObject* sender, std::int32_t code);
  void SessionStatus(TQmObject* sender);
  void Btn11Click(int relay);
  void Btn21Click(int relay);
  void SendInput(std::uint8_t input, int relay);
  void MMSync1Click();
  void MMConnClick();
  void TimerConTimer();
  void PRName1DblClick(TPanel* sender);
  void RNEditKeyDown(TEdit* sender, int key);
  void PRCap3MouseDown(TPanel* sender);

 public:
  void MMAddrClick();
};

}  // namespace kdt
