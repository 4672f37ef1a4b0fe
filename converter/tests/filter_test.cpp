// filter_test.cpp - the conversion filter, input bytes to output bytes.
#include "filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reference.h"
#include "text_classes.h"

namespace plindo {

// Shown by name in test listings, not as bytes.
void PrintTo(FastPath p, std::ostream* os) {
  *os << testing::path_name(p);
}

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

std::string rep(std::string_view s, int k) {
  std::string r;
  for (int j = 0; j < k; ++j) r += s;
  return r;
}

// "#*" alternating: bytes that become blanks and never repeat each other.
std::string noise(int k) {
  std::string r;
  for (int j = 0; j < k; ++j) r += (j % 2 ? '*' : '#');
  return r;
}

const Case CASES[] = {
    {"empty input", "", ""},
    {"sentence with CR LF", "Hallo Welt!\r\n", "hallo welt. \r\n"},
    {"umlauts and sharp s",
     "Gr\x81\xE1"
     "e aus K\x94ln; \x8E\x99\x9A \x84\x94\x81 \xE1\r\n",
     "gruesse aus koeln, aeoeue aeoeue ss \r\n"},
    {"repeats also shorten numbers", "aaaa bbbbb 10000 Hz\r\n", "aaa bbb 1000 hz \r\n"},
    {"hyphens inside words", "Ost-West 3-4\r\n", "ost=west 3=4 \r\n"},
    {"hyphen before CR LF", "Wort-\r\nende\r\n", "wort\r\nende \r\n"},
    {"byte after a hyphen's line end is copied", "x-\nYy\n", "x\nYy \n"},
    {"hyphen's line end copies even a hyphen", "x-\n-a", "x\n-a"},
    {"hyphen before a lone CR at the end", "x-\r", "x\r"},
    {"double hyphen", "a--b", "a==b"},
    {"fourth hyphen is a repeat", "a----b", "a===b"},
    {"hyphen at the end", "x-", "x="},
    {"lone hyphen", "-", "="},
    {"hyphen then blank", "a- b", "a= b"},
    {"runs of blanks and signs", "a  b   c (x) \"y\" *z*\r\n", "a b c x y z \r\n"},
    {"line ending in a space gets no second", "Zeile eins \r\nZeile zwei\r\n",
     "zeile eins \r\nzeile zwei \r\n"},
    {"fourth CR in a row is a repeat", "x\r\n\r\n\r\n\r\n\r\ny\r\n", "x \r\n \r\n \r\n \n\r \ny \r\n"},
    {"LF line ends", "x\ny\n", "x \ny \n"},
    {"LF CR pairs", "x\n\ry\n\r", "x \n\ry \n\r"},
    {"lone CR at the end", "x\r", "x \r"},
    {"lone CR inside", "a\rb", "a \rb"},
    {"byte 26 after the last line end", "x\r\n\x1A", "x \r\n "},
    {"byte 26 after a blank and line end", "x \r\n\x1A", "x \r\n"},
    {"trailing blanks", "ende  ", "ende "},
    {"repeated dots", "ende....", "ende..."},
    {"upper-case repeat", "AAAA", "aaa"},
    {"upper and lower case are no repeat", "AaAa", "aaaa"},
    {"sharp s", "Ma\xE1", "mass"},
    {"four umlauts in a row", "\x84\x84\x84\x84", "aeaeae"},
    {"other accented letters are blanks", "caf\x82 ok", "caf ok"},
    {"tab is a blank", "a\tb", "a b"},
    {"signs kept", "a=b,c.d/e?f", "a=b,c.d/e?f"},
    {"empty line after a word", "x\r\n\r\ny", "x \r\n \r\ny"},
    {"empty line after a blank", "x \r\n\r\ny", "x \r\n\r\ny"},
    {"line end first", "\r\nx", " \r\nx"},
    {"line end keeps the blank count", "a \r\n b", "a \r\nb"},
    {"look-ahead byte takes its repeat test", "aa\naa", "aa \naa"},
    {"look-ahead byte that repeats rem", "\nxx\n\n\n\n\n", " \nxx \n\n \n\n \n"},
    {"blank counter wraps: 255 noise bytes", "a" + noise(255) + "b", "a b"},
    {"blank counter wraps: 256 noise bytes", "a" + noise(256) + "b", "a  b"},
    {"blank counter wraps: 257 noise bytes", "a" + noise(257) + "b", "a   b"},
    {"dropped repeats do not count as blanks", "a" + rep("#", 300) + "b", "a b"},
    {"long run stays dropped", rep("z", 100000), "zzz"},
    {"semicolon and exclamation mark", "ja; nein!", "ja, nein."},
    {"NUL and high bytes",
     std::string("a\0\xFF\x80"
                 "b",
                 5),
     "a b"},
    {"end in look-ahead after a blank", "a \n", "a \n"},
    {"end right after a classified line end", "a\n", "a \n"},
    {"end right after the copied line end byte", "a\r\n", "a \r\n"},
    {"end after a hyphen's CR LF", "x-\r\n", "x\r\n"},
    {"hyphen as the look-ahead byte at the end", "a\n-", "a \n="},
    {"hyphen as the look-ahead byte", "a\n-b", "a \n=b"},
    {"CR CR: the second is copied", "a\r\rb", "a \r\rb"},
    {"LF LF: the second is copied", "a\n\nb", "a \n\nb"},
    {"hyphen's look-ahead neither counts nor ends a run", "---\n--", "==\n-"},
    {"hyphen after a copied hyphen", "--\n-", "=\n-"},
    {"blank counter wraps with spaces too", "a" + rep(" #", 128) + "b", "a  b"},
    {"umlaut after a hyphen", "x-\x84", "x=ae"},
    {"upper-case umlauts", "\x8E\x99\x9A", "aeoeue"},
};

TEST(Filter, TableOfCases) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.in), c.out);
    EXPECT_EQ(testing::reference_convert(c.in), c.out) << "the reference itself";
  }
}

// Long random texts against the rules written out plainly: the fast paths
// (sixteen bytes at a time, the branch-free loop) must not show. The bytes
// are drawn so that every case the fast paths end on comes often: capitals,
// umlauts, signs, blanks of every kind, runs, hyphens and line ends.
TEST(Filter, AgreesWithThePlainRulesOnRandomText) {
  std::mt19937 rng(7);
  const std::string common = "aaaaeeeennrrsstt AAEE    ..,?,?=/=/0099;!-\r\n";
  const std::string rare = std::string("\x84\x94\x81\x8E\x99\x9A\xE1\x82\t\x1A\0\xFF\x80(\"*:", 17);
  for (int round = 0; round < 200; ++round) {
    std::string in;
    int len = int(rng() % 3000);
    while (int(in.size()) < len) {
      uint32_t r = rng() % 100;
      if (r < 80)
        in += common[rng() % common.size()];
      else if (r < 92)
        in += rare[rng() % rare.size()];
      else if (r < 97)
        in += std::string(rng() % 6 + 2, common[rng() % common.size()]);  // a run
      else
        in += std::string(rng() % 300, ' ');  // enough blanks to wrap the counter
    }
    ASSERT_EQ(convert(in), testing::reference_convert(in)) << "input #" << round;
  }
}

// The buffers must not show: any chunk size of the input and any output
// buffer size give the same bytes as one big buffer.
TEST(Filter, BufferBoundariesDoNotShow) {
  std::mt19937 rng(42);
  const std::string alphabet = "aA- \r\n\x84\xE1#;xx--\r\r\n\n";
  for (int round = 0; round < 300; ++round) {
    std::string in;
    int len = int(rng() % 200);
    for (int k = 0; k < len; ++k) in += alphabet[rng() % alphabet.size()];
    std::string want = convert(in);
    for (size_t chunk : {1, 2, 3, 7, 64}) {
      for (size_t cap : {1, 2, 5, 4096}) {
        MemorySource src(in, chunk);
        StringSink out(cap);
        Filter f;
        f.run(src, out);
        ASSERT_EQ(out.text, want) << "chunk " << chunk << " cap " << cap << " input #" << round;
      }
    }
  }
}

// The table cases again, one byte per chunk: the end test then has to fetch
// a chunk every time, as a one-byte read would.
TEST(Filter, TableOfCasesByteByByte) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    MemorySource src(c.in, 1);
    StringSink out(1);
    Filter f;
    f.run(src, out);
    EXPECT_EQ(out.text, c.out);
  }
}

// A source that fails after some bytes: the filter ends as at the end of
// the input, and the failure is there to be reported.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(std::string_view ok) : m_ok(ok) {}

 protected:
  std::span<const uint8_t> next_chunk() override {
    if (!m_ok.empty()) {
      auto s = std::span(reinterpret_cast<const uint8_t*>(m_ok.data()), m_ok.size());
      m_ok = {};
      return s;
    }
    set_error(5);
    return {};
  }

 private:
  std::string_view m_ok;
};

// A source that hands its bytes over in chunks of the given sizes, the last
// one repeated.
class ChunkedSource : public ByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::vector<size_t> sizes)
      : m_bytes(bytes), m_sizes(std::move(sizes)) {}

 protected:
  std::span<const uint8_t> next_chunk() override {
    size_t k = std::min(m_sizes[std::min(m_next, m_sizes.size() - 1)], m_bytes.size());
    ++m_next;
    auto s = std::span(reinterpret_cast<const uint8_t*>(m_bytes.data()), k);
    m_bytes.remove_prefix(k);
    return s;
  }

 private:
  std::string_view m_bytes;
  std::vector<size_t> m_sizes;
  size_t m_next = 0;
};

std::string run_filter(std::string_view in, std::vector<size_t> chunks, size_t cap,
                       const Kernels& k = kernels()) {
  ChunkedSource src(in, std::move(chunks));
  StringSink out(cap);
  Filter f;
  f.run(src, out, k);
  return out.text;
}

// The test's path: its kernels, null where the processor lacks it.
class FilterPaths : public ::testing::TestWithParam<FastPath> {
 protected:
  const Kernels* kern = kernels_for(GetParam());
};

// Every class of text, through each fast path, against the rules written out
// plainly: split into two chunks at every place (so that a chunk ends at every
// offset of a block and of a look-ahead), and in chunks and output buffers of
// many sizes. A few bytes of each text are changed by chance, to put line
// ends, hyphens and runs where the generator would not.
TEST_P(FilterPaths, EveryTextClassAgreesWithThePlainRulesAtEverySplit) {
  if (!kern) GTEST_SKIP() << "the processor lacks this path";
  std::mt19937 rng(12);
  const std::string odd = std::string(
      "-\r\n \x84\xE1"
      "aA#\0",
      10);
  for (const auto& cls : testing::TEXT_CLASSES) {
    SCOPED_TRACE(cls.name);
    for (uint32_t seed : {1u, 2u, 3u}) {
      std::string in = testing::make_text(cls.cls, 1500, seed);
      if (seed > 1)
        for (int k = 0; k < 40; ++k) in[rng() % in.size()] = odd[rng() % odd.size()];
      const std::string want = testing::reference_convert(in);
      for (size_t split = 1; split <= in.size(); ++split)  // an empty chunk would end the input
        ASSERT_EQ(run_filter(in, {split, in.size()}, 4096, *kern), want)
            << "seed " << seed << " split at " << split;
      for (size_t cap : {1, 7, 146, 147, 300, 65536})
        for (size_t chunk : {1, 3, 65, 66, 67, 130, 1000})
          ASSERT_EQ(run_filter(in, {chunk}, cap, *kern), want)
              << "seed " << seed << " chunk " << chunk << " cap " << cap;
    }
    std::string big = testing::make_text(cls.cls, 300000, 9);
    const std::string want = testing::reference_convert(big);
    ASSERT_EQ(run_filter(big, {131072}, 131072, *kern), want);
    ASSERT_EQ(run_filter(big, {65536, 1, 4097, 99999}, 1000, *kern), want);
  }
}

// Long runs of blanks between resets, where the blank counter wraps (every
// 256 blanks): at every offset in a block, and mixed with line ends and runs.
TEST_P(FilterPaths, BlankCounterWrapsAsInTheByteLoop) {
  if (!kern) GTEST_SKIP() << "the processor lacks this path";
  const std::string filler = rep("ab cd\r\n", 40);
  for (int lead = 0; lead < 70; ++lead) {
    for (int blanks : {254, 255, 256, 257, 258, 511, 512, 513}) {
      std::string in = std::string(size_t(lead), 'q') + noise(blanks) + "b" + filler;
      ASSERT_EQ(run_filter(in, {65536}, 65536, *kern), testing::reference_convert(in))
          << "lead " << lead << ", " << blanks << " blanks";
    }
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::string in;
    while (in.size() < 4000) {
      uint32_t r = rng() % 100;
      if (r < 80)
        in += "#* \t\x80\xFF"[rng() % 6];
      else if (r < 88)
        in += "\r\n";
      else if (r < 98)
        in += std::string(rng() % 5 + 1, '*');
      else
        in += "x-"[rng() % 2];
    }
    ASSERT_EQ(run_filter(in, {65536}, 65536, *kern), testing::reference_convert(in)) << "round " << round;
  }
}

// The random texts of the test above, through each path.
TEST_P(FilterPaths, AgreesWithThePlainRulesOnDenseRandomText) {
  if (!kern) GTEST_SKIP() << "the processor lacks this path";
  std::mt19937 rng(99);
  const std::string alphabet = std::string("aaAe  ..;!-\r\n\r\n\x84\x8E\xE1#\0\x82--", 24);
  for (int round = 0; round < 300; ++round) {
    std::string in;
    size_t len = rng() % 2000;
    while (in.size() < len) {
      char ch = alphabet[rng() % alphabet.size()];
      in += rng() % 10 == 0 ? std::string(rng() % 6 + 2, ch) : std::string(1, ch);
    }
    std::string want = testing::reference_convert(in);
    ASSERT_EQ(run_filter(in, {65536}, 65536, *kern), want) << "round " << round;
    ASSERT_EQ(run_filter(in, {rng() % 200 + 1}, rng() % 400 + 1, *kern), want) << "round " << round;
  }
}

// Runs of hyphens of every length (ruler lines) at every offset of a block,
// after bytes that leave the repeat count or a copied byte in front of them,
// and before every kind of line end and the next run.
TEST_P(FilterPaths, HyphenRunsOfEveryLengthAgreeWithThePlainRules) {
  if (!kern) GTEST_SKIP() << "the processor lacks this path";
  const char* const before[] = {"ab", "a-\r\n", "a--", "a \n"};
  const char* const after[] = {"\r\n", "\n", "\r", "\n\r", "a", "\r\n-", "\n\n\n", "\r\n--\r\n"};
  for (int lead = 0; lead < 66; ++lead)
    for (const char* b : before)
      for (size_t len = 1; len <= 70; ++len)
        for (const char* a : after) {
          const std::string in = std::string(size_t(lead), 'q') + b + std::string(len, '-') + a +
                                 std::string(len % 7 + 1, '-') + "\r\nende" + std::string(80, 'z');
          ASSERT_EQ(run_filter(in, {65536}, 65536, *kern), testing::reference_convert(in))
              << "lead " << lead << ", " << ::testing::PrintToString(std::string(b)) << ", " << len
              << " hyphens, then " << ::testing::PrintToString(std::string(a));
        }
}

INSTANTIATE_TEST_SUITE_P(Paths, FilterPaths, ::testing::ValuesIn(testing::ALL_PATHS),
                         [](const auto& info) { return testing::path_name(info.param); });

TEST(Filter, ReadFailureEndsLikeTheEndAndIsKept) {
  FailingSource src("ab-");
  StringSink out;
  Filter f;
  f.run(src, out);
  EXPECT_EQ(out.text, "ab=");
  EXPECT_EQ(src.error(), 5);
}

}  // namespace
}  // namespace plindo
