// The address dialog's rules, with no toolkit: its four numeric edits (what
// they let be typed, how they show and read a whole number, the check of
// its range) and the address that OK makes of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kdt {

constexpr int kOctetMin = 0;
constexpr int kOctetMax = 255;

// What a numeric edit may hold while typed: digits, group commas, a leading
// sign and the parentheses of the negative display "(12)".
bool NumberTextAllowed(std::string_view text);
// Blank reads 0; "(12)" and "-12" read -12; digits beyond what an int holds
// read as the largest value, so that the range check still sees them out of
// range.
int NumberValue(std::string_view text);
// The display format ",0;(,0)": grouped digits, a negative value in
// parentheses.
std::string NumberText(int value);
// What the edit shows after its range is checked: the nearest bound for a
// value outside, nothing new for a value inside or a blank edit.
std::optional<std::string> RangeChecked(std::string_view text, int minimum, int maximum);

// The address OK makes of the four edits' values: read as address text, so
// that a value out of range zeroes its octet and every later one.
std::uint32_t AddressOfEntries(const std::array<int, 4>& values);

}  // namespace kdt
