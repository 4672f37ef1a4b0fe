// keys_test.cpp - terminal bytes (with their arrival times) to DOS key codes.
#include "keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_keys.h"

namespace platform {
namespace {

// Feeds timed terminal bytes to a KeyDecoder and compares the DOS codes it gives back. Time is
// passed in as plain numbers, so the ESC timeout is tested without waiting. A Case lists its bytes
// in groups by arrival time; decode plays them in order and collects the codes. Cursor and
// function keys give two codes, a 0 and then the scan code, which is why the expected lists are
// full of zeros.
struct Feed {
  std::string bytes;
  int64_t t_us;  // when these bytes arrived
};

struct Case {
  const char* name;
  std::vector<Feed> feeds;
  int64_t poll_us;        // when the keys are read
  std::vector<int> want;  // every code poll gives then
};

// A whole group goes in before the first poll, so the decoder has to queue several codes. The next
// group is fed with no poll in between at its own time: an x arriving 60 ms after an ESC must find
// that ESC expired inside feed, or the two would become Alt+X (0, 45) instead of 27 and 'x'.
std::vector<int> decode(const Case& c) {
  KeyDecoder d;
  std::vector<int> got;
  for (const Feed& f : c.feeds) {
    for (char b : f.bytes) d.feed(uint8_t(b), f.t_us);
    for (int k; (k = d.poll(f.t_us)) != KeyDecoder::NO_KEY;) got.push_back(k);
  }
  for (int k; (k = d.poll(c.poll_us)) != KeyDecoder::NO_KEY;) got.push_back(k);
  return got;
}

constexpr int64_t MS = 1000;
constexpr int64_t ESC_WAIT = 60 * MS;  // past the ESC timeout
#define ESC "\x1B"                     // adjacent literals: ESC "A" stays two bytes

TEST(KeyDecoder, BytesToDosCodes) {
  // An ESC may be the key itself, the start of a sequence or an Alt prefix, and time decides:
  // alone it is still held at 49 ms and given out at 50. A second ESC settles the first at once,
  // so ESC ESC [ A gives 27, 0, 72 at time 0. A sequence that stops halfway gives nothing, not
  // even the 27, once its time is up. Ctrl-@ comes as 0, 3 because a lone 0 would make the next
  // key look like a scan code.
  const Case cases[] = {
      {"letters and digits", {{"aZ9 ", 0}}, 0, {'a', 'Z', '9', ' '}},
      {"Enter from CR or LF", {{"\r\n", 0}}, 0, {13, 13}},
      {"Backspace from DEL or BS", {{"\x7F\x08", 0}}, 0, {8, 8}},
      {"arrows, CSI form", {{ESC "[A" ESC "[B" ESC "[C" ESC "[D", 0}}, 0, {0, 72, 0, 80, 0, 77, 0, 75}},
      {"arrows, SS3 form", {{ESC "OA" ESC "OD", 0}}, 0, {0, 72, 0, 75}},
      {"Home and End", {{ESC "[H" ESC "[F" ESC "OH" ESC "OF", 0}}, 0, {0, 71, 0, 79, 0, 71, 0, 79}},
      {"tilde keys",
       {{ESC "[1~" ESC "[2~" ESC "[3~" ESC "[4~" ESC "[5~" ESC "[6~", 0}},
       0,
       {0, 71, 0, 82, 0, 83, 0, 79, 0, 73, 0, 81}},
      {"F1-F4 as SS3", {{ESC "OP" ESC "OQ" ESC "OR" ESC "OS", 0}}, 0, {0, 59, 0, 60, 0, 61, 0, 62}},
      {"F1, F5, F6, F10 as tilde",
       {{ESC "[11~" ESC "[15~" ESC "[17~" ESC "[21~", 0}},
       0,
       {0, 59, 0, 63, 0, 64, 0, 68}},
      {"Linux console F1", {{ESC "[[A", 0}}, 0, {0, 59}},
      {"modifiers are not told apart", {{ESC "[1;5A" ESC "[1;2P" ESC "[5;3~", 0}}, 0, {0, 72, 0, 59, 0, 73}},
      {"ESC alone after its timeout", {{ESC, 0}}, 50 * MS, {27}},
      {"ESC alone, not yet", {{ESC, 0}}, 49 * MS, {}},
      {"ESC ESC [ A in one read", {{ESC ESC "[A", 0}}, 0, {27, 0, 72}},
      {"ESC then a late letter", {{ESC, 0}, {"x", 60 * MS}}, 60 * MS, {27, 'x'}},
      {"ESC, a late [ and A are not an arrow", {{ESC, 0}, {"[A", 80 * MS}}, 80 * MS, {27, '[', 'A'}},
      {"a sequence split across reads", {{ESC "[", 0}, {"1", 5 * MS}, {"5~", 10 * MS}}, 10 * MS, {0, 63}},
      {"unknown sequences are swallowed whole",
       {{ESC "[99~" ESC "[?1;2c" ESC "[<0;3;4M" ESC "[200~x", 0}},
       0,
       {'x'}},
      {"an unfinished sequence is dropped", {{ESC "[12", 0}}, 60 * MS, {}},
      {"an overlong sequence is swallowed",
       {{ESC "[1111111111111111111111111111111111111111~k", 0}},
       0,
       {'k'}},
      {"Alt + letter and digit", {{ESC "x" ESC "A" ESC "1", 0}}, 0, {0, 45, 0, 30, 0, 120}},
      {"Alt + other keys dropped",
       {{ESC "." ESC "\r"
             "q",
         0}},
       0,
       {'q'}},
      {"a control byte breaks a sequence off", {{ESC "[1\r", 0}}, 0, {13}},
      {"UTF-8 umlauts to code page 437", {{"\xC3\xBC\xC3\x9F\xC3\x84", 0}}, 0, {0x81, 0xE1, 0x8E}},
      {"UTF-8 split across reads", {{"\xC3", 0}, {"\xB6", 1 * MS}}, 1 * MS, {0x94}},
      {"a character without a glyph", {{"\xE2\x82\xAC", 0}}, 0, {'?'}},
      {"broken UTF-8 keeps the next key",
       {{"\xC3"
         "a",
         0}},
       0,
       {'?', 'a'}},
      {"broken UTF-8 before Enter, Backspace, Ctrl-@",
       {{"\xC3\r\xC3\x7F\xC3", 0}, {std::string(1, '\0'), 0}},
       0,
       {'?', KEY_ENTER, '?', KEY_BACKSPACE, '?', 0, 3}},
      {"broken UTF-8 before a cursor key",
       {{"\xC3" ESC "[A"
         "a",
         0}},
       0,
       {'?', 0, SCAN_UP, 'a'}},
      {"Ctrl-@ is not a lone zero", {{std::string(1, '\0'), 0}}, 0, {0, 3}},
      {"Ctrl letters pass", {{"\x01\x1A", 0}}, 0, {1, 26}},
      {"keypad in application mode",
       {{ESC "Op" ESC "Oy" ESC "OM" ESC "Ok" ESC "On", 0}},
       0,
       {'0', '9', 13, '+', '.'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c), c.want);
  }
}

// The glyphs the PC shows for its control bytes: 0x01-0x1F and 0x7F.
std::vector<uint8_t> control_positions() {
  std::vector<uint8_t> v;
  for (int b = 0x01; b < 0x20; ++b) v.push_back(uint8_t(b));
  v.push_back(0x7F);
  return v;
}

TEST(KeyDecoder, ATypedGlyphOfAControlPositionIsNoControlKey) {
  // Typed or pasted, the arrow that stands in ESC's place, the note in
  // Enter's, the inverse bullet in Backspace's are characters no entry
  // takes: '?'. The keys themselves stay what they are.
  for (uint8_t b : control_positions()) {
    std::string glyph;
    append_utf8(glyph, cp437_to_unicode(b));
    SCOPED_TRACE(glyph);
    KeyDecoder d;
    // The 7 behind the glyph shows that decoding ends with the glyph's last byte and takes nothing
    // from the next key.
    for (char c : glyph + "7") d.feed(uint8_t(c), 0);
    // Polled past the ESC timeout, so that a glyph mistaken for the ESC key would show up as 27
    // and not just stay pending.
    EXPECT_EQ(d.poll(ESC_WAIT), '?');
    EXPECT_EQ(d.poll(ESC_WAIT), '7');
    EXPECT_EQ(d.poll(ESC_WAIT), KeyDecoder::NO_KEY);
  }
  // The note has the code page position of Enter, 13; passed on as that byte it would end the
  // entry after 388. The glyphs in the last row lie above 0x7F, where no key code is in the way.
  const Case keys[] = {
      {"ESC, Enter, Backspace, Tab, Ctrl-A as keys",
       {{ESC, 0}, {"\r\x08\x09\x01\x7F", 60 * MS}},
       60 * MS,
       {27, 13, 8, 9, 1, 8}},
      {"388 and the note are no address", {{"388\xE2\x99\xAA", 0}}, 0, {'3', '8', '8', '?'}},
      {"the left arrow between two letters",
       {{"a\xE2\x86\x90"
         "b",
         0}},
       0,
       {'a', '?', 'b'}},
      {"glyphs above 0x7F keep their bytes",
       {{"\xE2\x96\x91\xC3\xBC\xE2\x8C\x90", 0}},
       0,
       {0xB0, 0x81, 0xA9}},
  };
  for (const Case& c : keys) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c), c.want);
  }
}

TEST(KeyDecoder, TellsWhenAnEscTimesOut) {
  KeyDecoder d;
  EXPECT_EQ(d.deadline_us(), -1);
  // Arrival at 1000 and not 0 shows that the deadline counts from the ESC's own time. The deadline
  // itself is already late enough: one microsecond before it there is no key, and at it the ESC
  // comes out. With nothing held back, deadline_us is -1.
  d.feed(0x1B, 1000);
  EXPECT_EQ(d.deadline_us(), 1000 + KeyDecoder::ESC_TIMEOUT_US);
  EXPECT_EQ(d.poll(d.deadline_us() - 1), KeyDecoder::NO_KEY);
  EXPECT_EQ(d.poll(d.deadline_us()), KEY_ESC);
  EXPECT_EQ(d.deadline_us(), -1);
}

#undef ESC

}  // namespace
}  // namespace platform
