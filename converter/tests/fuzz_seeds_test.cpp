// fuzz_seeds_test.cpp - the fuzz target's checks, run in every build over a
// few hand-made inputs and many random ones (the fuzzer itself needs clang).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int fuzz_one(const std::string& s) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(FuzzTarget, SeedsAndRandomInputsHold) {
  const char* const seeds[] = {
      "",
      "-",
      "x-\r\n\x1A",
      "Wort-\r\nende\r\n",
      "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
      "e\n",
      "a----b",
      "x\r\n\r\n\r\n\r\n\r\ny\r\n",
      "Hallo Welt! Ost-West 3-4; \x84\x94\x81\xE1\r\n",
  };
  for (const char* s : seeds) EXPECT_EQ(fuzz_one(s), 0);
  const char* const CHARS[] = {"\xC3\xBC", "\xC3\x9F", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF"};
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 200, '\0');
    for (char& c : s) c = char(rng() % 4 ? "aA -\r\n\x84;!#"[rng() % 11] : char(rng()));
    EXPECT_EQ(fuzz_one(s), 0);
    // Mostly valid UTF-8, with a broken byte now and then.
    s.clear();
    while (s.size() < 100) {
      uint32_t r = rng() % 10;
      if (r < 6)
        s += "abc -\n"[rng() % 6];
      else if (r < 9)
        s += CHARS[rng() % std::size(CHARS)];
      else
        s += char(0x80 + rng() % 0x80);
    }
    EXPECT_EQ(fuzz_one(s), 0);
  }
}

}  // namespace
