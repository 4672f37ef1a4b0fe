// parallel_test.cpp - the filter on a pool of threads: a cut is only made where
// the two halves converted apart give the bytes of the whole, and the pieces
// joined give the output of one filter, at any piece size.
#include "parallel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "decode.h"
#include "reference.h"
#include "text_classes.h"

namespace plindo {
namespace {

std::string run_from(const Filter& start, std::string_view in) {
  Filter f = start;
  MemorySource src(in);
  StringSink out;
  f.run(src, out);
  return out.text;
}

// Texts made of what the cut rule must see through: hyphens and line ends
// before and after kept bytes, repeats, umlauts, capitals, blanks.
std::string tricky_text(std::mt19937& rng, size_t len) {
  const std::string alphabet = std::string("aaAbe  ..;!-\r\n\r\n\x84\x8E\xE1#\0--aa", 25);
  std::string in;
  while (in.size() < len) {
    char ch = alphabet[rng() % alphabet.size()];
    in += rng() % 8 == 0 ? std::string(rng() % 7 + 2, ch) : std::string(1, ch);
  }
  return in;
}

TEST(Cut, BothHalvesConvertedApartGiveTheWhole) {
  std::mt19937 rng(5);
  size_t cuts = 0;
  for (int round = 0; round < 1000; ++round) {
    const std::string in = tricky_text(rng, rng() % 300 + 3);
    const std::string whole = testing::reference_convert(in);
    for (size_t k = 2; k + 1 < in.size(); ++k) {
      if (!cut_after(reinterpret_cast<const uint8_t*>(in.data()), k)) continue;
      ++cuts;
      Filter after;
      after.rem = rem_after_cut(reinterpret_cast<const uint8_t*>(in.data()), k);
      ASSERT_EQ(run_from(Filter{}, in.substr(0, k + 1)) + run_from(after, in.substr(k + 1)), whole)
          << "cut after byte " << k << " of input #" << round;
    }
  }
  EXPECT_GT(cuts, 1000u) << "the texts give the rule work";
}

// Every text of up to seven bytes made of two letters, a hyphen, CR and LF
// (repeats, broken words, line-end pairs and their look-ahead in every
// order), cut at every place the rule allows.
TEST(Cut, EveryShortTextAtEveryCut) {
  const std::string alphabet = "ab-\r\n";
  size_t cuts = 0;
  for (size_t len = 3; len <= 7; ++len) {
    size_t total = 1;
    for (size_t j = 0; j < len; ++j) total *= alphabet.size();
    std::string in(len, ' ');
    for (size_t x = 0; x < total; ++x) {
      for (size_t j = 0, y = x; j < len; ++j, y /= alphabet.size()) in[j] = alphabet[y % alphabet.size()];
      std::string whole;
      for (size_t k = 2; k + 1 < len; ++k) {
        if (!cut_after(reinterpret_cast<const uint8_t*>(in.data()), k)) continue;
        if (whole.empty()) whole = testing::reference_convert(in);
        ++cuts;
        Filter after;
        after.rem = rem_after_cut(reinterpret_cast<const uint8_t*>(in.data()), k);
        ASSERT_EQ(run_from(Filter{}, in.substr(0, k + 1)) + run_from(after, in.substr(k + 1)), whole)
            << "cut after byte " << k << " of " << ::testing::PrintToString(in);
      }
    }
  }
  EXPECT_GT(cuts, 10000u);
}

// Where a cut is made and where not, and why.
TEST(Cut, OnlyWhereTheStateFollowsFromTheBytesThere) {
  const struct {
    const char* text;  // a cut after its last byte?
    bool cut;
    const char* why;
  } cases[] = {
      {"xab", true, "a letter after another"},
      {"x\na", true, "the look-ahead of a line end takes its repeat test as a new byte"},
      {"\r\na", true, "also after a line-end pair"},
      {"x-a", true, "the byte that decides a hyphen, likewise"},
      {"\nXa", true, "after a byte copied behind a broken word's line end: rem is the hyphen"},
      {"x ;", true, "a sign after a blank"},
      {"x \x84", true, "an umlaut"},
      {"xaa", false, "a repeat: the count goes on"},
      {"xa ", false, "a blank: the counter goes on"},
      {"-\na", false, "the byte after a broken word's line end is copied as it is"},
      {"-\ra", false, "also after a CR"},
      {"xa-", false, "a hyphen waits for the next byte"},
      {"xa\r", false, "a line end looks ahead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string t = c.text;
    EXPECT_EQ(cut_after(reinterpret_cast<const uint8_t*>(t.data()), 2), c.cut);
  }
}

// Texts of ruler lines (runs of hyphens before line ends, now and then a
// letter or a blank), cut wherever the rule allows: a cut at a ruler's end
// starts the second half as the whole would be there.
TEST(Cut, RulerLinesAtEveryCut) {
  std::mt19937 rng(8);
  size_t ruler_cuts = 0;
  for (int round = 0; round < 10000; ++round) {
    std::string in;
    const size_t len = rng() % 60 + 7;
    while (in.size() < len) {
      const uint32_t r = rng() % 100;
      in += r < 60 ? '-' : r < 75 ? '\r' : r < 90 ? '\n' : r < 95 ? 'a' : ' ';
    }
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    const std::string whole = testing::reference_convert(in);
    for (size_t k = 2; k + 1 < in.size(); ++k) {
      if (!cut_after(p, k)) continue;
      ruler_cuts += rem_after_cut(p, k) != p[k];
      Filter after;
      after.rem = rem_after_cut(p, k);
      ASSERT_EQ(run_from(Filter{}, in.substr(0, k + 1)) + run_from(after, in.substr(k + 1)), whole)
          << "cut after byte " << k << " of " << ::testing::PrintToString(in);
    }
  }
  EXPECT_GT(ruler_cuts, 800u) << "the texts give the rule work";
  const struct {
    const char* text;  // a cut after its last byte?
    bool cut;
  } cases[] = {
      {"-----\r\n", true}, {"-----\n\n", true},  {"-----\n\r", true}, {"x----\r\n", false},
      {"-----\ra", false}, {"----a\r\n", false}, {"-----\r", false},
  };
  for (const auto& c : cases) {
    const std::string t = c.text;
    EXPECT_EQ(cut_after(reinterpret_cast<const uint8_t*>(t.data()), t.size() - 1), c.cut)
        << ::testing::PrintToString(t);
  }
}

void expect_same_on_threads(const std::string& in, const Pieces& pieces, size_t chunk) {
  MemorySource src(in, chunk);
  StringSink out(4096);
  Filter f;
  filter_on_threads(f, src, out, pieces);
  ASSERT_EQ(out.text, convert(in)) << in.size() << " bytes, pieces of " << pieces.size << ", search "
                                   << pieces.search << ", " << pieces.threads << " threads, chunks of "
                                   << chunk;
}

// Small pieces put cuts, pieces without a cut and the stretches after them
// everywhere; runs of one byte leave long stretches without a cut.
TEST(OnThreads, GivesTheOutputOfOneFilterAtAnyPieceSize) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::string in = tricky_text(rng, rng() % 3000);
    if (round % 4 == 0) in.insert(rng() % (in.size() + 1), std::string(rng() % 500, "\0 a-"[rng() % 4]));
    const Pieces pieces{rng() % 60 + 8, rng() % 20 + 3, unsigned(rng() % 3 + 1)};
    expect_same_on_threads(in, pieces, rng() % 100 + 1);
  }
}

TEST(OnThreads, EveryTextClass) {
  for (const auto& c : testing::TEXT_CLASSES) {
    SCOPED_TRACE(c.name);
    expect_same_on_threads(testing::make_text(c.cls, 1 << 20), Pieces{}, 65536);
    expect_same_on_threads(testing::make_text(c.cls, 100000), Pieces{4096, 512, 3}, 1000);
  }
}

// A text read as UTF-8 on one thread: its output, and whether it was UTF-8.
std::pair<std::string, bool> as_utf8_on_one_thread(const std::string& in) {
  MemorySource src(in, 97);
  Cp437FromUtf8 dec(src, Cp437FromUtf8::STRICT);
  StringSink out;
  Filter f;
  f.run(dec, out);
  return {out.text, !dec.invalid()};
}

// UTF-8 texts of the tricky bytes and characters of two, three and four bytes
// (umlauts, "„", "€", a no-break space, a byte order mark anywhere); every
// third one broken by a byte that does not decode, a lone continuation byte,
// an overlong form or a character cut off at the end.
std::string utf8_text(std::mt19937& rng, size_t len, int round) {
  const std::string ascii = std::string("aaAbe  ..;!-\r\n\r\n#\0--aa", 21);
  const char* chars[] = {"\xC3\xA4",     "\xC3\x9F", "\xC3\x84",         "\xE2\x80\x9E",
                         "\xE2\x82\xAC", "\xC2\xA0", "\xF0\x9F\x93\xBB", "\xEF\xBB\xBF"};
  std::string in = rng() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  while (in.size() < len) {
    if (rng() % 5 == 0) {
      in += chars[rng() % std::size(chars)];
    } else {
      char ch = ascii[rng() % ascii.size()];
      in += rng() % 8 == 0 ? std::string(rng() % 7 + 2, ch) : std::string(1, ch);
    }
  }
  if (round % 3 == 2) {
    const char* broken[] = {"\xFF", "\x80", "\xC0\x80", "\xE2\x80"};
    if (rng() % 4 == 0)
      in += "\xC3";  // cut off at the end
    else
      in.insert(rng() % (in.size() + 1), broken[rng() % std::size(broken)]);
  }
  return in;
}

TEST(OnThreads, Utf8DecodedOnThePoolAsOnOneThread) {
  std::mt19937 rng(17);
  int valid = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string in = utf8_text(rng, rng() % 2000, round);
    const auto [want, is_utf8] = as_utf8_on_one_thread(in);
    const Pieces pieces{rng() % 60 + 8, rng() % 20 + 3, unsigned(rng() % 3 + 1)};
    MemorySource src(in, rng() % 100 + 1);
    StringSink out(4096);
    Filter f;
    ASSERT_EQ(filter_on_threads(f, src, out, pieces, Text::UTF8), is_utf8)
        << "input #" << round << ", pieces of " << pieces.size << ", search " << pieces.search;
    if (is_utf8) {
      ++valid;
      ASSERT_EQ(out.text, want) << "input #" << round << ", pieces of " << pieces.size << ", search "
                                << pieces.search;
    }
  }
  EXPECT_GT(valid, 200);
}

TEST(OnThreads, EveryTextClassReadAsUtf8) {
  for (const auto& c : testing::TEXT_CLASSES) {
    SCOPED_TRACE(c.name);
    const std::string in = testing::make_text(c.cls, 1 << 20);
    const auto [want, is_utf8] = as_utf8_on_one_thread(in);
    MemorySource src(in, 65536);
    StringSink out;
    Filter f;
    ASSERT_EQ(filter_on_threads(f, src, out, Pieces{}, Text::UTF8), is_utf8);
    if (is_utf8) {
      EXPECT_EQ(out.text, want);
    }
  }
}

TEST(OnThreads, WhatTheInputThrowsComesOut) {
  class Throwing : public ByteSource {
   protected:
    std::span<const uint8_t> next_chunk() override {
      if (++m_calls > 20) throw std::runtime_error("gone");
      return {reinterpret_cast<const uint8_t*>(m_text.data()), m_text.size()};
    }

   private:
    std::string m_text = "Ein Satz, der oft kommt. ";
    int m_calls = 0;
  };
  Throwing src;
  StringSink out;
  Filter f;
  EXPECT_THROW(filter_on_threads(f, src, out, Pieces{64, 16, 2}), std::runtime_error);
}

}  // namespace
}  // namespace plindo
