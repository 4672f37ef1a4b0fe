// ein_test.cpp - the sound-address entry: keys to address, chip writes and result.
#include <gtest/gtest.h>

#include "rig.h"

namespace beacon::testing {
namespace {

// Register and value pairs in the order the set-up must send them. The last pair is the key-on:
// 0x36 differs from the 0x16 of a key-off only in bit 0x20, so the tone starts once the rest of
// the voice is in place.
const std::pair<uint8_t, uint8_t> VOICE[] = {
    {0x20, 0x01}, {0x40, 0xFF}, {0x60, 0xB0}, {0x80, 0x7B}, {0xA0, 0x0F},
    {0x23, 0x01}, {0x43, 0x00}, {0x63, 0xB0}, {0x83, 0x7B}, {0xB0, 0x36},
};

constexpr int32_t RUNNING = 0x220;  // where the beacon keys before the entry, when it does

// Expected writes: key_offs key-offs at the running address, then the voice at
// init_at (NO_ADDR = no set-up); times are not compared here.
std::vector<std::pair<platform::port_t, uint8_t>> expected(int key_offs, int32_t init_at) {
  std::vector<std::pair<platform::port_t, uint8_t>> w;
  // Key-offs go to RUNNING even when the entry ends at another address, because the old voice has
  // to fall silent before the new one is set up.
  for (int n = 0; n < key_offs; ++n) {
    w.push_back({RUNNING, 0xB0});
    w.push_back({RUNNING + 1, 0x16});
  }
  // NO_ADDR must be tested before the casts below, which would turn it into a port number.
  if (init_at != NO_ADDR)
    for (auto [reg, val] : VOICE) {
      // Each pair takes two writes: the register number to the address port, then the value to the
      // port above it.
      w.push_back({platform::port_t(init_at), reg});
      w.push_back({platform::port_t(init_at + 1), val});
    }
  return w;
}

// Reduces the recorded writes to port and value, in their order, so that they compare directly
// with expected().
std::vector<std::pair<platform::port_t, uint8_t>> written(const Rig& r) {
  std::vector<std::pair<platform::port_t, uint8_t>> w;
  for (const auto& a : r.writes()) w.push_back({a.port, a.value});
  return w;
}

struct EntryCase {
  const char* name;
  bool running;  // the beacon keys at RUNNING when the entry starts
  std::string keys;
  // 1 when ESC ended the entry, else 0. A 0 does not tell whether an address was taken; aadr does.
  uint8_t result;
  // The first accepted key gives up the old address, while a refused key or ESC in first place
  // keeps it.
  int32_t aadr;     // afterwards
  // One for each accepted key, Enter included, and none for the key that breaks the entry off:
  // "38\r" gives 3, "3G" gives 1.
  int key_offs;     // key-off writes at RUNNING
  int32_t init_at;  // where init set the voice up, NO_ADDR = not called
};
// Shown by its name when a case fails.
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class Entry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(Entry, EndsWithTheAddressWritesAndResultOfItsWayOut) {
  const EntryCase& c = GetParam();
  Rig r(c.keys);
  if (c.running) {
    // aadr has to be set before init(), which sets the voice up there. The trace is then cleared,
    // or these twenty writes would count as the entry's own.
    r.t.aadr = RUNNING;
    r.t.init();
    r.bus.clear();
  }
  EXPECT_EQ(r.t.ein(), c.result);
  EXPECT_EQ(r.t.aadr, c.aadr);
  EXPECT_EQ(written(r), expected(c.key_offs, c.init_at)) << r.bus.trace_text();
  // Without a set-up the two port fields need not match anything in the case, so they are left
  // unchecked.
  if (c.init_at != NO_ADDR) {
    EXPECT_EQ(r.t.ioadr, c.init_at);
    // For "highest" this is 0x10000: the sum is compared as an int32_t, not wrapped to 0.
    EXPECT_EQ(r.t.datadr, c.init_at + 1);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(WaysOut, Entry, ::testing::Values(
  EntryCase{"three_digits",           false, "388\r",   0, 0x388,   0, 0x388},
  EntryCase{"leading_zero",           false, "0388\r",  0, 0x388,   0, 0x388},
  EntryCase{"one_digit",              false, "7\r",     0, 0x7,     0, 0x7},
  EntryCase{"two_digits",             false, "1f\r",    0, 0x1F,    0, 0x1F},
  EntryCase{"lower_hex",              false, "abc\r",   0, 0xABC,   0, 0xABC},
  EntryCase{"upper_hex",              false, "ABC\r",   0, 0xABC,   0, 0xABC},
  EntryCase{"mixed_hex",              false, "aBc\r",   0, 0xABC,   0, 0xABC},
  EntryCase{"highest",                false, "FFFF\r",  0, 0xFFFF,  0, 0xFFFF},
  EntryCase{"f000",                   false, "F000\r",  0, 0xF000,  0, 0xF000},
  EntryCase{"five_digits",            false, "12345\r", 0, NO_ADDR, 0, NO_ADDR},
  EntryCase{"enter_alone",            false, "\r",      0, NO_ADDR, 0, NO_ADDR},
  EntryCase{"esc_idle",               false, "\x1b",    1, NO_ADDR, 0, NO_ADDR},
  EntryCase{"refused_first_idle",     false, "G",       0, NO_ADDR, 0, NO_ADDR},
  EntryCase{"refused_after_digits",   false, "38g",     0, NO_ADDR, 0, NO_ADDR},
  EntryCase{"esc_running",            true,  "\x1b",    1, RUNNING, 0, RUNNING},
  EntryCase{"esc_after_digit",        true,  "3\x1b",   1, NO_ADDR, 1, NO_ADDR},
  EntryCase{"refused_first_running",  true,  "G",       0, RUNNING, 0, RUNNING},
  EntryCase{"space_running",          true,  " ",       0, RUNNING, 0, RUNNING},
  EntryCase{"backspace_running",      true,  "\x08",    0, RUNNING, 0, RUNNING},
  EntryCase{"refused_after_running",  true,  "3G",      0, NO_ADDR, 1, NO_ADDR},
  EntryCase{"new_address_running",    true,  "38\r",    0, 0x38,    3, 0x38},
  EntryCase{"enter_alone_running",    true,  "\r",      0, NO_ADDR, 1, NO_ADDR},
  EntryCase{"five_digits_running",    true,  "12345\r", 0, NO_ADDR, 6, NO_ADDR},
  EntryCase{"extended_key_running",   true,  std::string("\0H", 2), 0, RUNNING, 0, RUNNING}),
  [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Ein, KeysPastTheNinthAreEchoedButNotStoredAndGiveNoAddress) {
  Rig r("1234567890123\r");
  // The array holds five bytes with its closing NUL, so the string comparison below also notices
  // an overwritten terminator.
  const uint8_t before[] = "keep";
  std::copy(std::begin(before), std::end(before), r.t.text);  // the bytes behind eing
  EXPECT_EQ(r.t.ein(), 0);
  EXPECT_EQ(r.t.aadr, NO_ADDR);
  // The count goes on past the storage limit: all 13 digits are in it, the Enter is not.
  EXPECT_EQ(r.t.merk, 13);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.t.text), "keep");
  EXPECT_EQ(r.row(1), "1234567890123");
  EXPECT_TRUE(r.bus.trace().empty());
}

TEST(Ein, EchoesEveryKeyReadTheRefusedOneIncluded) {
  Rig r("38G");
  r.t.ein();
  EXPECT_EQ(r.row(1), "38G");
}

TEST(Ein, EnterEchoReturnsTheCursorToTheFirstColumn) {
  Rig r("388\r");
  // Moves the cursor to column 3 first, so that a return to column 1 can be told from a return to
  // where the entry began.
  r.con.cputs("ab");
  r.t.ein();
  EXPECT_EQ(r.row(1), "ab388");
  EXPECT_EQ(r.con.screen().cursor_col(), 1);
  // Still row 1: Enter is echoed as a carriage return without a line feed.
  EXPECT_EQ(r.con.screen().cursor_row(), 1);
}

TEST(Ein, ATwoCodeKeyEndsTheEntryAndItsSecondCodeStartsTheNext) {
  // The length is given because a string built from the bare literal would end at the leading 0.
  Rig r(std::string("\0H388\r", 6));
  EXPECT_EQ(r.t.ein(), 0);  // ended by the 0
  EXPECT_EQ(r.t.eing[0], 0);
  EXPECT_TRUE(r.t.key_waiting());
  EXPECT_EQ(r.t.ein(), 0);  // ended by 'H', the cursor key's second code
  EXPECT_EQ(r.t.eing[0], 'H');
  EXPECT_EQ(r.t.aadr, NO_ADDR);
  EXPECT_EQ(r.t.ein(), 0);
  EXPECT_EQ(r.t.aadr, 0x388);
}

TEST(Ein, PreTypedKeysComeFirstAndAreEchoed) {
  // The G stays behind in the keyboard script. Read before the typed keys, it would be refused and
  // end the entry without an address.
  Rig r("G");
  r.t.typed = "388\r";
  EXPECT_TRUE(r.t.key_waiting());
  EXPECT_EQ(r.t.ein(), 0);
  EXPECT_EQ(r.t.aadr, 0x388);
  EXPECT_EQ(r.row(1), "388");
  EXPECT_TRUE(r.t.typed.empty());
}

TEST(Ein, OnRealPortsOnlyTheProbedAddressesAreTaken) {
  struct Case {
    std::string keys;
    int32_t aadr;
  } cases[] = {{"388\r", 0x388},   {"220\r", 0x220},   {"270\r", 0x270},   {"200\r", 0x200},
               {"CF8\r", NO_ADDR}, {"221\r", NO_ADDR}, {"272\r", NO_ADDR}, {"0\r", NO_ADDR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // A new rig for each case, so no address or port access carries over from the one before.
    Rig r(c.keys);
    r.t.only_probe_ports = true;
    r.t.ein();
    EXPECT_EQ(r.t.aadr, c.aadr);
    // Holds both ways: an address taken must reach the ports, and one turned down must leave the
    // trace empty. "221" shows that being next to a probed address is not enough.
    EXPECT_EQ(r.bus.trace().empty(), c.aadr == NO_ADDR);
  }
}

}  // namespace
}  // namespace beacon::testing
