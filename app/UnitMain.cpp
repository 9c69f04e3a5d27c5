#include "UnitMain.h"

#include <QApplication>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>

#include "AddressEntry.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "UnitAddr.h"
#include "UnitProcIP.h"
#include "X11WindowHints.h"

// The icon lives in this static library: its resource must be registered by
// hand, or the linker leaves it out.
static void InitPanelResources() {
  Q_INIT_RESOURCE(panel);
}

namespace kdt {
namespace {

constexpr QPoint kDesignedPosition{kDesignedLeft, kDesignedTop};
constexpr int kNameEditMaxLength = static_cast<int>(kNameLength);

QString Text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// kWindow: no colour of its own, so that the face follows the window's.
QColor ColorOf(ButtonFace face) {
  switch (face) {
    case ButtonFace::kInput1Selected:
      return kInput1Color;
    case ButtonFace::kInput2Selected:
      return kInput2Color;
    case ButtonFace::kWindow:
      break;
  }
  return {};
}

// The designed position, on the primary screen.
QPoint DesignedPosition() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  return (primary != nullptr ? primary->geometry().topLeft() : QPoint()) + kDesignedPosition;
}

// True when a window of `size` at (left, top) would show, even partly, on a
// screen. In 64 bits: a saved position may be any 32-bit value.
bool ShowsOnAScreen(std::int64_t left, std::int64_t top, QSize size) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    if (left < std::int64_t(area.x()) + area.width() && left + size.width() > area.x() &&
        top < std::int64_t(area.y()) + area.height() && top + size.height() > area.y()) {
      return true;
    }
  }
  return false;
}

}  // namespace

TFormMain::TFormMain(std::string settingsFile) : FSettingsFile(std::move(settingsFile)) {
  BuildComponents();
  FormCreate();
}

TFormMain::~TFormMain() {
  FormDestroy();
}

void TFormMain::BuildComponents() {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  InitPanelResources();
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    icon.addFile(QString(":/icons/kdt212-panel-%1.png").arg(size), QSize(size, size));
  }
  setWindowIcon(icon);
  QFont font(kPanelFontFace);
  font.setPixelSize(kPanelFontPixels);
  setFont(font);
  auto* client = new QWidget(this);
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);
  // Left to right RELAY A, B, C; neighbours overlap by one pixel.
  for (int r : kRelaysLeftToRight) BuildRelayPanel(r, kRelayPanelLeft[r]);
  RNEdit = new TEdit(client);
  RNEdit->setGeometry(RectOf(kRenameEditBounds));
  FNameValidator = new TNameValidator(RNEdit);
  RNEdit->setValidator(FNameValidator);
  RNEdit->setMaxLength(kNameEditMaxLength);
  RNEdit->setAccessibleName(Text(FModel.RenameEditName()));
  RNEdit->hide();
  // A longer name from the unit is shown whole; the limit is for typing, and
  // holds again once an edit brings the text within it.
  connect(RNEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (text.size() <= kNameEditMaxLength) RNEdit->setMaxLength(kNameEditMaxLength);
  });
  connect(RNEdit, &TEdit::KeyDown, this, &TFormMain::RNEditKeyDown);
  connect(RNEdit, &TEdit::Exit, this, [this] { RNEditExit(); });
  TimerCon = new QTimer(this);
  TimerCon->setInterval(kTimerConPeriodMs);
  connect(TimerCon, &QTimer::timeout, this, &TFormMain::TimerConTimer);
  BuildMenu();
  SetTabOrder();
  ShowRelays();
  layout()->setSizeConstraint(QLayout::SetFixedSize);  // the operator cannot resize it
  PlaceAt(DesignedPosition());
}

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  SetMotifHints(this, kFixedWindowHints);
}

void TFormMain::BuildRelayPanel(int r, int left) {
  RPan[r] = new TPanel(centralWidget(), TPanel::Border::kFlat);
  RPan[r]->setGeometry(left, 0, kRelayPanelWidth, kRelayPanelHeight);
  RPan[r]->Tag = r;
  PRCap[r] = new TPanel(RPan[r], TPanel::Border::kNone);
  PRCap[r]->setGeometry(RectOf(kCaptionBounds));
  const RelayView& view = FModel.Relay(r);
  PRCap[r]->SetCaption(Text(view.caption));
  Btn1[r] = new TFlatButton("INPUT 1", RPan[r]);
  Btn1[r]->setGeometry(RectOf(kInput1Bounds));
  Btn2[r] = new TFlatButton("INPUT 2", RPan[r]);
  Btn2[r]->setGeometry(RectOf(kInput2Bounds));
  PRName[r] = new TPanel(RPan[r], TPanel::Border::kFlat);
  PRName[r]->setGeometry(RectOf(kNameBounds));
  QFont bold = font();
  bold.setBold(true);
  PRName[r]->setFont(bold);
  for (auto* button : {Btn1[r], Btn2[r]}) button->Tag = r;
  PRName[r]->Tag = r;
  RPan[r]->setAccessibleName(Text(view.panelName));
  Btn1[r]->setAccessibleName(Text(view.inputName[kInput1]));
  Btn2[r]->setAccessibleName(Text(view.inputName[kInput2]));
  PRName[r]->setAccessibleName(Text(view.namePanelName));
  connect(PRName[r], &TPanel::DblClick, this, &TFormMain::PRName1DblClick);
  for (TPanel* panel : {RPan[r], PRCap[r], PRName[r]}) {
    connect(panel, &TPanel::MouseDown, this, &TFormMain::PRCap3MouseDown);
  }
  connect(Btn1[r], &QAbstractButton::clicked, this, [this, r] { Btn11Click(r); });
  connect(Btn2[r], &QAbstractButton::clicked, this, [this, r] { Btn21Click(r); });
}

void TFormMain::BuildMenu() {
  MMConn = menuBar()->addAction(Text(FModel.ConnectCaption()));
  connect(MMConn, &QAction::triggered, this, &TFormMain::MMConnClick);
  MMNet = menuBar()->addMenu("&Network");
  MMAddr = MMNet->addAction("IP address...");
  connect(MMAddr, &QAction::triggered, this, &TFormMain::MMAddrClick);
  MMNet->addSeparator();
  MMNetAuto = MMNet->addAction("Autoconnect");
  MMNetAuto->setCheckable(true);
  connect(MMNetAuto, &QAction::toggled, this, [this](bool on) { FModel.SetAutoConnect(on); });
  MMSync = menuBar()->addMenu("&Sync");
  for (int r : kRelaysLeftToRight) {
    MMSyncItem[r] = MMSync->addAction(Text(FModel.Relay(r).panelName));
    MMSyncItem[r]->setCheckable(true);
    MMSyncItem[r]->setData(r);  // the item's tag
    connect(MMSyncItem[r], &QAction::toggled, this, [this, r](bool on) { FModel.SetSync(r, on); });
    connect(MMSyncItem[r], &QAction::triggered, this, &TFormMain::MMSync1Click);
  }
}

void TFormMain::SetTabOrder() {
  QWidget* previous = nullptr;
  for (QWidget* widget : {static_cast<QWidget*>(Btn1[3]), static_cast<QWidget*>(Btn2[3]),
                          static_cast<QWidget*>(Btn1[2]), static_cast<QWidget*>(Btn2[2]),
                          static_cast<QWidget*>(Btn1[1]), static_cast<QWidget*>(Btn2[1]),
                          static_cast<QWidget*>(RNEdit)}) {
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
}

void TFormMain::FormCreate() {
  setWindowTitle(QString(kAppTitle) + kVersionSuffix);
  FSession = std::make_unique<TQmObject>();
  FSession->OnConnect.Bind(this, &TFormMain::SessionConnect);
  FSession->OnDisconnect.Bind(this, &TFormMain::SessionDisconnect);
  FSession->OnStatus.Bind(this, &TFormMain::SessionStatus);
  RNEdit->setFont(PRName[1]->font());
  TimerCon->start();
  if (!LoadSettings()) return;
  UpdateSyncCaptions();
}

void TFormMain::FormDestroy() {
  // No connection may start while the window goes: a failed save's message
  // box would otherwise let the timer start one that the end must wait for.
  TimerCon->stop();
  SaveSettings();
  FSession.reset();  // stops the worker, which says goodbye, and waits for it
}

bool TFormMain::LoadSettings() {
  PanelSettings settings;
  std::string error;
  if (!LoadPanelSettings(SettingsLocationNow().path, settings, error)) {
    ShowSettingsError(QString::fromStdString(error));
    return false;
  }
  // A position off every screen (a monitor since removed, a hand-edited
  // file) would hide the window for good: it opens where it was designed to.
  if (ShowsOnAScreen(settings.left, settings.top, sizeHint())) {
    PlaceAt({settings.left, settings.top});
  } else {
    PlaceAt(DesignedPosition());
  }
  FAddress = settings.address;
  MMNetAuto->setChecked(settings.autoConnect);
  for (int r = 1; r <= kRelayCount; ++r) MMSyncItem[r]->setChecked(settings.sync[r - 1]);
  return true;
}

bool TFormMain::SaveSettings() {
  PanelSettings settings;
  settings.left = Placement().x();
  settings.top = Placement().y();
  settings.address = FAddress;
  settings.autoConnect = FModel.AutoConnect();
  for (int r = 1; r <= kRelayCount; ++r) settings.sync[r - 1] = FModel.InSync(r);
  std::string error;
  const SettingsLocation location = SettingsLocationNow();
  if (location.inUserConfig) MakeSettingsFolder(location.path);  // a failure shows as the save's
  if (SavePanelSettings(location.path, settings, error)) return true;
  ShowSettingsError(QString::fromStdString(error));
  return false;
}

// The position is kept as the client area's, in both directions. Before the
// window is first shown its frame is not known, and a window manager places
// a window by its client area (Openbox, with the gravity Qt gives): a
// position saved with the frame and restored without it would creep by the
// frame's size on every run.
void TFormMain::PlaceAt(QPoint topLeft) {
  setGeometry(QRect(topLeft, size()));
}

QPoint TFormMain::Placement() const {
  return geometry().topLeft();
}

SettingsLocation TFormMain::SettingsLocationNow() const {
  if (!FSettingsFile.empty()) return {FSettingsFile, false};
  return ChooseSettingsLocation(QCoreApplication::applicationFilePath().toStdString());
}

void TFormMain::ShowSettingsError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, kAppTitle, text, QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TFormMain::UpdateSyncCaptions() {
  for (int r = 1; r <= kRelayCount; ++r) {
    const QString caption = Text(FModel.Relay(r).caption);
    PRCap[r]->SetCaption(caption);
    PRCap[r]->setAccessibleName(caption);
  }
}

// Names, faces, enabled states and what they say to screen readers.
void TFormMain::ShowRelays() {
  for (int r = 1; r <= kRelayCount; ++r) {
    const RelayView& view = FModel.Relay(r);
    PRName[r]->SetCaption(Text(view.name));
    PRName[r]->setAccessibleDescription(Text(view.nameDescription));
    for (const int input : {kInput1, kInput2}) {
      TFlatButton* button = input == kInput1 ? Btn1[r] : Btn2[r];
      button->SetFaceColor(ColorOf(view.face[input]));
      button->setEnabled(view.inputsEnabled);
      button->setAccessibleDescription(Text(view.inputDescription[input]));
    }
  }
}

void TFormMain::RNEditExit() {
  FModel.EndRename();
  RNEdit->setAccessibleName(Text(FModel.RenameEditName()));
  RNEdit->clear();
  RNEdit->hide();
  if (RNEdit->parentWidget() != centralWidget()) RNEdit->setParent(centralWidget());
}

void TFormMain::SessionConnect(TQmObject*, bool connected) {
  FModel.Connected(connected);
  MMConn->setText(Text(FModel.ConnectCaption()));
}

void TFormMain::SessionDisconnect(TQmObject*, std::int32_t) {
  FModel.Disconnected();
  ShowRelays();
  RNEditExit();
  MMConn->setText(Text(FModel.ConnectCaption()));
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

void TFormMain::SendInput(std::uint8_t input, int relay) {
  for (const SetInput& command : FModel.InputClicked(input, relay)) {
    FSession->SendSetInput(static_cast<std::uint8_t>(command.input),
                           static_cast<std::uint8_t>(command.relay));
  }
}

void TFormMain::MMSync1Click() {
  UpdateSyncCaptions();
}

void TFormMain::MMConnClick() {
  if (FSession->IsRunning()) {
    FSession->Stop();
  } else {
    StartSession();
  }
}

void TFormMain::TimerConTimer() {
  if (FModel.StartsOnTimer(FSession->IsRunning())) StartSession();
}

void TFormMain::PRName1DblClick(TPanel* sender) {
  const int r = sender->Tag;
  if (!FModel.BeginRename(r, FSession->IsConnected())) return;
  RNEdit->Tag = r;
  RNEdit->setAccessibleName(Text(FModel.RenameEditName()));
  RNEdit->setParent(RPan[r]);
  RNEdit->setGeometry(PRName[r]->geometry());
  RNEdit->show();
  const QString name = PRName[r]->Caption();
  RNEdit->setMaxLength(std::max<int>(kNameEditMaxLength, static_cast<int>(name.size())));
  FNameValidator->Tolerate(name);
  RNEdit->setText(name);
  RNEdit->setFocus();
}

void TFormMain::RNEditKeyDown(TEdit*, int key) {
  const EditKey edit = key == Qt::Key_Return || key == Qt::Key_Enter ? EditKey::kEnter
                       : key == Qt::Key_Escape                       ? EditKey::kEscape
                                                                     : EditKey::kOther;
  const std::optional<std::string> name =
      FModel.RenameKey(edit, RNEdit->text().toStdString(), FSession->IsConnected());
  if (name) FSession->SendSetName(*name, static_cast<std::uint8_t>(RNEdit->Tag));
  if (FModel.RenamedRelay() == 0) RNEditExit();
}

// A press anywhere but on the name panel under the edit takes the focus, and
// with it ends the rename without sending.
void TFormMain::PRCap3MouseDown(TPanel* sender) {
  const int r = sender->Tag;
  if (!FModel.PressMovesFocus(r, sender == PRName[r])) return;
  sender->setFocus(Qt::MouseFocusReason);
}

void TFormMain::MMAddrClick() {
  FormAddr = new TFormAddr(this);
  std::array<TNumEdit*, 4> edits = {FormAddr->E1, FormAddr->E2, FormAddr->E3, FormAddr->E4};
  const OctetArray octets = UnpackOctets(FAddress);
  for (std::size_t k = 0; k < edits.size(); ++k) edits[k]->SetValue(octets[k]);
  if (FormAddr->exec() == TFormAddr::kModalOk) {
    std::array<int, 4> values{};
    for (std::size_t k = 0; k < edits.size(); ++k) values[k] = edits[k]->Value();
    FAddress = AddressOfEntries(values);
    SaveSettings();
  }
  FormAddr->deleteLater();
  FormAddr = nullptr;
}

void TFormMain::StartSession() {
  FSession->Start(IPToStr(FAddress), kUnitPort, kExchangeIntervalMs);
}

}  // namespace kdt
