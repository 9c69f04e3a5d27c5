#include "PanelModel.h"

#include "CodePage.h"
#include "TextRules.h"

namespace kdt {

PanelModel::PanelModel() {
  for (int r = 1; r <= kRelayCount; ++r) {
    RelayView& relay = relays_[r];
    relay.panelName = RelayLabel(r);
    relay.inputName = {"", relay.panelName + " INPUT 1", relay.panelName + " INPUT 2"};
    relay.namePanelName = relay.panelName + " name";
    relay.caption = relay.panelName;
    Describe(r);
  }
}

// The input buttons wait for the first status of a KDT-212: a unit of
// another kind must not be sent commands while the window shows nothing of
// it.
void PanelModel::Connected(bool connected) {
  if (connected) connectCaption_ = "Disconnect";
}

void PanelModel::Disconnected() {
  connected_ = false;
  for (int r = 1; r <= kRelayCount; ++r) {
    RelayView& relay = relays_[r];
    relay.name.clear();
    relay.face = {};
    relay.inputsEnabled = false;
    Describe(r);
  }
  EndRename();
  connectCaption_ = "Connect";
}

// A status of another model leaves the window as it was, but for the input
// buttons: a unit that no longer says it is a KDT-212 is sent no commands.
// Input bits that name neither input leave the faces as they were.
void PanelModel::Status(const UnitStatus& status) {
  if (status.model != kModelKdt212) {
    for (int r = 1; r <= kRelayCount; ++r) relays_[r].inputsEnabled = false;
    return;
  }
  connected_ = true;
  for (int r = 1; r <= kRelayCount; ++r) {
    RelayView& relay = relays_[r];
    const std::uint8_t state = status.state[r - 1];
    relay.name = DecodeToUtf8(status.name[r - 1]);
    if (const int input = InputOf(state); input != 0) {
      relay.face[kInput1] = input == kInput1 ? ButtonFace::kInput1Selected : ButtonFace::kWindow;
      relay.face[kInput2] = input == kInput2 ? ButtonFace::kInput2Selected : ButtonFace::kWindow;
    }
    relay.inputsEnabled = !IsLocked(state);
    Describe(r);
  }
}

// The clicked relay goes first; when it is in sync, every relay in sync
// follows in relay order, the clicked one included once more.
std::vector<SetInput> PanelModel::InputClicked(int input, int relay) const {
  std::vector<SetInput> commands{{input, relay}};
  if (!sync_[relay]) return commands;
  for (int r = 1; r <= kRelayCount; ++r) {
    if (sync_[r]) commands.push_back({input, r});
  }
  return commands;
}

void PanelModel::SetSync(int relay, bool inSync) {
  sync_[relay] = inSync;
  relays_[relay].caption = RelayLabel(relay) + (inSync ? " (SYNC)" : "");
}

bool PanelModel::BeginRename(int relay, bool connected) {
  if (!connected) return false;
  renaming_ = relay;
  return true;
}

// The edit takes only what the code page carries; should anything else
// reach it all the same, nothing is sent rather than an empty name.
std::optional<std::string> PanelModel::RenameKey(EditKey key, std::string_view text,
                                                 bool connected) {
  if (!connected) {
    EndRename();
    return std::nullopt;
  }
  if (key == EditKey::kOther) return std::nullopt;
  EndRename();
  if (key == EditKey::kEscape) return std::nullopt;
  std::string bytes;
  char32_t offending = 0;
  if (!EncodeFromUtf8(text, bytes, offending)) return std::nullopt;
  return std::string(TrimBlanks(bytes));
}

std::string PanelModel::RenameEditName() const {
  return renaming_ != 0 ? "New name of " + RelayLabel(renaming_) : "Relay name";
}

bool PanelModel::PressMovesFocus(int relay, bool onNamePanel) const {
  return renaming_ != 0 && !(onNamePanel && relay == renaming_);
}

// What colour and state show, in words: which input is selected, whether the
// relay is locked at the unit, and its name.
void PanelModel::Describe(int r) {
  RelayView& relay = relays_[r];
  if (!connected_) {
    relay.inputDescription = {"", "not connected", "not connected"};
    relay.nameDescription = "not connected";
    return;
  }
  const std::string lock = relay.inputsEnabled ? "" : ", locked at the unit";
  for (const int input : {kInput1, kInput2}) {
    const bool selected = relay.face[input] != ButtonFace::kWindow;
    relay.inputDescription[input] = (selected ? "selected input" : "not selected") + lock;
  }
  relay.nameDescription = relay.name.empty() ? "no name" : relay.name;
}

}  // namespace kdt
