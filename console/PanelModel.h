// What the console's window shows and what the operator's actions do, with
// no toolkit: each relay panel's caption, name, button faces, enabled state
// and the words a screen reader gives them; the Connect item's caption; the
// sync selection and the commands a click queues; Autoconnect's timer; a
// rename in place. A window (Qt's, or the platform's own) draws what this
// says after each event and hands it the operator's actions; it holds no
// rule of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Relays.h"
#include "UnitFrames.h"

namespace kdt {

// An input button's face: the window's colour, or the colour of the input it
// shows selected.
enum class ButtonFace { kWindow, kInput1Selected, kInput2Selected };

struct RelayView {
  // What a screen reader calls the panel ("RELAY B"), each input button
  // ("RELAY B INPUT 1", [0] unused) and the name ("RELAY B name").
  std::string panelName;
  std::array<std::string, 3> inputName;
  std::string namePanelName;
  std::string caption;               // "RELAY B (SYNC)": also the caption's accessible name
  std::string name;                  // UTF-8; empty while not connected
  std::array<ButtonFace, 3> face{};  // [n]: INPUT n's button; [0] unused
  bool inputsEnabled = false;
  // What colour and state say, in words: [n] for INPUT n, and the name's.
  std::array<std::string, 3> inputDescription;
  std::string nameDescription;
};

struct SetInput {
  int input;
  int relay;
  bool operator==(const SetInput&) const = default;
};

// A key in the rename edit, as far as a rename cares.
enum class EditKey { kEnter, kEscape, kOther };

class PanelModel {
 public:
  PanelModel();

  // The session's events.
  void Connected(bool connected);
  void Disconnected();
  void Status(const UnitStatus& status);

  // The commands a click on INPUT `input` of `relay` queues, in order.
  std::vector<SetInput> InputClicked(int input, int relay) const;
  void SetSync(int relay, bool inSync);
  bool InSync(int relay) const { return sync_[relay]; }
  void SetAutoConnect(bool on) { autoConnect_ = on; }
  bool AutoConnect() const { return autoConnect_; }
  // At each period of the connection timer: whether it starts the session.
  bool StartsOnTimer(bool sessionRunning) const { return autoConnect_ && !sessionRunning; }

  // A double click on `relay`'s name: true when a rename opens, its edit
  // holding the relay's name.
  bool BeginRename(int relay, bool connected);
  // A key in the edit holding `text`: the name to send, as the unit's bytes,
  // when Enter takes it. Enter and Escape end the rename, and so does any
  // key once the session is no longer connected.
  std::optional<std::string> RenameKey(EditKey key, std::string_view text, bool connected);
  void EndRename() { renaming_ = 0; }
  int RenamedRelay() const { return renaming_; }  // 0: no rename under way
  std::string RenameEditName() const;
  // A press on a panel moves the focus, and so ends a rename, unless it is
  // on the name under the edit (or no rename is under way).
  bool PressMovesFocus(int relay, bool onNamePanel) const;

  const RelayView& Relay(int relay) const { return relays_[relay]; }
  const std::string& ConnectCaption() const { return connectCaption_; }

 private:
  void Describe(int relay);

  std::array<RelayView, kRelayCount + 1> relays_;  // [r]; [0] unused
  std::array<bool, kRelayCount + 1> sync_{};
  bool autoConnect_ = false;
  bool connected_ = false;
  int renaming_ = 0;
  std::string connectCaption_ = "&Connect";
};

}  // namespace kdt
