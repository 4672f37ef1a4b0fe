// lines_test.cpp - the --ptt and --key values, and opening lines that cannot be opened.
#include <gtest/gtest.h>

#include <string>

#include "tx_line.h"

namespace platform {
namespace {

// One row of the accepting table: text and key_only go into parse_line_spec, the other fields are
// what must come out. Line and inverted are compared for serial rows only, so in the other rows
// they are filler.
struct Good {
  const char* text;
  bool key_only;
  LineSpec::Kind kind;
  const char* device;
  ModemLine line;
  bool inverted;
  // Compared for every kind, so a row whose text gives none of them still expects the defaults 0,
  // 0 and 4532. "hamlib:3073:/dev/ttyUSB1:19200" expects 3073, 19200 and 4532.
  int model, baud, port;
};

TEST(LineSpec, TakesEachKindWithItsParts) {
  const Good cases[] = {
      {"serial:/dev/ttyUSB0:RTS", false, LineSpec::Kind::serial, "/dev/ttyUSB0", ModemLine::rts, false, 0, 0,
       4532},
      {"serial:/dev/ttyS0:DTR:inverted", true, LineSpec::Kind::serial, "/dev/ttyS0", ModemLine::dtr, true, 0,
       0, 4532},
      {"serial:/dev/ttyACM1:dtr", true, LineSpec::Kind::serial, "/dev/ttyACM1", ModemLine::dtr, false, 0, 0,
       4532},
      {"hamlib:1:/dev/null", false, LineSpec::Kind::hamlib, "/dev/null", ModemLine::rts, false, 1, 0, 4532},
      {"hamlib:3073:/dev/ttyUSB1:19200", false, LineSpec::Kind::hamlib, "/dev/ttyUSB1", ModemLine::rts, false,
       3073, 19200, 4532},
      {"rigctld", false, LineSpec::Kind::rigctld, "localhost", ModemLine::rts, false, 0, 0, 4532},
      {"rigctld:10.0.0.7", false, LineSpec::Kind::rigctld, "10.0.0.7", ModemLine::rts, false, 0, 0, 4532},
      {"rigctld:127.0.0.1:4600", false, LineSpec::Kind::rigctld, "127.0.0.1", ModemLine::rts, false, 0, 0,
       4600},
      {"cm108:/dev/hidraw0", false, LineSpec::Kind::cm108, "/dev/hidraw0", ModemLine::rts, false, 0, 0, 4532},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh spec for each row, so a default is really the parser's and not left over from the
    // row before.
    LineSpec s;
    std::string why;
    // A refusal ends the whole test here, since the fields below would mean nothing; a wrong field
    // lets the remaining rows run.
    ASSERT_TRUE(parse_line_spec(c.text, c.key_only, &s, &why)) << why;
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.device, c.device);
    if (c.kind == LineSpec::Kind::serial) {
      EXPECT_EQ(s.line, c.line);
      EXPECT_EQ(s.inverted, c.inverted);
    }
    EXPECT_EQ(s.model, c.model);
    EXPECT_EQ(s.baud, c.baud);
    EXPECT_EQ(s.port, c.port);
  }
}

// Each text must be refused with a reason that fits its mistake. The last two rows are well formed
// and pass when key_only is false; only key_only = true makes them errors.
TEST(LineSpec, RefusesWhatIsNoLine) {
  const struct {
    const char* text;
    bool key_only;
    const char* said;  // part of the reason
  } cases[] = {
      {"", false, "is none of"},
      {"serial", false, "serial:DEVICE:RTS"},
      {"serial:/dev/ttyUSB0", false, "serial:DEVICE:RTS"},
      {"serial::RTS", false, "serial:DEVICE:RTS"},
      {"serial:/dev/ttyUSB0:CTS", false, "RTS or DTR"},
      {"serial:/dev/ttyUSB0:RTS:upside-down", false, ":inverted"},
      {"serial:/dev/ttyUSB0:RTS:inverted:x", false, "serial:DEVICE:RTS"},
      {"hamlib:ic7300:/dev/ttyUSB0", false, "model is a number"},
      {"hamlib:0:/dev/ttyUSB0", false, "model is a number"},
      {"hamlib:3073", false, "hamlib:MODEL:DEVICE"},
      {"hamlib:3073:/dev/ttyUSB0:fast", false, "baud"},
      {"rigctld:localhost:port", false, "port is a number"},
      {"rigctld:localhost:70000", false, "port is a number"},
      {"cm108:", false, "cm108:DEVICE"},
      {"vox", false, "is none of"},
      {"hamlib:1:/dev/null", true, "key line is a serial line"},
      {"rigctld", true, "key line is a serial line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LineSpec s;
    std::string why;
    EXPECT_FALSE(parse_line_spec(c.text, c.key_only, &s, &why));
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

// A GPIO line is accepted with key_only true as well as false, and ":active-low" is what sets
// inverted.
TEST(LineSpec, GpioLinesByNumberOrNameAndOneDeviceUnderTwoSpellings) {
  LineSpec a, b;
  std::string why;
  ASSERT_TRUE(parse_line_spec("gpio:gpiochip0:17", true, &a, &why)) << why;
  EXPECT_EQ(a.kind, LineSpec::Kind::gpio);
  EXPECT_EQ(a.device, "gpiochip0");
  // The line stays text, because it may be an offset such as "17" or a name such as "GPIO17".
  EXPECT_EQ(a.gpio_line, "17");
  EXPECT_FALSE(a.inverted);
  ASSERT_TRUE(parse_line_spec("gpio:pinctrl-rp1:GPIO17:active-low", false, &b, &why)) << why;
  EXPECT_EQ(b.gpio_line, "GPIO17");
  EXPECT_TRUE(b.inverted);
  // In turn: no chip, no line, an empty chip, an empty line, and a suffix other than active-low.
  // What these leave in a does not matter, as it is parsed anew before its next use.
  for (const char* bad : {"gpio", "gpio:gpiochip0", "gpio::17", "gpio:gpiochip0:", "gpio:gpiochip0:17:low"})
    EXPECT_FALSE(parse_line_spec(bad, true, &a, &why)) << bad;
  // The same device however it is spelled; the same GPIO chip by name or path.
  EXPECT_TRUE(same_device("/dev/null", "/dev/./null"));
  EXPECT_TRUE(same_device("/dev/null", "/dev/../dev/null"));
  EXPECT_FALSE(same_device("/dev/null", "/dev/zero"));
  ASSERT_TRUE(parse_line_spec("serial:/dev/null:RTS", false, &a, &why));
  ASSERT_TRUE(parse_line_spec("serial:/dev/./null:RTS", true, &b, &why));
  EXPECT_TRUE(same_line(a, b));
  // A bare 0 and the path /dev/gpiochip0 name one chip.
  ASSERT_TRUE(parse_line_spec("gpio:0:4", false, &a, &why));
  ASSERT_TRUE(parse_line_spec("gpio:/dev/gpiochip0:4", true, &b, &why));
  EXPECT_TRUE(same_line(a, b));
}

// Inversion does not make a line different: RTS and RTS inverted are one wire, while RTS and DTR
// of one port are two.
TEST(LineSpec, SameLineIsOneDeviceAndOneLine) {
  LineSpec a, b, c;
  std::string why;
  ASSERT_TRUE(parse_line_spec("serial:/dev/ttyUSB0:RTS", false, &a, &why));
  ASSERT_TRUE(parse_line_spec("serial:/dev/ttyUSB0:RTS:inverted", true, &b, &why));
  ASSERT_TRUE(parse_line_spec("serial:/dev/ttyUSB0:DTR", true, &c, &why));
  EXPECT_TRUE(same_line(a, b));
  EXPECT_FALSE(same_line(a, c));
}

TEST(OpenLines, DevicesThatCannotBeOpenedSayWhichAndWhy) {
  const struct {
    const char* text;
    bool key;
    // The start of the message, not all of it: the cm108 rows stop before the system's reason.
    const char* said;
  } cases[] = {
      {"serial:/nonexistent/ttyUSB9:RTS", false,
       "--ptt serial:/nonexistent/ttyUSB9:RTS: cannot open "
       "/nonexistent/ttyUSB9: No such file or directory"},
      {"serial:/dev/null:DTR", true, "--key serial:/dev/null:DTR: /dev/null is not a serial device"},
      {"hamlib:999999:/dev/ttyUSB0", false,
       "--ptt hamlib:999999:/dev/ttyUSB0: Hamlib knows no rig model 999999"},
      {"cm108:/nonexistent/hidraw9", false,
       "--ptt cm108:/nonexistent/hidraw9: cannot open /nonexistent/hidraw9"},
      {"cm108:/dev/null", false, "--ptt cm108:/dev/null: cannot open /dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LineSpec s;
    std::string why;
    ASSERT_TRUE(parse_line_spec(c.text, c.key, &s, &why)) << why;
    try {
      // The first argument is the PTT line and the second the key line, null for one not wanted.
      // The message's --ptt or --key therefore follows from the position, not from the spec.
      open_lines(c.key ? nullptr : &s, c.key ? &s : nullptr);
      ADD_FAILURE() << "opened";
    } catch (const LineError& e) {
      // With position 0, rfind can match only at the very start, so this is a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind(c.said, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace platform
