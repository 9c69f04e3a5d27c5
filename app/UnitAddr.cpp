/*
 * Collects an address in four numeric octet edits separated by colon labels, with Ok and Cancel
 * buttons that end exec with their modal result. Every edit and button sends its key presses
 * through the dialog's event filter. There, Enter on a button without Shift, Ctrl or Alt clicks
 * it, other Enter presses confirm and Escape cancels. The edits open with a placeholder that the
 * caller overwrites before exec and reads back after Ok.
 */
#include "UnitAddr.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "AddressEntry.h"
#include "WindowDesign.h"
#include "X11WindowHints.h"

namespace kdt {

// Points at the dialog only while the main window's address command runs it; null otherwise.
TFormAddr* FormAddr = nullptr;

namespace {

constexpr QSize kEditSize{kOctetEditWidth, kOctetEditHeight};
constexpr QSize kColonSize{kColonWidth, kColonHeight};
constexpr int kPlaceholderValue = 999;  // always replaced before the dialog shows

bool IsEnter(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

TFormAddr::TFormAddr(QWidget* owner) : QDialog(owner) {
  setWindowTitle(kAddressCaption);
  // Only a title bar is asked for, with no minimize, maximize or close button hints.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  QFont font(kAddressFontFace);
  font.setPixelSize(kAddressFontPixels);
  setFont(font);
  setFixedSize(kAddressClientWidth, kAddressClientHeight);
  PanBack = new TPanel(this, TPanel::Border::kFlat);
  PanBack->setGeometry(0, 0, kAddressClientWidth, kAddressClientHeight);
  E1 = AddOctetEdit(kOctetEditLefts[0]);
  E2 = AddOctetEdit(kOctetEditLefts[1]);
  E3 = AddOctetEdit(kOctetEditLefts[2]);
  E4 = AddOctetEdit(kOctetEditLefts[3]);
  QFont bold = font;
  bold.setBold(true);
  for (std::size_t i = 0; i < StaticText.size(); ++i) {
    StaticText[i] = new QLabel(":", PanBack);
    StaticText[i]->setTextFormat(Qt::PlainText);
    StaticText[i]->setAlignment(Qt::AlignCenter);
    StaticText[i]->setFont(bold);
    StaticText[i]->setGeometry(QRect(QPoint(kColonLefts[i], kColonTop), kColonSize));
  }
  OkButton = AddButton("Ok", RectOf(kOkBounds), kModalOk);
  CancelButton = AddButton("Cancel", RectOf(kCancelBounds), kModalCancel);
  // The chain runs from Cancel, where the focus opens, through the four edits in order to Ok.
  setTabOrder(CancelButton, E1);
  setTabOrder(E1, E2);
  setTabOrder(E2, E3);
  setTabOrder(E3, E4);
  setTabOrder(E4, OkButton);
}

void TFormAddr::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  SetMotifHints(this, kToolWindowHints);
  CancelButton->setFocus();  // where the dialog opens
}

void TFormAddr::closeEvent(QCloseEvent* event) {
  // A close from the window manager ends exec as Cancel; once done() has hidden the dialog, the
  // close is only accepted.
  if (isVisible()) done(kModalCancel);
  event->accept();
}

TNumEdit* TFormAddr::AddOctetEdit(int left) {
  auto* edit = new TNumEdit(PanBack, kOctetMin, kOctetMax);
  edit->setGeometry(QRect(QPoint(left, kOctetEditTop), kEditSize));
  edit->SetValue(kPlaceholderValue);
  // The filter passes this edit's key presses through eventFilter before the edit sees them.
  edit->installEventFilter(this);
  return edit;
}

QPushButton* TFormAddr::AddButton(const QString& text, const QRect& bounds, int modalResult) {
  auto* button = new QPushButton(text, PanBack);
  button->setGeometry(bounds);
  button->setAutoDefault(false);  // neither button is the default: Enter is handled below
  button->setAttribute(Qt::WA_Hover);
  QFont font(kAddressFontFace);
  font.setPixelSize(kAddressButtonFontPixels);
  button->setFont(font);
  button->installEventFilter(this);
  // Either button ends exec with its own modal result.
  connect(button, &QPushButton::clicked, this, [this, modalResult] { done(modalResult); });
  return button;
}

bool TFormAddr::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // On a button, Enter without Shift, Ctrl or Alt presses that button.
  auto* button = qobject_cast<QPushButton*>(watched);
  if (button != nullptr && IsEnter(key->key()) &&
      (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
    button->click();
    return true;
  }
  // Any other key goes to FormKeyDown. If Enter or Escape closed the dialog there, the key is
  // swallowed so no edit receives it; otherwise it continues as usual.
  FormKeyDown(key->key());
  return isVisible() ? QDialog::eventFilter(watched, event) : true;
}

void TFormAddr::FormKeyDown(int key) {
  // Enter confirms as OK does: the edit with the focus checks its range first,
  // as it would on losing the focus to the Ok button.
  if (IsEnter(key)) {
    // With the focus on a button instead, no range check runs.
    if (auto* edit = qobject_cast<TNumEdit*>(focusWidget())) edit->CheckRange();
    done(kModalOk);
  }
  if (key == Qt::Key_Escape) done(kModalCancel);
}

}  // namespace kdt
