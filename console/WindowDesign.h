// The console's two windows as they were designed, for every face that draws
// them: texts, colours, fonts, and each component's place and size in pixels
// at 96 dots per inch (a face on a denser screen scales them). Positions are
// relative to the client area, or to the relay panel that holds them.
#pragma once

#include <cstdint>

#include "Version.h"

namespace kdt {

struct Bounds {
  int left, top, width, height;
};

struct Rgb {
  std::uint8_t red, green, blue;
};

// The application title: the caption of the program's message boxes and the
// start of the main window's.
constexpr const char* kAppTitle = "VORNEX KDT-212";
constexpr const char* kVersionSuffix = " v" KDT_VERSION;
constexpr std::uint32_t kExchangeIntervalMs = 1;
constexpr int kTimerConPeriodMs = 1000;

// Button faces, as the unit's original console painted them.
constexpr Rgb kInput1Rgb{136, 255, 136};  // INPUT 1 selected: light green
constexpr Rgb kInput2Rgb{255, 204, 85};   // INPUT 2 selected: light orange

// --- The main window -------------------------------------------------------

constexpr int kClientWidth = 457;
constexpr int kClientHeight = 81;
constexpr int kRelayPanelWidth = 153;
constexpr int kRelayPanelHeight = 81;
constexpr int kRelayPanelLeft[] = {0, 304, 152, 0};  // by relay: RELAY C is rightmost
// Where the window goes when its settings cannot be read.
constexpr int kDesignedLeft = 217;
constexpr int kDesignedTop = 179;
constexpr const char* kPanelFontFace = "Tahoma";
constexpr int kPanelFontPixels = 11;
// Within a relay panel.
constexpr Bounds kCaptionBounds{1, 1, 151, 22};
constexpr Bounds kInput1Bounds{8, 26, 65, 20};
constexpr Bounds kInput2Bounds{80, 26, 65, 20};
constexpr Bounds kNameBounds{8, 53, 136, 20};
// The rename edit while it waits, hidden, on the window.
constexpr Bounds kRenameEditBounds{104, 8, 25, 17};

// --- The address dialog ----------------------------------------------------

constexpr const char* kAddressCaption = "IP address:";
constexpr int kAddressClientWidth = 193;
constexpr int kAddressClientHeight = 73;
constexpr int kOctetEditTop = 8;
constexpr int kOctetEditWidth = 33;
constexpr int kOctetEditHeight = 22;
constexpr int kOctetEditLefts[] = {8, 56, 104, 152};
constexpr int kColonLefts[] = {45, 92, 140};
constexpr int kColonTop = 10;
constexpr int kColonWidth = 9;
constexpr int kColonHeight = 18;
constexpr Bounds kOkBounds{8, 40, 113, 22};
constexpr Bounds kCancelBounds{128, 40, 57, 22};
constexpr const char* kAddressFontFace = "Verdana";
constexpr int kAddressFontPixels = 12;
constexpr int kAddressButtonFontPixels = 11;

}  // namespace kdt
