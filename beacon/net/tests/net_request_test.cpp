// net_request_test.cpp - requests as loggers send them, and the hostile ones;
// a text's symbols and the element lengths.
#include "net_request.h"

#include <gtest/gtest.h>

#include "net_text.h"

namespace beacon::net {
namespace {

using Kind = Request::Kind;

TEST(NetRequest, CommandsAndTheirValues) {
  struct Case {
    // The literals are split after \x1b because a hex escape takes in every hex digit that
    // follows: "\x1b2" in one piece would be read as a single, larger escape.
    std::string bytes;
    Kind kind;
    // In rows of kind invalid the code and value are placeholders; the loop does not compare them.
    char code;
    // The rows sit on both sides of the limits: '2' takes 60 but not 3 or 61, '3' ends at 4000,
    // '7' at 50 either way, 'c' at 10. Only 'd' is clipped, and only from above: 500 becomes 50
    // while -5 is invalid. Codes without a number report 0, even '8' with its device path.
    long value;
  } cases[] = {
      {"\x1b"
       "2 6",
       Kind::command, '2', 6},  // tlf's "%2u"
      {"\x1b"
       "2  24\r\n",
       Kind::command, '2', 24},
      {"\x1b"
       "260",
       Kind::command, '2', 60},
      {"\x1b"
       "261",
       Kind::invalid, 0, 0},  // out of range
      {"\x1b"
       "23",
       Kind::invalid, 0, 0},
      {"\x1b"
       "220x",
       Kind::invalid, 0, 0},  // trailing junk
      {"\x1b"
       "2",
       Kind::invalid, 0, 0},  // no value
      {"\x1b"
       "2 ",
       Kind::invalid, 0, 0},
      {"\x1b"
       "2 2 0",
       Kind::invalid, 0, 0},
      {"\x1b"
       "299999999999999999999999",
       Kind::invalid, 0, 0},
      {"\x1b"
       "30",
       Kind::command, '3', 0},  // silent
      {"\x1b"
       "34000",
       Kind::command, '3', 4000},
      {"\x1b"
       "34001",
       Kind::invalid, 0, 0},
      {"\x1b"
       "3-1",
       Kind::invalid, 0, 0},
      {"\x1b"
       "7-50",
       Kind::command, '7', -50},
      {"\x1b"
       "7 +50",
       Kind::command, '7', 50},
      {"\x1b"
       "7-51",
       Kind::invalid, 0, 0},
      {"\x1b"
       "a1",
       Kind::command, 'a', 1},
      {"\x1b"
       "a2",
       Kind::invalid, 0, 0},
      {"\x1b"
       "c10",
       Kind::command, 'c', 10},
      {"\x1b"
       "c11",
       Kind::invalid, 0, 0},
      {"\x1b"
       "d30",
       Kind::command, 'd', 30},
      {"\x1b"
       "d500",
       Kind::command, 'd', 50},  // clipped, as loggers expect
      {"\x1b"
       "d-5",
       Kind::invalid, 0, 0},
      {"\x1b"
       "g70",
       Kind::command, 'g', 70},
      {"\x1b"
       "g101",
       Kind::invalid, 0, 0},
      {"\x1b"
       "0",
       Kind::command, '0', 0},
      {"\x1b"
       "4",
       Kind::command, '4', 0},
      {"\x1b"
       "5",
       Kind::command, '5', 0},
      {"\x1b"
       "6",
       Kind::command, '6', 0},
      {"\x1b"
       "8/dev/ttyS0",
       Kind::command, '8', 0},
      {"\x1b"
       "1",
       Kind::invalid, 0, 0},  // no such code
      {"\x1b"
       "z",
       Kind::invalid, 0, 0},
      {"\x1b", Kind::invalid, 0, 0},
      {std::string("\x1b\0"
                   "5",
                   3),
       Kind::invalid, 0, 0},
      {"\x1b"
       "2\x00"
       "5",
       Kind::invalid, 0, 0},
      {std::string(257, 'e'), Kind::invalid, 0, 0},
      {"\x1b"
       "2" +
           std::string(255, ' ') + "5",
       Kind::invalid, 0, 0},
  };
  // The checks in the loop are non-fatal, so one bad row does not hide the rest. PrintToString
  // keeps escape and NUL bytes readable in the failure message.
  for (const Case& c : cases) {
    const Request r = parse_request(c.bytes);
    EXPECT_EQ(r.kind, c.kind) << testing::PrintToString(c.bytes);
    // A mismatch of kinds has been reported by now; comparing code and value as well would only
    // add noise.
    if (r.kind != Kind::command || c.kind != Kind::command) continue;
    EXPECT_EQ(char(r.code), c.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.value, c.value) << testing::PrintToString(c.bytes);
  }
}

TEST(NetRequest, TextAndReplies) {
  EXPECT_EQ(parse_request("cq test\r\n").text, "cq test");
  EXPECT_EQ(parse_request("cq\r\r\n\n").text, "cq");
  // The newline is not the last byte here, a NUL follows it. The result is "cq" only if NULs are
  // dropped before the line end is trimmed.
  EXPECT_EQ(parse_request(std::string("c\0q\0\n\0", 6)).text, "cq");
  EXPECT_EQ(parse_request(" ").text, " ");  // so2sdr's blank text
  // An empty datagram is a text of no length, not an invalid request.
  EXPECT_EQ(parse_request("").kind, Kind::text);
  // 256 bytes is the longest request taken; the table above has 257 refused.
  EXPECT_EQ(parse_request(std::string(256, 'e')).text.size(), 256u);
  // 'h' carries text instead of a number, and its line end is trimmed as for a plain text. With
  // nothing after the code the text is empty, and the request still parses.
  const Request h = parse_request("\x1bhping\r\n");
  EXPECT_EQ(h.kind, Kind::command);
  EXPECT_EQ(h.text, "ping");
  EXPECT_EQ(parse_request("\x1bh").text, "");
}

TEST(NetRequest, ControlCodes) {
  for (char c : std::string("589bef")) EXPECT_TRUE(is_control(Code(c))) << c;
  for (char c : std::string("023467acdgh")) EXPECT_FALSE(is_control(Code(c))) << c;
}

TEST(NetText, MarksAndProsigns) {
  // Fifteen characters give eleven symbols: + - ~ and ^ key nothing themselves. + raises the speed
  // by 2 for what follows, so b gets 26, and - brings c back to 24. ~ puts its two extra dots on
  // d, the symbol after it.
  const TextPlan p = plan_text("a+b-c~d*=<(!&>^", 24);
  ASSERT_TRUE(p.echo);
  // Only the closing ^ is taken off the echo; the speed and gap marks stay in.
  EXPECT_EQ(p.echo_text, "a+b-c~d*=<(!&>");
  std::string chars, patterns;
  std::vector<int> wpm, extra;
  for (const Symbol& s : p.symbols) {
    chars += s.ch;
    // Each pattern is followed by a space, hence the one at the end of the expected string.
    patterns += std::string(s.pattern) + " ";
    wpm.push_back(s.wpm);
    extra.push_back(s.extra_dots);
  }
  EXPECT_EQ(chars, "abcd*=<(!&>");
  EXPECT_EQ(patterns, ".- -... -.-. -.. .-.-. -...- ...-.- -.--. ...-. .-... -...-.- ");
  EXPECT_EQ(wpm, (std::vector<int>{24, 26, 24, 24, 24, 24, 24, 24, 24, 24, 24}));
  EXPECT_EQ(extra, (std::vector<int>{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  // A ^ inside the text is no echo and keys nothing; speed stays in 4..60.
  EXPECT_FALSE(plan_text("a^b", 24).echo);
  EXPECT_EQ(plan_text("a^b", 24).symbols.size(), 2u);
  // Four marks would make 58 + 8 = 66, held at 60; below, 5 - 6 = -1 is held at 4.
  EXPECT_EQ(plan_text("++++e", 58).symbols[0].wpm, 60);
  EXPECT_EQ(plan_text("---e", 5).symbols[0].wpm, 4);
  EXPECT_EQ(plan_text("CQ", 24).symbols[0].pattern, "-.-.");
}

// All lengths derive from the dot, 1,200,000 us / WpM: 60,000 at 20 WpM. Unweighted, a dash and a
// character gap are 3 dots and a word gap is 7.
TEST(NetText, ElementLengths) {
  const Lengths l = lengths({20, 0});
  EXPECT_EQ(l.dot_us, 60'000u);
  EXPECT_EQ(l.dash_us, 180'000u);
  EXPECT_EQ(l.element_gap_us, 60'000u);
  EXPECT_EQ(l.char_gap_us, 180'000u);
  EXPECT_EQ(l.word_gap_us, 420'000u);
  const Lengths w = lengths({20, 50});  // wl = 0.6 dots = 36 ms
  EXPECT_EQ(w.dot_us, 96'000u);
  EXPECT_EQ(w.dash_us, 288'000u);
  // Weight lengthens the marks and shortens the gap inside a character: 36,000 * 28 / 22 = 45,818,
  // leaving 14,182 us. Multiplying first matters in integers, as 28 / 22 alone would be 1.
  EXPECT_EQ(w.element_gap_us, 60'000u - 36'000u * 28 / 22);
  EXPECT_EQ(lengths({60, 0}).dot_us, 20'000u);
  EXPECT_EQ(lengths({4, 0}).dot_us, 300'000u);
}

}  // namespace
}  // namespace beacon::net
