/*
 * The address dialog's numeric rules: NumberTextAllowed filters what an edit may hold, NumberValue
 * reads it as an int, NumberText formats an int for display, RangeChecked joins the reading and
 * the formatting to snap an out-of-range entry to its bound, and AddressOfEntries joins four
 * values into dotted text for StrToIP.
 */
#include "AddressEntry.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "UnitProcIP.h"

namespace kdt {
namespace {

constexpr const char* kBlanks = " \t\n\v\f\r";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// [+-]?\(?[0-9,]*\)?
bool NumberTextAllowed(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  if (at < text.size() && text[at] == '(') ++at;
  while (at < text.size() && (IsDigit(text[at]) || text[at] == ',')) ++at;
  if (at < text.size() && text[at] == ')') ++at;
  // Anything left unread, such as a second sign or a digit after ')', rejects the text; empty text
  // passes.
  return at == text.size();
}

int NumberValue(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  // Only the first non-blank character decides the sign, so "1-2" reads 12.
  const bool negative =
      first != std::string_view::npos && (text[first] == '(' || text[first] == '-');
  long long magnitude = 0;
  for (const char c : text) {
    // The cap stops overflow however many digits come; "99999999999" reads INT_MAX, and with a
    // minus sign INT_MIN.
    if (IsDigit(c)) magnitude = std::min<long long>(magnitude * 10 + (c - '0'), INT_MAX + 1LL);
  }
  const long long value = negative ? -magnitude : magnitude;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string NumberText(int value) {
  const std::string digits = std::to_string(std::llabs(static_cast<long long>(value)));
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose remaining count is a multiple of three: 1234567 gives
    // 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return value < 0 ? "(" + grouped + ")" : grouped;
}

std::optional<std::string> RangeChecked(std::string_view text, int minimum, int maximum) {
  if (text.find_first_not_of(kBlanks) == std::string_view::npos) return std::nullopt;
  const int value = NumberValue(text);
  if (value < minimum) return NumberText(minimum);
  if (value > maximum) return NumberText(maximum);
  return std::nullopt;
}

std::uint32_t AddressOfEntries(const std::array<int, 4>& values) {
  std::string text;
  for (const int value : values) text += (text.empty() ? "" : ".") + std::to_string(value);
  return StrToIP(text);
}

}  // namespace kdt
