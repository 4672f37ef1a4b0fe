// flow_test.cpp - the beacon run as a whole on the scripted keyboard: the list
// screen byte for byte, the loop, the entry's effect on the keying, the exit.
#include <gtest/gtest.h>

#include "fresh_dir.h"
#include "rig.h"

namespace beacon::testing {
namespace {

std::string config_with(const std::string& body) {
  std::string path = beacon_test::fresh_dir("beacon_flow_") + "trabinex.cfg";
  beacon_test::write_file(path, body);
  return path;
}

platform::ScriptTerminal& term(Rig& r) {
  return static_cast<platform::ScriptTerminal&>(r.con.terminal());
}

// The list screen's bytes as printf sends them (every LF written as CR LF).
std::string list_bytes(const std::vector<std::string>& found, const std::string& text,
                       const std::string& running) {
  std::string s =
      "          \n   AUFLISTUNG BRAUCHBAREN SOUND-ADRESSEN IHRES PC'S"
      "          \n   ================================================";
  if (found.empty()) s += "        \n\n   Keine Adresse gefunden!";
  for (const std::string& a : found)
    s += "        \n   Es m\x81\xE1te mit der Sound-Adresse: " + a + " hex gehen!   Bitte testen!";
  s += "        \n\n   Geben Sie die Sound-Adresse hexadezimal f\x81r einen Test ein !";
  s += "          \n   Dann wird -->" + text + "<-- aus \"TRABINEX.CFG\"";
  s += "          \n   als Bake auf dieser Sound-Adr. mit 60 ZpM gemorst!";
  s += "          \n   Eine genaue Beschreibung ist in \"trabinex.doc\" !";
  s += "          \n   Mit (ESC) wird das Programm verlassen !";
  if (!running.empty()) {
    s += "          \n\n   Es arbeitet die Bake auf Sound-Adresse: " + running + " hex\n";
    s += "            \n   Oder auch nicht / Es ist dann kein Ton zu h\x94ren !";
    s += "            \n   Sie k\x94nnen die Adresse nat\x81rlich \x84ndern !";
  }
  s += "          \n   Jetzt eingeben (Abschlu\xE1 mit Return) : ";
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct ListCase {
  const char* name;
  std::set<platform::port_t> chips;
  std::vector<std::string> shown;
  int32_t aadr;
  std::string running;
};

TEST(Liste, IsWrittenByteForByte) {
  const ListCase cases[] = {
      {"one", {0x388}, {"388"}, NO_ADDR, ""},
      {"none", {}, {}, NO_ADDR, ""},
      {"several", {0x220, 0x388, 0x270}, {"388", "220", "270"}, NO_ADDR, ""},
      {"beacon running", {0x388}, {"388"}, 0x388, "388"},
      {"running where nothing answered", {}, {}, 0xABC, "ABC"},
      {"running at 0", {0x388}, {"388"}, 0, "0"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChips chips(c.chips);
    Rig r("", &chips);
    const char text[] = "cq de test";
    std::copy(std::begin(text), std::end(text), r.t.text);
    r.t.probe();
    r.t.aadr = c.aadr;
    r.t.nn = 7;
    term(r).clear_output();
    r.t.liste();
    EXPECT_EQ(term(r).output(), list_bytes(c.shown, "cq de test", c.running));
    EXPECT_EQ(r.t.nn, 0) << "keying restarts at the first character";
  }
}

TEST(Liste, LinesStandWhereTheOperatorSeesThem) {
  FakeChips chips({0x388});
  Rig r("", &chips);
  r.t.probe();
  r.t.aadr = 0x388;
  r.t.liste();
  // clang-format off
  const std::vector<std::pair<int, std::string>> rows = {
    {1, "          "},
    {2, "   AUFLISTUNG BRAUCHBAREN SOUND-ADRESSEN IHRES PC'S          "},
    {3, "   ================================================        "},
    {4, "   Es m\x81\xE1te mit der Sound-Adresse: 388 hex gehen!   Bitte testen!        "},
    {5, ""},
    {6, "   Geben Sie die Sound-Adresse hexadezimal f\x81r einen Test ein !          "},
    {7, "   Dann wird --><-- aus \"TRABINEX.CFG\"          "},
    {8, "   als Bake auf dieser Sound-Adr. mit 60 ZpM gemorst!          "},
    {9, "   Eine genaue Beschreibung ist in \"trabinex.doc\" !          "},
    {10, "   Mit (ESC) wird das Programm verlassen !          "},
    {11, ""},
    {12, "   Es arbeitet die Bake auf Sound-Adresse: 388 hex"},
    {13, "            "},
    {14, "   Oder auch nicht / Es ist dann kein Ton zu h\x94ren !            "},
    {15, "   Sie k\x94nnen die Adresse nat\x81rlich \x84ndern !          "},
    {16, "   Jetzt eingeben (Abschlu\xE1 mit Return) : "},
  };
  // clang-format on
  for (const auto& [row, want] : rows) {
    std::string got = r.con.screen().row_text(row);
    EXPECT_EQ(got, want + std::string(80 - want.size(), ' ')) << "row " << row;
  }
  EXPECT_EQ(r.con.screen().cursor_row(), 16);
  EXPECT_EQ(r.con.screen().cursor_col(), 43);
}

// A whole run: chips at 0x388, the given beacon text and keys; after the
// script runs dry, idle_polls more polls of the keyboard find nothing, then ESC.
struct BeaconRun {
  BeaconRun(const std::string& cfg_body, const std::string& keys, int idle_polls)
      : chips({0x388}), r(keys, &chips) {
    r.t.config_override = config_with(cfg_body);
    term(r).on_empty([this, idle_polls](platform::ScriptTerminal& t) {
      if (polls++ < idle_polls) return true;
      t.push("\x1b");
      return false;
    });
  }
  int run() { return r.t.run(); }
  //  key_times - the key-register data writes at 0x389 (value, ms), from the first one
  std::vector<std::pair<uint8_t, uint64_t>> key_writes() const {
    std::vector<std::pair<uint8_t, uint64_t>> out;
    const auto& tr = r.bus.trace();
    for (size_t n = 1; n < tr.size(); ++n)
      if (tr[n].dir == 'W' && tr[n].port == 0x389 && tr[n - 1].port == 0x388 && tr[n - 1].value == 0xB0)
        out.push_back({tr[n].value, tr[n].t_us / MS});
    return out;
  }
  FakeChips chips;
  Rig r;
  int polls = 0;
};

TEST(Flow, KeysTheTextAtTheTypedAddressUntilEsc) {
  BeaconRun run("TX=et*\r\n", "388\r", 5);
  EXPECT_EQ(run.run(), 0);
  // The probe (696 ms), init (20 ms, key-on last), then e and t over and over,
  // each character polled once; ESC at the sixth poll, after the fifth character.
  auto k = run.key_writes();
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k.front(), std::make_pair(uint8_t(0x36), uint64_t(696 + 19)));  // init's key-on
  // e: on at once (the voice already sounds), 118 ms tone; t after 292 ms: 350 ms.
  std::vector<std::pair<uint8_t, uint64_t>> want = {{0x36, 715}};
  uint64_t t = 716;  // init over
  std::vector<uint64_t> tone = {118, 350};
  for (int ch = 0; ch < 5; ++ch) {
    want.push_back({0x36, t + 1});
    want.push_back({0x16, t + 1 + tone[ch % 2]});
    t += tone[ch % 2] + 118 + 174;
  }
  // ESC: init once more at the running address, then the exit keys off.
  want.push_back({0x36, t + 19});
  want.push_back({0x16, t + 20 + 1});
  EXPECT_EQ(k, want);
}

TEST(Flow, AnEmptyTextLeavesTheToneOfTheSetUpSounding) {
  BeaconRun run("TX=*\r\n", "388\r", 4);
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(run.r.row(7), "   Dann wird --><-- aus \"TRABINEX.CFG\"");
  // Four passes of 174 ms with NUL, then ESC: init's key-on, init's again,
  // and the exit's key-off; nothing in between.
  auto k = run.key_writes();
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k[0], std::make_pair(uint8_t(0x36), uint64_t(715)));
  EXPECT_EQ(k[1], std::make_pair(uint8_t(0x36), uint64_t(716 + 4 * 174 + 19)));
  EXPECT_EQ(k[2].first, 0x16);
}

TEST(Flow, EscAsTheFirstKeyWithoutAnAddressTouchesNoPortAfterTheProbe) {
  BeaconRun run("TX=e*\r\n", "\x1b", 0);
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(run.r.bus.trace().size(), 58u * 14u);  // the probe alone
  EXPECT_EQ(run.r.row(16), "");
  EXPECT_EQ(run.r.row(11).substr(0, 43), "   Jetzt eingeben (Abschlu\xE1 mit Return) : \x1b");
}

TEST(Flow, AnEntryRedrawsTheListWithTheRunningAddress) {
  BeaconRun run("TX=e*\r\n", "388\r", 0);
  run.run();
  EXPECT_EQ(run.r.row(12), "   Es arbeitet die Bake auf Sound-Adresse: 388 hex");
  EXPECT_EQ(run.r.row(16).substr(0, 43), "   Jetzt eingeben (Abschlu\xE1 mit Return) : \x1b");
}

TEST(Flow, TheFirstKeyIsEchoedAfterTheLoopSawItWaiting) {
  BeaconRun run("TX=e*\r\n", "12G", 0);
  run.run();
  // The screen was drawn again after G; the keys went to the prompt of the first one,
  // which the redraw cleared, so look at what was written.
  EXPECT_NE(term(run.r).output().find(" : 12G"), std::string::npos);
}

TEST(Flow, ARefusedKeyWhileKeyingRestartsTheText) {
  // A refused key as the first of an entry sets the voice up again at the
  // running address; the text then starts again from its first character.
  BeaconRun run("TX=tt*\r\n", "388\r", 1);
  term(run.r).on_empty([n = 0](platform::ScriptTerminal& t) mutable {
    ++n;
    if (n == 1) return true;  // after the first t: nothing
    if (n == 2)
      t.push("G");  // after the second: refused
    else if (n == 3)
      return true;
    else
      t.push("\x1b");
    return false;
  });
  run.run();
  int inits = 0;
  for (const auto& a : run.r.bus.trace())
    if (a.dir == 'W' && a.port == 0x388 && a.value == 0x20) ++inits;
  EXPECT_EQ(inits, 3);  // the entry, the refused key, the ESC
}

TEST(Flow, AnUnreadableTextEndsTheRunWithoutTouchingAPort) {
  BeaconRun run("no key here\r\n", "", 0);
  EXPECT_EQ(run.run(), 1);
  EXPECT_TRUE(run.r.bus.trace().empty());
  EXPECT_EQ(run.r.clock.now_us(), 5000 * MS);
  EXPECT_EQ(run.r.row(5), "       Fehler der Datei \"trabinex.cfg\" !!!");
}

TEST(Flow, EndOfInputWithoutAnAddressEndsAsEsc) {
  FakeChips chips({0x388});
  Rig r("\r", &chips);  // Enter alone, then the input ends
  r.t.config_override = config_with("TX=e*\r\n");
  EXPECT_EQ(r.t.run(), 0);
  EXPECT_EQ(r.t.aadr, NO_ADDR);
  EXPECT_EQ(r.bus.trace().size(), 58u * 14u);
}

TEST(Flow, EndOfInputWithAnAddressKeepsKeying) {
  FakeChips chips({0x388});
  Rig r("388\r", &chips);
  r.t.config_override = config_with("TX=e*\r\n");
  // The script ends at once; the clock stops the run after a minute of keying.
  struct Stop : platform::TimeListener {
    void advance_to(uint64_t now_us) override {
      if (now_us > 60'000 * MS) throw std::runtime_error("a minute");
    }
  } stop;
  r.clock.add_listener(&stop);
  EXPECT_THROW(r.t.run(), std::runtime_error);
  r.clock.remove_listener(&stop);
  EXPECT_EQ(r.t.aadr, 0x388);
}

}  // namespace
}  // namespace beacon::testing
