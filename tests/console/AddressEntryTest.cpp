// The address dialog's rules without a window: what its numeric edits take,
// show and read, their range check, and the address OK makes.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "AddressEntry.h"

namespace kdt {
namespace {

// Half-typed negatives such as "(" and "-(" pass, but a sign after digits, a doubled or misplaced
// parenthesis, a decimal point or a leading space does not.
TEST(AddressEntry, TypingTakesDigitsGroupsASignAndTheNegativeParentheses) {
  for (const char* text : {"", "0", "255", "1,234", "-12", "+12", "(12)", "-(", "("}) {
    EXPECT_TRUE(NumberTextAllowed(text)) << text;
  }
  for (const char* text : {"a", "12a", "1.5", " 12", "12-", "((1", "1)2", "--1", "١٢"}) {
    EXPECT_FALSE(NumberTextAllowed(text)) << text;
  }
}

// Pairs an entry's text with the int it stands for, used both for reading text and for showing a
// value.
struct ValueCase {
  const char* text;
  int value;
};

// Leading spaces are skipped ("  (7)" reads as -7), and digits beyond int's range clamp to INT_MAX
// or INT_MIN.
TEST(AddressEntry, ANumberReadsAsItsDisplayMeansIt) {
  const ValueCase cases[] = {
      {"", 0},
      {"192", 192},
      {"1,234", 1234},
      {"(12)", -12},
      {"-12", -12},
      {"+12", 12},
      {"  (7)", -7},
      {"99999999999999999999", INT_MAX},
      {"(99999999999999999999)", INT_MIN},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(NumberValue(c.text), c.value) << c.text;
}

TEST(AddressEntry, ANumberShowsGroupedAndANegativeOneInParentheses) {
  const ValueCase cases[] = {
      {"0", 0}, {"255", 255}, {"1,000", 1000}, {"(12)", -12}, {"(2,147,483,648)", INT_MIN},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.text);
    // The round trip holds even at INT_MIN, whose magnitude of 2,147,483,648 is one more than
    // INT_MAX.
    EXPECT_EQ(NumberValue(NumberText(c.value)), c.value);
  }
}

// nullopt means the text stands as typed; a string is the text that replaces it.
struct RangeCase {
  const char* text;
  std::optional<std::string> shown;
};

// Blank or all-space text is left alone rather than replaced.
TEST(AddressEntry, AValueOutsideTheRangeIsReplacedByTheNearestBound) {
  const RangeCase cases[] = {
      {"256", "255"},        {"99999999999", "255"}, {"(1)", "0"},       {"-5", "0"},
      {"255", std::nullopt}, {"0", std::nullopt},    {"", std::nullopt}, {"  ", std::nullopt},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(RangeChecked(c.text, kOctetMin, kOctetMax), c.shown) << c.text;
  }
}

// Through the address text: an octet out of range zeroes itself and every
// later one.
TEST(AddressEntry, OkMakesTheAddressOfTheFourValues) {
  // The first octet goes in the low byte: 127 is 0x7F in bits 0–7 and the final 1 lands in bits
  // 24–31.
  EXPECT_EQ(AddressOfEntries({127, 0, 0, 1}), 0x0100007Fu);
  EXPECT_EQ(AddressOfEntries({192, 168, 0, 200}), 0xC800A8C0u);
  // Both 300 and -1 are out of range for the second octet, so only the 10 is left, in the low
  // byte.
  EXPECT_EQ(AddressOfEntries({10, 300, 1, 1}), 0x0000000Au);
  EXPECT_EQ(AddressOfEntries({10, -1, 1, 1}), 0x0000000Au);
}

}  // namespace
}  // namespace kdt
