// alphabet_test.cpp - the beacon's Morse table is the one definition of what
// can be keyed: the text converter's output alphabet is checked against it
// when this test is compiled.
#include <gtest/gtest.h>

#include "../../converter/rules.h"
#include "keyer.h"

namespace beacon {
namespace {

static_assert(plindo::MORSE_ALPHABET == MORSE_ALPHABET,
              "plindo writes what the beacon's table keys, no more");

TEST(MorseTable, EveryCharacterPlindoWritesIsKeyable) {
  for (char c : plindo::MORSE_ALPHABET) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_TRUE(keyable(uint8_t(c)));
    EXPECT_FALSE(morse_pattern(uint8_t(c)).empty());
  }
  EXPECT_TRUE(keyable(' '));
  EXPECT_FALSE(keyable('A')) << "no folding of case";
  EXPECT_FALSE(keyable('*')) << "the end mark is not keyed";
}

}  // namespace
}  // namespace beacon
