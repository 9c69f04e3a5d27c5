// The console's rules without a window: what each event makes the relay
// panels show, what a click queues, and how a rename runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PanelModel.h"

namespace kdt {
namespace {

constexpr std::uint8_t kOtherModel = 211;

UnitStatus StatusOf(std::uint8_t state1, std::uint8_t state2, std::uint8_t state3,
                    std::uint8_t model = kModelKdt212) {
  UnitStatus status;
  status.model = model;
  status.state = {state1, state2, state3};
  status.name = {"Camera 3", "", "\xD1\xF2\xF3\xE4\xE8\xFF"};  // "Студия" in windows-1251
  return status;
}

// A connected model that has shown one status with both inputs selected
// somewhere, so that every later case starts from known faces.
PanelModel ShowingStatus() {
  PanelModel model;
  model.Connected(true);
  model.Status(StatusOf(0x01, 0x02, 0x01));
  return model;
}

TEST(PanelModel, StartsDisconnectedWithTheDesignedCaptions) {
  const PanelModel model;
  EXPECT_EQ(model.ConnectCaption(), "&Connect");
  const RelayView& relayA = model.Relay(3);
  EXPECT_EQ(relayA.caption, "RELAY A");
  EXPECT_EQ(relayA.inputName[kInput2], "RELAY A INPUT 2");
  EXPECT_EQ(relayA.namePanelName, "RELAY A name");
  EXPECT_FALSE(relayA.inputsEnabled);
  EXPECT_EQ(relayA.face[kInput1], ButtonFace::kWindow);
  EXPECT_EQ(relayA.inputDescription[kInput1], "not connected");
  EXPECT_EQ(relayA.nameDescription, "not connected");
}

struct StateCase {
  const char* what;
  std::uint8_t state;  // of relay 1, from ShowingStatus's INPUT 1
  ButtonFace face1, face2;
  bool enabled;
  const char* description1;
};

// Bits 0 and 1 choose the face, bit 6 the enabled state; bits that name
// neither input leave the faces as they were, and no other bit counts.
TEST(PanelModel, AStatusSetsFacesAndEnabledStateFromTheStateByte) {
  const StateCase cases[] = {
      {"INPUT 2", 0x02, ButtonFace::kWindow, ButtonFace::kInput2Selected, true, "not selected"},
      {"INPUT 1", 0x01, ButtonFace::kInput1Selected, ButtonFace::kWindow, true, "selected input"},
      {"neither (0)", 0x00, ButtonFace::kInput1Selected, ButtonFace::kWindow, true,
       "selected input"},
      {"neither (3)", 0x03, ButtonFace::kInput1Selected, ButtonFace::kWindow, true,
       "selected input"},
      {"INPUT 2, locked", 0x42, ButtonFace::kWindow, ButtonFace::kInput2Selected, false,
       "not selected, locked at the unit"},
      {"other bits", 0xBE, ButtonFace::kWindow, ButtonFace::kInput2Selected, true, "not selected"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.what);
    PanelModel model = ShowingStatus();
    model.Status(StatusOf(c.state, 0x02, 0x01));
    const RelayView& relayC = model.Relay(1);
    EXPECT_EQ(relayC.face[kInput1], c.face1);
    EXPECT_EQ(relayC.face[kInput2], c.face2);
    EXPECT_EQ(relayC.inputsEnabled, c.enabled);
    EXPECT_EQ(relayC.inputDescription[kInput1], c.description1);
    EXPECT_TRUE(model.Relay(2).inputsEnabled);  // the lock is the relay's own
  }
}

TEST(PanelModel, NamesAreShownAsUnicodeAndAnEmptyOneIsSaidToBeSo) {
  const PanelModel model = ShowingStatus();
  EXPECT_EQ(model.Relay(1).name, "Camera 3");
  EXPECT_EQ(model.Relay(3).name, "Студия");
  EXPECT_EQ(model.Relay(3).nameDescription, "Студия");
  EXPECT_EQ(model.Relay(2).name, "");
  EXPECT_EQ(model.Relay(2).nameDescription, "no name");
}

// The buttons wait for a status of a KDT-212; one of another model changes
// nothing but the buttons, which it disables.
TEST(PanelModel, OnlyAStatusOfAKdt212EnablesTheInputs) {
  PanelModel model;
  model.Connected(true);
  EXPECT_EQ(model.ConnectCaption(), "Disconnect");
  EXPECT_FALSE(model.Relay(1).inputsEnabled);

  model = ShowingStatus();
  model.Status(StatusOf(0x02, 0x01, 0x02, kOtherModel));
  for (int r = 1; r <= kRelayCount; ++r) EXPECT_FALSE(model.Relay(r).inputsEnabled);
  EXPECT_EQ(model.Relay(1).face[kInput1], ButtonFace::kInput1Selected);
  EXPECT_EQ(model.Relay(1).name, "Camera 3");
}

TEST(PanelModel, AnEndedConnectionClearsEverythingAndEndsARename) {
  PanelModel model = ShowingStatus();
  ASSERT_TRUE(model.BeginRename(2, true));
  model.Disconnected();
  EXPECT_EQ(model.ConnectCaption(), "Connect");
  EXPECT_EQ(model.RenamedRelay(), 0);
  for (int r = 1; r <= kRelayCount; ++r) {
    const RelayView& relay = model.Relay(r);
    EXPECT_EQ(relay.name, "");
    EXPECT_EQ(relay.face[kInput1], ButtonFace::kWindow);
    EXPECT_EQ(relay.face[kInput2], ButtonFace::kWindow);
    EXPECT_FALSE(relay.inputsEnabled);
    EXPECT_EQ(relay.inputDescription[kInput2], "not connected");
  }
}

// A first exchange that fails ends a connection that never was: the caption
// loses its accelerator all the same, and a failed attempt changes nothing.
TEST(PanelModel, TheConnectCaptionFollowsTheSessionsEventsOnly) {
  PanelModel model;
  model.Connected(false);
  EXPECT_EQ(model.ConnectCaption(), "&Connect");
  model.Disconnected();
  EXPECT_EQ(model.ConnectCaption(), "Connect");
}

struct ClickCase {
  std::vector<int> inSync;
  int input, relay;
  std::vector<SetInput> queued;
};

TEST(PanelModel, AClickQueuesTheClickedRelayThenEveryRelayInSync) {
  const ClickCase cases[] = {
      {{}, 2, 3, {{2, 3}}},
      {{1, 3}, 2, 3, {{2, 3}, {2, 1}, {2, 3}}},
      {{1, 3}, 2, 2, {{2, 2}}},
      {{2}, 1, 2, {{1, 2}, {1, 2}}},
      {{1, 2, 3}, 1, 1, {{1, 1}, {1, 1}, {1, 2}, {1, 3}}},
  };
  for (const ClickCase& c : cases) {
    PanelModel model;
    for (const int r : c.inSync) model.SetSync(r, true);
    EXPECT_EQ(model.InputClicked(c.input, c.relay), c.queued)
        << "INPUT " << c.input << " of relay " << c.relay;
  }
}

TEST(PanelModel, ARelayInSyncSaysSoInItsCaptionUntilTakenOut) {
  PanelModel model;
  model.SetSync(2, true);
  EXPECT_EQ(model.Relay(2).caption, "RELAY B (SYNC)");
  EXPECT_EQ(model.Relay(1).caption, "RELAY C");
  model.SetSync(2, false);
  EXPECT_EQ(model.Relay(2).caption, "RELAY B");
}

TEST(PanelModel, TheTimerStartsTheSessionOnlyWithAutoconnectAndNoSessionRunning) {
  PanelModel model;
  EXPECT_FALSE(model.StartsOnTimer(false));
  model.SetAutoConnect(true);
  EXPECT_TRUE(model.StartsOnTimer(false));
  EXPECT_FALSE(model.StartsOnTimer(true));
}

struct RenameCase {
  const char* what;
  EditKey key;
  const char* text;
  bool connected;
  std::optional<std::string> sent;
  bool stillOpen;
};

TEST(PanelModel, ARenameSendsOnlyOnEnterWhileConnected) {
  const RenameCase cases[] = {
      {"Enter, blanks around", EditKey::kEnter, "  Studio 2 \t", true, "Studio 2", false},
      {"Enter, only blanks", EditKey::kEnter, "   ", true, "", false},
      {"Enter, Cyrillic", EditKey::kEnter, "Студия", true, "\xD1\xF2\xF3\xE4\xE8\xFF", false},
      {"Enter, outside the code page", EditKey::kEnter, "中", true, std::nullopt, false},
      {"Escape", EditKey::kEscape, "Studio 2", true, std::nullopt, false},
      {"another key", EditKey::kOther, "Studio 2", true, std::nullopt, true},
      {"Enter, no longer connected", EditKey::kEnter, "Studio 2", false, std::nullopt, false},
      {"another key, no longer connected", EditKey::kOther, "S", false, std::nullopt, false},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.what);
    PanelModel model = ShowingStatus();
    ASSERT_TRUE(model.BeginRename(2, true));
    EXPECT_EQ(model.RenameEditName(), "New name of RELAY B");
    EXPECT_EQ(model.RenameKey(c.key, c.text, c.connected), c.sent);
    EXPECT_EQ(model.RenamedRelay(), c.stillOpen ? 2 : 0);
  }
}

TEST(PanelModel, NoRenameOpensWhileNotConnected) {
  PanelModel model;
  EXPECT_FALSE(model.BeginRename(1, false));
  EXPECT_EQ(model.RenamedRelay(), 0);
  EXPECT_EQ(model.RenameEditName(), "Relay name");
}

// Only a press on the name under the edit leaves a rename open.
TEST(PanelModel, APressElsewhereThanTheEditedNameEndsTheRename) {
  PanelModel model = ShowingStatus();
  EXPECT_FALSE(model.PressMovesFocus(2, true));  // no rename under way
  ASSERT_TRUE(model.BeginRename(2, true));
  EXPECT_FALSE(model.PressMovesFocus(2, true));
  EXPECT_TRUE(model.PressMovesFocus(2, false));  // its panel or caption
  EXPECT_TRUE(model.PressMovesFocus(3, true));   // another relay's name
  EXPECT_TRUE(model.PressMovesFocus(0, false));  // a caption: no tag
}

}  // namespace
}  // namespace kdt
