// stream_terminal_test.cpp - the console on pipes: plain UTF-8 out, keys in, ESC at the end.
#include "stream_terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "cp437.h"

namespace platform {
namespace {

// A console between two pipes: the test writes its keys, the console's output is read back.
struct Piped {
  explicit Piped(const std::string& keys) {
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(write(in[1], keys.data(), keys.size()), ssize_t(keys.size()));
    close(in[1]);
    con = std::make_unique<Console>(std::make_unique<StreamTerminal>(in[0], out[1]));
  }
  ~Piped() {
    close(in[0]);
    close(out[0]);
  }
  std::string output() {  // ends the console, then reads all it wrote
    con.reset();
    close(out[1]);
    std::string s;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    return s;
  }
  int in[2], out[2];
  std::unique_ptr<Console> con;
};

TEST(StreamTerminal, KeysAsDosCodes) {
  Piped p("a\r\nb\nc\x7F\xC3\xBC\xE2\x82\xAC\x1B");
  const int want[] = {'a', KEY_ENTER, 'b', KEY_ENTER, 'c', KEY_BACKSPACE, 0x81, '?', KEY_ESC};
  for (int w : want) EXPECT_EQ(p.con->getch(), w);
  EXPECT_FALSE(p.con->kbhit()) << "no key at the end of input";
  EXPECT_EQ(p.con->getch(), KEY_ESC) << "a key read at the end gives ESC";
  EXPECT_EQ(p.con->getch(), KEY_ESC);
  EXPECT_FALSE(p.con->kbhit());
}

TEST(StreamTerminal, ATypedGlyphOfAControlPositionIsNoControlKey) {
  // On a pipe as on a terminal: a pasted arrow, note or inverse bullet (the
  // glyphs of ESC, Enter and Backspace) is '?', never the key.
  std::string keys;
  std::vector<int> want;
  for (int b = 0x01; b <= 0x7F; b = b == 0x1F ? 0x7F : b + 1) {
    append_utf8(keys, cp437_to_unicode(uint8_t(b)));
    want.push_back('?');
  }
  keys += "\x1B\r\x7F\x08\x01";  // the keys themselves
  want.insert(want.end(), {KEY_ESC, KEY_ENTER, KEY_BACKSPACE, KEY_BACKSPACE, 1});
  Piped p(keys);
  for (size_t n = 0; n < want.size(); ++n) EXPECT_EQ(p.con->getch(), want[n]) << "key " << n;
}

TEST(StreamTerminal, LeavesTheInputItDidNotTakeForTheNextReader) {
  // A script feeds two programs from one input: what the first one's key
  // reads and its scanf did not take must still be there for the second.
  struct Case {
    const char* name;
    std::string input;
    int keys;   // getch calls
    int words;  // then scanf calls
    std::string left;
  };
  const Case cases[] = {
      {"one key", "1rest\n", 1, 0, "rest\n"},
      {"a UTF-8 key", "\xC3\xBCrest", 1, 0, "rest"},
      {"a line", "in.txt\nnext\n", 0, 1, "next\n"},
      {"a menu key and a line", "4\n12\nnext", 2, 1, "next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Piped p(c.input);
    for (int i = 0; i < c.keys; ++i) p.con->getch();
    std::string w;
    for (int i = 0; i < c.words; ++i) EXPECT_EQ(p.con->scanf("%s", &w), 1);
    p.con.reset();
    std::string left;
    char buf[64];
    for (ssize_t n; (n = read(p.in[0], buf, sizeof buf)) > 0;) left.append(buf, size_t(n));
    EXPECT_EQ(left, c.left);
  }
}

TEST(StreamTerminal, OutputIsPlainUtf8WithoutEscapeCodes) {
  Piped p("");
  p.con->clrscr();
  p.con->textcolor(14);
  p.con->cprintf(
      "Gr\x94\xE1"
      "e\r\n");
  p.con->printf("ESC \x1B[2J stays a glyph\n");
  p.con->cprintf("end\r");
  EXPECT_EQ(p.output(), "Größe\nESC ←[2J stays a glyph\nend\r");
}

TEST(StreamTerminal, ScannedWordsAndEcho) {
  Piped p("plain.txt\nMüller 12\n");
  std::string w;
  p.con->cprintf("==> ");
  ASSERT_EQ(p.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "plain.txt");
  ASSERT_EQ(p.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "M\x81ller");
  EXPECT_EQ(p.con->scanf("%s", &w), 1);
  EXPECT_EQ(w, "12");
  EXPECT_EQ(p.con->scanf("%s", &w), EOF);
  EXPECT_EQ(p.output(), "==> plain.txt\nMüller 12\n");
}

}  // namespace
}  // namespace platform
