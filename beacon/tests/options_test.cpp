// options_test.cpp - trabinex's command line.
#include "options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "parse_args.h"
#include "temp_dir.h"

namespace beacon {
namespace {

using beacon_test::Outcome;
using beacon_test::parse;

// An empty command line is a complete request: it parses to run, not to help or an error. These
// values are the baseline for the other tests, where a difference from them shows that an option
// was taken.
TEST(Options, NoneGiveTheDefaults) {
  Outcome r = parse({});
  ASSERT_EQ(r.parsed, Parsed::run);
  // The braces make a list holding the one port 0x388. With parentheses the same expression would
  // mean 904 ports of value zero.
  EXPECT_EQ(r.opts.chips, std::vector<platform::port_t>{0x388});
  EXPECT_EQ(r.opts.ports, platform::MachineOptions::Ports::simulated);
  EXPECT_TRUE(r.opts.audio);
  EXPECT_TRUE(r.opts.address.empty());
  EXPECT_TRUE(r.opts.render.empty());
}

TEST(Options, ChipListsAndAddresses) {
  // Chip ports are read as hexadecimal with or without the 0x prefix, so 220 means 0x220 and not
  // decimal 220, and the list keeps the order in which it was typed.
  Outcome r = parse({"--chip", "220,0x240,388", "--address", "220", "--audio", "none", "--record", "x.wav"});
  ASSERT_EQ(r.parsed, Parsed::run) << r.error;
  // The parentheses around the vector are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(r.opts.chips, (std::vector<platform::port_t>{0x220, 0x240, 0x388}));
  // Unlike the chip list, the address stays the text that was typed. That is why its default is
  // checked with empty() and not against a number.
  EXPECT_EQ(r.opts.address, "220");
  EXPECT_FALSE(r.opts.audio);
  EXPECT_EQ(r.opts.record, "x.wav");
  // The word none must replace the default list and not add to it, as a list left alone would
  // still hold 0x388.
  EXPECT_TRUE(parse({"--chip", "none"}).opts.chips.empty());
  Outcome render = parse({"--render", "b.flac", "--address", "388", "--repeat", "3"});
  ASSERT_EQ(render.parsed, Parsed::run) << render.error;
  EXPECT_EQ(render.opts.repeat, 3);
}

// Help and version have outcomes of their own, so a caller can tell them from a run and from a
// mistake without looking into the options.
TEST(Options, HelpAndVersion) {
  EXPECT_EQ(parse({"-h"}).parsed, Parsed::help);
  EXPECT_EQ(parse({"--help"}).parsed, Parsed::help);
  EXPECT_EQ(parse({"--version"}).parsed, Parsed::version);
}

TEST(Options, ShowConfigGoesWithConfigOnly) {
  EXPECT_TRUE(parse({"--show-config"}).opts.show_config);
  Outcome given = parse({"--config", "hill.cfg", "--show-config"});
  ASSERT_EQ(given.parsed, Parsed::run) << given.error;
  EXPECT_TRUE(given.opts.show_config);
  EXPECT_EQ(given.opts.config, "hill.cfg");
  // The address is valid by itself, so the refusal can come only from the pairing. The whole
  // sentence is compared, which means that a change of its wording, or of the option it names, has
  // to be made here too.
  Outcome other = parse({"--show-config", "--address", "388"});
  EXPECT_EQ(other.parsed, Parsed::error);
  EXPECT_EQ(other.error, "--show-config goes with --config only; it does not go with --address");
}

TEST(Options, MistakesAreRefusedWithAReason) {
  // A row should hold a single mistake, or it could be refused for the wrong reason. That is why a
  // bad --repeat brings its --render and --address along: without them it would be refused as a
  // --repeat without a render. This table asks just for an error with some reason; the later
  // tables also check what the reason says.
  const std::vector<std::vector<std::string>> bad = {
      {"--chip", "38g"},
      {"--chip", "388,"},
      {"--chip", "12345"},
      {"--ports", "real"},
      {"--audio", "loud"},
      {"--address", "12345"},
      {"--address", "xyz"},
      {"--address", ""},
      {"--render", "b.wav"},  // no address
      {"--render", "b.wav", "--address", "388", "--repeat", "0"},
      {"--render", "b.wav", "--address", "388", "--repeat", "2x"},
      {"--repeat", "2"},                          // without a render
      {"--ports", "direct", "--address", "CF8"},  // not a sound card's port
      {"--ports", "direct", "--chip", "388"},
      {"--ports", "direct", "--render", "b.wav", "--address", "388"},
      {"--every", "10m"},                       // a schedule needs an address
      {"--address", "388", "--every", "0.5s"},  // shorter than a second
      {"--address", "388", "--every", "25h"},
      {"--address", "388", "--every", "soon"},
      {"--address", "388", "--align"},  // slots of no length
      {"--address", "388", "--passes", "0"},
      {"--address", "388", "--passes", "1001"},
      {"--address", "388", "--carrier", "-1"},
      {"--address", "388", "--carrier", "3601"},
      {"--address", "388", "--carrier", "5m"},  // seconds only
      {"--bogus"},
      {"--config"},
      {"extra"},
      {"--render", "b.aac", "--address", "388"},  // no format for the name
      {"--render", "b", "--address", "388"},
      {"--record", "b.txt"},
      {"--chip", "388,388"},  // two chips on one port
      {"--chip", "220,221"},  // the data port of the first
      {"--chip", "221,220"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    // The rows share one test body, so the trace is what tells which command line a failure
    // belongs to. It ends with the loop pass, and the next row starts with its own.
    SCOPED_TRACE(joined);
    Outcome r = parse(args);
    // EXPECT lets the loop go on after a failure, so one run reports every row that is wrongly
    // accepted.
    EXPECT_EQ(r.parsed, Parsed::error);
    EXPECT_FALSE(r.error.empty());
  }
  // The accepted neighbours of the refused rows keep the table honest: a parser that refused
  // everything would pass the loop above but fail here. Direct ports with address 220 pass where
  // CF8 did not.
  EXPECT_EQ(parse({"--ports", "direct", "--address", "220"}).parsed, Parsed::run);
  // A chip takes its own port and the next one: 220 covers 220 and 221, and 222 covers 222 and
  // 223. Two apart is therefore the closest spacing that works, while 220 with 221 is refused in
  // either order.
  EXPECT_EQ(parse({"--chip", "220,222,388"}).parsed, Parsed::run) << "neighbours two ports apart share none";
  // The format is chosen by the ending of the file name without regard to case, so B.FLAC counts
  // as FLAC.
  EXPECT_EQ(parse({"--record", "B.FLAC"}).parsed, Parsed::run);
}

TEST(Options, FileFormatsAndRates) {
  struct Case {
    std::vector<std::string> args;
    // Zero means that no --rate was given, as in the b.ogg row. It cannot be mistaken for a
    // request, because rates below 8000 are refused. In refused rows the zero is a filler that is
    // not compared.
    int rate;           // what --rate leaves
    const char* error;  // "" = accepted; else a part of the reason
  } cases[] = {
      {{"--render", "b.ogg", "--address", "388"}, 0, ""},
      {{"--render", "b.OPUS", "--address", "388"}, 0, ""},
      {{"--render", "b.mp3", "--address", "388", "--rate", "11025"}, 11025, ""},
      {{"--record", "b.flac", "--rate", "22050"}, 22050, ""},
      {{"--render", "b.opus", "--address", "388", "--rate", "44100"}, 0, "Opus takes 8000, 12000"},
      {{"--render", "b.mp3", "--address", "388", "--rate", "96000"}, 0, "MP3 takes 8000, 11025"},
      {{"--render", "b.aac", "--address", "388"}, 0, ".wav, .flac, .ogg, .opus or .mp3"},
      {{"--record", "b.wma"}, 0, ".wav, .flac, .ogg, .opus or .mp3"},
      {{"--render", "b.wav", "--address", "388", "--rate", "7999"}, 0, "from 8000 to 192000 Hz"},
      {{"--render", "b.wav", "--address", "388", "--rate", "48k"}, 0, "from 8000 to 192000 Hz"},
      {{"--render", "b.wav", "--address", "388", "--rate", ""}, 0, "from 8000 to 192000 Hz"},
      {{"--rate", "48000"}, 0, "--rate goes with --render or --record"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Outcome r = parse(c.args);
    if (*c.error == 0) {
      // ASSERT ends the whole test here, later rows included, because the options of a refused
      // command line are not worth comparing. The reason is printed to show what the parser
      // objected to.
      ASSERT_EQ(r.parsed, Parsed::run) << r.error;
      EXPECT_EQ(r.opts.rate_hz, c.rate);
    } else {
      EXPECT_EQ(r.parsed, Parsed::error);
      // A part of the reason is enough, so the sentence around it may be reworded freely. The
      // parts chosen hold what the user needs: the rates a format takes, the endings that are
      // known, or the option that is lacking.
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
  }
}

TEST(Options, Schedule) {
  // An address alone is no schedule. The given flag is needed to tell this from a schedule of
  // passes back to back, which also has an interval of zero.
  Outcome none = parse({"--address", "388"});
  EXPECT_FALSE(none.opts.schedule.given);
  Outcome r = parse({"--address", "388", "--every", "10m", "--align", "--passes", "3", "--carrier", "2.5"});
  ASSERT_EQ(r.parsed, Parsed::run) << r.error;
  EXPECT_TRUE(r.opts.schedule.given);
  // Durations are kept in milliseconds: 10m is 10 x 60 x 1000 = 600000.
  EXPECT_EQ(r.opts.schedule.every_ms, 600'000);
  EXPECT_TRUE(r.opts.schedule.align);
  EXPECT_EQ(r.opts.schedule.passes, 3);
  // The carrier is typed in seconds and may have a fraction; 2.5 becomes 2500 ms.
  EXPECT_EQ(r.opts.schedule.carrier_ms, 2'500);
  Outcome p = parse({"--address", "388", "--passes", "2"});
  ASSERT_EQ(p.parsed, Parsed::run) << p.error;
  // --passes is enough to make a schedule, without --every beside it.
  EXPECT_TRUE(p.opts.schedule.given);
  EXPECT_EQ(p.opts.schedule.every_ms, 0);  // back to back
  // A render takes its count from --repeat and may still have an interval; --every does not
  // displace the count.
  Outcome render = parse({"--render", "b.wav", "--address", "388", "--repeat", "4", "--every", "90s"});
  ASSERT_EQ(render.parsed, Parsed::run) << render.error;
  EXPECT_EQ(render.opts.repeat, 4);
}

TEST(Options, OnTheAir) {
  Outcome none = parse({});
  // An empty text is how a line that was not asked for shows. Test it before kind or port, which
  // mean something only for a line that was given.
  EXPECT_TRUE(none.opts.ptt.text.empty());
  EXPECT_TRUE(none.opts.key.text.empty());
  EXPECT_EQ(none.opts.ptt_lead_ms, 100u);
  // The same 300 ms tail is expected of default OnAirSettings in the on-air test, so a change of
  // this default concerns both places.
  EXPECT_EQ(none.opts.ptt_tail_ms, 300u);
  // Zero can only mean that no limit was given, since --tx-limit 0 is refused in the table below.
  EXPECT_EQ(none.opts.tx_limit_s, 0u);
  EXPECT_FALSE(none.opts.audio_required);
  // The line specs are split at their colons: host and port for rigctld, then device, modem line
  // and an optional word inverted for a serial line. The numbers all differ from their defaults,
  // so a value that was dropped would show. A tail of 0 is a valid request, unlike a limit of 0.
  Outcome r = parse({"--ptt", "rigctld:127.0.0.1:4600", "--key", "serial:/dev/ttyUSB0:DTR:inverted",
                     "--ptt-lead", "250", "--ptt-tail", "0", "--tx-limit", "600", "--ptt-log", "tx.log",
                     "--audio", "required", "--audio-device", "USB Audio Device"});
  ASSERT_EQ(r.parsed, Parsed::run) << r.error;
  EXPECT_EQ(r.opts.ptt.kind, platform::LineSpec::Kind::rigctld);
  EXPECT_EQ(r.opts.ptt.port, 4600);
  EXPECT_EQ(r.opts.key.line, platform::ModemLine::dtr);
  EXPECT_TRUE(r.opts.key.inverted);
  EXPECT_EQ(r.opts.ptt_lead_ms, 250u);
  EXPECT_EQ(r.opts.ptt_tail_ms, 0u);
  EXPECT_EQ(r.opts.tx_limit_s, 600u);
  EXPECT_EQ(r.opts.ptt_log, "tx.log");
  EXPECT_TRUE(r.opts.audio_required);
  EXPECT_EQ(r.opts.audio_device, "USB Audio Device");
  EXPECT_TRUE(parse({"--list-audio-devices"}).opts.list_audio_devices);
  // PTT and key on two lines of one port is the usual interface.
  EXPECT_EQ(parse({"--ptt", "serial:/dev/ttyUSB0:RTS", "--key", "serial:/dev/ttyUSB0:DTR"}).parsed,
            Parsed::run);
  // A render accepts a PTT line and its log although it refuses --audio required and
  // --audio-device, as two rows below show.
  EXPECT_EQ(
      parse({"--render", "b.wav", "--address", "388", "--ptt", "serial:/dev/ttyUSB0:RTS", "--ptt-log", "l"})
          .parsed,
      Parsed::run);

  // The last two rows name one device in two ways, so comparing the spec texts is not enough:
  // /dev/./null is /dev/null, and gpiochip0 is short for /dev/gpiochip0. PTT and key may share a
  // serial port, but not the same line of it.
  const std::vector<std::vector<std::string>> bad = {
      {"--ptt", "vox"},
      {"--ptt", "serial:/dev/ttyUSB0"},
      {"--ptt", "hamlib:ic7300:/dev/ttyUSB0"},
      {"--key", "rigctld"},  // a key line is a serial line
      {"--ptt", "serial:/dev/ttyUSB0:RTS", "--key", "serial:/dev/ttyUSB0:RTS"},
      {"--ptt", "rigctld", "--ptt-lead", "-1"},
      {"--ptt", "rigctld", "--ptt-lead", "10001"},
      {"--ptt", "rigctld", "--ptt-tail", "0.5"},
      {"--ptt-lead", "100"},  // without --ptt
      {"--ptt-tail", "100"},
      {"--tx-limit", "0"},
      {"--tx-limit", "10m"},
      {"--ptt-log", "tx.log"},  // nothing to log
      {"--ptt", "rigctld", "--ptt-log", ""},
      {"--audio", "sometimes"},
      {"--audio-device", ""},
      {"--audio", "none", "--audio-device", "USB"},
      {"--render", "b.wav", "--address", "388", "--audio", "required"},
      {"--render", "b.wav", "--address", "388", "--audio-device", "USB"},
      // MCW with its tone kept off the air; one device under two spellings
      {"--ptt", "rigctld", "--audio", "none"},
      {"--ptt", "serial:/dev/null:RTS", "--key", "serial:/dev/./null:RTS"},
      {"--ptt", "gpio:gpiochip0:17", "--key", "gpio:/dev/gpiochip0:17"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    Outcome o = parse(args);
    EXPECT_EQ(o.parsed, Parsed::error);
    EXPECT_FALSE(o.error.empty());
    // A reason has to fit on one line, whichever check it comes from.
    EXPECT_EQ(o.error.find('\n'), std::string::npos) << o.error;
  }
}

TEST(Options, TheKeyersRulesAcrossOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // "" = accepted; else a part of the reason
    // The timing is compared as a whole, so a row also proves that the fields it does not name
    // kept their defaults. Weight 0, for instance, must leave exactly what --wpm 20 alone leaves.
    Timing timing;      // what is kept when accepted
    // Zero means not given for both. Neither can be typed as zero: the lowest tone is 200 and
    // --fsk 0 is refused.
    double tone_hz = 0, shift_hz = 0;
  } cases[] = {
      {{}, "", Timing{}},
      {{"--wpm", "20"}, "", Timing{.wpm = 20}},
      {{"--wpm", "5"}, "", Timing{.wpm = 5}},
      {{"--wpm", "60"}, "", Timing{.wpm = 60}},
      {{"--wpm", "4"}, "not a speed from 5 to 60", {}},
      {{"--wpm", "61"}, "not a speed from 5 to 60", {}},
      {{"--wpm", "12.5"}, "not a speed from 5 to 60", {}},
      {{"--wpm", "20", "--farnsworth", "10"}, "", Timing{.wpm = 20, .farnsworth = 10}},
      {{"--farnsworth", "10"}, "give --wpm too", {}},
      {{"--wpm", "20", "--farnsworth", "20"}, "must be below --wpm 20", {}},
      {{"--wpm", "20", "--farnsworth", "25"}, "must be below --wpm 20", {}},
      {{"--wpm", "20", "--weight", "-50"}, "", Timing{.wpm = 20, .weight = -50}},
      {{"--wpm", "20", "--weight", "50"}, "", Timing{.wpm = 20, .weight = 50}},
      {{"--wpm", "20", "--weight", "0"}, "", Timing{.wpm = 20}},
      {{"--wpm", "20", "--weight", "51"}, "from -50 to 50", {}},
      {{"--wpm", "20", "--weight", "-51"}, "from -50 to 50", {}},
      {{"--wpm", "20", "--weight", "--5"}, "from -50 to 50", {}},
      {{"--weight", "10"}, "give --wpm too", {}},
      {{"--weight", "0"}, "give --wpm too", {}},
      {{"--tone", "600"}, "", Timing{}, 600},
      {{"--tone", "200"}, "", Timing{}, 200},
      {{"--tone", "2000"}, "", Timing{}, 2000},
      {{"--tone", "612.5"}, "", Timing{}, 612.5},
      {{"--tone", "199"}, "from 200 to 2000", {}},
      {{"--tone", "2001"}, "from 200 to 2000", {}},
      {{"--tone", "6e2"}, "from 200 to 2000", {}},
      {{"--slow", "3"}, "", Timing{.dot_s = 3}},
      {{"--slow", "120"}, "", Timing{.dot_s = 120}},
      {{"--slow", "0"}, "from 1 to 120", {}},
      {{"--slow", "121"}, "from 1 to 120", {}},
      {{"--slow", "3", "--wpm", "20"}, "both set the dot", {}},
      {{"--slow", "3", "--weight", "10"}, "give --wpm too", {}},
      {{"--slow", "3", "--dfcw", "5"}, "", Timing{.dot_s = 3, .mode = Mode::dfcw}, 0, 5},
      {{"--slow", "3", "--fsk", "4.5"}, "", Timing{.dot_s = 3, .mode = Mode::fsk}, 0, 4.5},
      {{"--wpm", "20", "--fsk", "10"}, "", Timing{.wpm = 20, .mode = Mode::fsk}, 0, 10},
      {{"--dfcw", "5"}, "needs --slow or --wpm", {}},
      {{"--fsk", "5"}, "needs --slow or --wpm", {}},
      {{"--slow", "3", "--dfcw", "5", "--fsk", "5"}, "give one", {}},
      {{"--slow", "3", "--fsk", "0.5"}, "less than half an F-number step", {}},
      {{"--slow", "3", "--fsk", "0"}, "not a shift in Hz", {}},
      {{"--slow", "3", "--fsk", "101"}, "not a shift in Hz", {}},
      {{"--wpm", "20", "--weight", "10", "--dfcw", "5"}, "does not go with --dfcw", {}},
      {{"--tone", "600", "--slow", "3", "--fsk", "0.5"}, "", Timing{.dot_s = 3, .mode = Mode::fsk}, 600, 0.5},
  };
  // The two --fsk 0.5 rows differ by the pitch alone. At the default pitch, in block 5, one
  // F-number step is about 1.52 Hz, and 0.5 is less than half of that. At 600 Hz, in block 4, a
  // step is about 0.76 Hz, its half is 0.38, and 0.5 passes.
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Outcome r = parse(c.args);
    if (*c.error == 0) {
      ASSERT_EQ(r.parsed, Parsed::run) << r.error;
      EXPECT_EQ(r.opts.keying.timing, c.timing);
      // The options keep the pitch as typed, 600 and not the 600.1 Hz that the chip can reach;
      // rounding to a step shows up in keying_lines. Exact comparison works because the same
      // decimal, such as 612.5, gives the same double on both sides.
      EXPECT_EQ(r.opts.keying.tone_hz, c.tone_hz);
      EXPECT_EQ(r.opts.keying.shift_hz, c.shift_hz);
    } else {
      EXPECT_EQ(r.parsed, Parsed::error);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
  }
}

TEST(Options, TheKeyerSaysThePitchAndShiftItKeys) {
  EXPECT_TRUE(keying_lines(parse({"--wpm", "20"}).opts.keying).empty()) << "the pitch as it always was";
  // A block 4 step is about 0.7586 Hz, so 600 Hz is 790.9 steps. That rounds to F-number 791,
  // which sounds at 600.1 Hz.
  EXPECT_EQ(keying_lines(parse({"--tone", "600"}).opts.keying),
            (std::vector<std::string>{"keying at 600.1 Hz (F-number 791, block 4)"}));
  // No --tone is given, yet the pitch is said, because a shift is counted in steps whose size
  // depends on the block. In block 5 a step is about 1.517 Hz, and three of them make 4.55 Hz.
  EXPECT_EQ(
      keying_lines(parse({"--slow", "3", "--fsk", "4.55"}).opts.keying),
      (std::vector<std::string>{"keying at 799.6 Hz (F-number 527, block 5)", "shift 4.55 Hz, 3 steps"}));
  // The shift is rounded to whole steps and the result is said, not the request: 5 Hz over 0.7586
  // is 6.6 steps, so 7 are keyed and make 5.31 Hz.
  EXPECT_EQ(
      keying_lines(parse({"--tone", "600", "--slow", "3", "--dfcw", "5"}).opts.keying),
      (std::vector<std::string>{"keying at 600.1 Hz (F-number 791, block 4)", "shift 5.31 Hz, 7 steps"}));
}

// Every malformed value is refused by the command line, before anything
// runs, with the option's own reason; the values beside them still pass.
TEST(Options, EdgesOfEveryValueAreRefusedBeforeAnythingRuns) {
  // Puts the options that a value depends on in front of the one under test, so that the row has
  // no other mistake. --repeat needs a render, for example, and --every needs an address.
  const auto with = [](std::initializer_list<std::string> base, std::initializer_list<std::string> more) {
    std::vector<std::string> v(base);
    v.insert(v.end(), more);
    return v;
  };
  // A list initialised directly from braces keeps its strings alive as long as the variable
  // itself. Assigning new braces to it later would leave it pointing at strings that are gone.
  const std::initializer_list<std::string> render = {"--render", "b.wav", "--address", "388"};
  const std::initializer_list<std::string> beacon = {"--address", "388"};
  const std::initializer_list<std::string> render_flac = {"--render", "b.flac", "--address", "388"};
  // Rows stand in pairs around an edge. For FLAC, 65535 passes and 65537 does not, while 96000
  // passes again as a whole number of tens and 96001 fails. For chips, ffff with 0 collides, but
  // fffe ends at ffff and leaves 0 free.
  struct Case {
    std::vector<std::string> args;
    const char* error;  // "" = accepted; else a part of the reason
  } cases[] = {
      // FLAC above 65535 Hz takes only whole tens of Hz.
      {with(render_flac, {"--rate", "96001"}),
       "FLAC takes a rate above 65535 Hz only in whole tens of Hz, not 96001"},
      {{"--record", "b.flac", "--rate", "65537"}, "only in whole tens of Hz"},
      {with(render_flac, {"--rate", "96000"}), ""},
      {{"--record", "b.flac", "--rate", "65535"}, ""},
      {{"--record", "b.wav", "--rate", "96001"}, ""},
      // The data port of a chip at FFFF wraps to 0.
      {{"--chip", "ffff,0"}, "chips at FFFF and 0 would share a port"},
      {{"--chip", "0,FFFF"}, "would share a port"},
      {{"--chip", "fffe,0"}, ""},
      {{"--chip", "ffff"}, ""},
      {{"--chip", "0x"}, "not a list of hexadecimal ports"},
      {{"--chip", " 388"}, "not a list of hexadecimal ports"},
      // A duration names each unit once, largest first.
      {with(beacon, {"--every", "10m10m"}), "--every: '10m10m' is not a duration"},
      {with(beacon, {"--every", "1s1m"}), "--every"},
      {with(beacon, {"--every", "1h1h"}), "--every"},
      {with(beacon, {"--every", "30m1h"}), "--every"},
      {with(beacon, {"--every", ".5m"}), "--every"},
      {with(beacon, {"--every", "5.m"}), "--every"},
      {with(beacon, {"--every", "1.5.m"}), "--every"},
      {with(beacon, {"--every", "+10m"}), "--every"},
      {with(beacon, {"--every", " 10m"}), "--every"},
      {with(beacon, {"--every", "10m "}), "--every"},
      {with(beacon, {"--every", "1h30m15s"}), ""},
      {with(beacon, {"--every", "0.5m"}), ""},
      {with(beacon, {"--carrier", ".5"}), "--carrier: '.5' is not a number of seconds"},
      {with(beacon, {"--carrier", "5."}), "--carrier"},
      {with(beacon, {"--carrier", "+5"}), "--carrier"},
      {with(beacon, {"--carrier", "0.25"}), ""},
      // Whole numbers are digits, and nothing else, in every option.
      {with(render, {"--repeat", "+5"}), "--repeat: '+5' is not a number from 1 to 1000000"},
      {with(render, {"--repeat", " 5"}), "--repeat: ' 5' is not a number"},
      {with(render, {"--repeat", "5 "}), "--repeat"},
      {with(render, {"--repeat", "-0"}), "--repeat"},
      {with(render, {"--repeat", "99999999999999999999999"}), "--repeat"},
      {with(render, {"--repeat", "0005"}), ""},
      {with(beacon, {"--passes", "+5"}), "--passes: '+5' is not a number from 1 to 1000"},
      {with(beacon, {"--passes", " 5"}), "--passes"},
      {with(beacon, {"--passes", "0x5"}), "--passes"},
      {with(render, {"--rate", "+8000"}), "--rate: '+8000' is not a sample rate from 8000 to 192000 Hz"},
      {with(render, {"--rate", " 8000"}), "--rate"},
      {with(render, {"--rate", "8000.0"}), "--rate"},
      {{"--ptt", "rigctld", "--ptt-lead", "+5"}, "--ptt-lead: '+5' is not a number of milliseconds"},
      {{"--ptt", "rigctld", "--ptt-tail", " 5"}, "--ptt-tail"},
      {{"--tx-limit", "+60"}, "--tx-limit: '+60' is not a number of seconds from 1 to 604800"},
      {{"--tx-limit", "60 "}, "--tx-limit"},
      // --help and --version show something and end: anything beside them is an error.
      {{"--help", "extra"}, "unexpected argument 'extra'"},
      {{"--version", "extra"}, "unexpected argument 'extra'"},
      {{"extra", "-h"}, "unexpected argument 'extra'"},
      {{"--help", "--version"}, "--help stands alone; it does not go with --version"},
      {{"--version", "--address", "388"}, "--version stands alone; it does not go with --address"},
      {{"--help=full"}, "--help takes no value"},
      {{"--align=yes"}, "--align takes no value"},
      // The device list is all such a run does: nothing else is passed over.
      {{"--list-audio-devices", "--render", "b.wav", "--address", "388"},
       "--list-audio-devices stands alone; it does not go with --render"},
      {{"--audio", "none", "--list-audio-devices"}, "stands alone; it does not go with --audio"},
      {{"--list-audio-devices", "x"}, "unexpected argument 'x'"},
      // A real chip sounds on its card: the simulated chip's sound options do nothing there.
      {{"--ports", "direct", "--record", "b.wav"}, "--record writes the simulated chip's sound"},
      {{"--ports", "direct", "--audio", "none"}, "they do not go with --ports direct"},
      {{"--ports", "direct", "--audio", "required"}, "they do not go with --ports direct"},
      {{"--ports", "direct", "--audio-device", "USB"}, "they do not go with --ports direct"},
      {{"--ports", "direct", "--audio", "default"}, ""},
      // A shortened name that fits several options is said to.
      {{"--ptt-", "5"}, "option --ptt- could be any of --ptt-"},
      {{"-x"}, "unknown option -x"},
      // Two outputs into one file, or one over the beacon text, would lose one of them.
      {{"--record", "a.wav", "--ptt", "rigctld", "--ptt-log", "./a.wav"},
       "--record and --ptt-log name the same file"},
      {{"--config", "b.wav", "--render", "b.wav", "--address", "388"},
       "--render would write over the beacon text that --config reads"},
      {{"--config", "b.cfg", "--ptt", "rigctld", "--ptt-log", "b.cfg"},
       "--ptt-log would write over the beacon text"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The quotes make blanks visible in the trace; without them ' 5' and '5 ' would be hard to
    // tell from a plain 5.
    for (const auto& a : c.args) joined += "'" + a + "' ";
    SCOPED_TRACE(joined);
    Outcome r = parse(c.args);
    if (*c.error == 0) {
      // No option value is read afterwards, so this can be an EXPECT and the loop goes on to the
      // remaining rows.
      EXPECT_EQ(r.parsed, Parsed::run) << r.error;
    } else {
      EXPECT_EQ(r.parsed, Parsed::error);
      // Some rows ask for no more than the option's name, such as --every. They prove which option
      // was blamed but leave the wording open.
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
  }
  // Given twice, an option's last value counts, as with other programs.
  Outcome twice = parse({"--address", "220", "--address", "388", "--audio", "none", "--audio", "required"});
  ASSERT_EQ(twice.parsed, Parsed::run) << twice.error;
  EXPECT_EQ(twice.opts.address, "388");
  // The earlier none must leave no trace: required has to win completely, as if it had been the
  // only --audio.
  EXPECT_TRUE(twice.opts.audio_required);
  // Repeating --help is not a clash with itself, although it stands alone beside other options.
  EXPECT_EQ(parse({"--help", "--help"}).parsed, Parsed::help);
  // The device list parses to run and has no outcome of its own, unlike help and version, so a
  // caller has to look at list_audio_devices before it starts a beacon.
  EXPECT_EQ(parse({"--list-audio-devices"}).parsed, Parsed::run);
}

// Another name of the beacon text (a link) is still the beacon text; a
// device may well be named twice.
TEST(Options, AnOutputIsNotWrittenOverTheBeaconTextUnderAnotherName) {
  platform::testing::TempDir dir;
  const std::string cfg = dir.put("b.cfg", "TX=test *\r\n");
  // The links must exist before parsing, or their names would pass as new files; hence the ASSERT
  // on both calls.
  ASSERT_EQ(::symlink(cfg.c_str(), (dir / "soft.cfg").c_str()), 0);
  ASSERT_EQ(::link(cfg.c_str(), (dir / "hard.cfg").c_str()), 0);
  // Three ways to reach one file. Resolving the path settles the symbolic link and ./b.cfg, but a
  // hard link is a full name of its own, so the files themselves have to be compared.
  for (const char* name : {"soft.cfg", "hard.cfg", "./b.cfg"}) {
    SCOPED_TRACE(name);
    Outcome r = parse({"--config", cfg, "--ptt", "rigctld", "--ptt-log", dir / name});
    EXPECT_EQ(r.parsed, Parsed::error);
    EXPECT_NE(r.error.find("--ptt-log would write over the beacon text"), std::string::npos) << r.error;
  }
  // The log does not exist yet, which must count as a different file and not as an error.
  EXPECT_EQ(parse({"--config", cfg, "--ptt", "rigctld", "--ptt-log", dir / "new.log"}).parsed, Parsed::run);
  // Both names lead to the same device, so sameness alone is no ground for refusal: /dev/null
  // holds no text that could be lost.
  EXPECT_EQ(parse({"--config", "/dev/null", "--ptt", "rigctld", "--ptt-log", "/dev/null"}).parsed,
            Parsed::run);
}

}  // namespace
}  // namespace beacon
