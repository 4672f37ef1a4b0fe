// net_options_test.cpp - --listen, --allow and --allow-control on the command
// line, and the keyer options as the network keyer's start-up settings.
#include <gtest/gtest.h>

#include "net_keyer.h"
#include "options.h"
#include "parse_args.h"
#include "run_plan.h"

namespace beacon {
namespace {

using beacon_test::Outcome;
using beacon_test::parse;

// Flattens listen_at to "address:port" strings in its own order, so one comparison checks
// addresses, ports, count and order together.
std::vector<std::string> where(const Options& o) {
  std::vector<std::string> w;
  for (const platform::Peer& p : o.listen_at) w.push_back(p.text());
  return w;
}

// The value of --listen is optional, and each half of it has its own default. Without an address
// both loopbacks are used, so ":7000" gives two peers; an address alone replaces both and takes
// port 6789.
TEST(NetOptions, ListenTakesItsValueInEveryForm) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> at;
  } cases[] = {
      {{"--listen"}, {"127.0.0.1:6789", "[::1]:6789"}},
      {{"--listen", "--audio", "none"}, {"127.0.0.1:6789", "[::1]:6789"}},  // the next option is no value
      {{"--listen", ":7000"}, {"127.0.0.1:7000", "[::1]:7000"}},
      {{"--listen=:7000"}, {"127.0.0.1:7000", "[::1]:7000"}},
      {{"--listen", "0.0.0.0"}, {"0.0.0.0:6789"}},
      {{"--listen=[::]:6790"}, {"[::]:6790"}},
  };
  for (const Case& c : cases) {
    const Outcome r = parse(c.args);
    ASSERT_EQ(r.parsed, Parsed::run) << r.error;
    EXPECT_TRUE(r.opts.listen);
    EXPECT_EQ(where(r.opts), c.at);
  }
  EXPECT_FALSE(parse({}).opts.listen);
}

TEST(NetOptions, AllowAndControl) {
  // The first --listen is followed directly by another option and so takes no value; each further
  // --allow adds to the list instead of replacing it.
  const Outcome r =
      parse({"--listen", "--allow", "10.0.0.0/8", "--allow", "2001:db8::/32", "--allow-control"});
  ASSERT_EQ(r.parsed, Parsed::run) << r.error;
  EXPECT_EQ(r.opts.allow.size(), 2u);
  EXPECT_TRUE(r.opts.allow_control);
  const net::NetConfig c = net::config_from(r.opts);
  EXPECT_TRUE(c.allow_control);
  EXPECT_TRUE(c.allow[0].contains(platform::Peer::v4("10.9.8.7", 1)));
}

TEST(NetOptions, KeyerOptionsAreTheStartUpSettings) {
  const net::NetConfig plain = net::config_from(parse({"--listen"}).opts);
  EXPECT_EQ(plain.start.timing.wpm, 24);
  EXPECT_EQ(plain.start.tone_hz, 800);
  EXPECT_EQ(plain.start.lead_ms, 100u);
  const Outcome r = parse(
      {"--listen", "--wpm", "18", "--weight", "10", "--tone", "650", "--ptt", "rigctld", "--ptt-lead", "40"});
  ASSERT_EQ(r.parsed, Parsed::run) << r.error;
  const net::NetConfig c = net::config_from(r.opts);
  EXPECT_EQ(c.start.timing.wpm, 18);
  EXPECT_EQ(c.start.timing.weight, 10);
  EXPECT_EQ(c.start.tone_hz, 650);
  EXPECT_EQ(c.start.lead_ms, 40u);
}

// Without --address the mode is keyer whether or not there is a terminal. With it, the terminal
// decides between interactive and unattended, and --every gives scheduled.
TEST(NetOptions, TheRunPlansModeWithListen) {
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    RunMode mode;
    // Ports are typed as hexadecimal without a prefix: "--chip 220" must come out as 0x220. Rows
    // naming no port expect 0x388.
    platform::port_t port;
  } cases[] = {
      {{"--listen"}, true, RunMode::keyer, 0x388},
      {{"--listen"}, false, RunMode::keyer, 0x388},  // a service: no screen either way
      {{"--listen", "--chip", "220"}, false, RunMode::keyer, 0x220},
      {{"--listen", "--address", "388"}, true, RunMode::interactive, 0x388},
      {{"--listen", "--address", "388"}, false, RunMode::unattended, 0x388},
      {{"--listen", "--address", "388", "--every", "10m"}, false, RunMode::scheduled, 0x388},
  };
  for (const Case& c : cases) {
    const Outcome r = parse(c.args);
    ASSERT_EQ(r.parsed, Parsed::run) << r.error;
    RunPlan plan;
    std::string why;
    // An assertion, since the checks below read the plan that this call fills in.
    ASSERT_TRUE(make_plan(r.opts, Facts{c.terminal, false}, &plan, &why)) << why;
    EXPECT_EQ(plan.mode, c.mode) << mode_name(plan.mode);
    EXPECT_EQ(plan.net_port, c.port);
  }
}

TEST(NetOptions, VolumeToLevel) {
  EXPECT_EQ(net::level_for(100), 0);
  EXPECT_EQ(net::level_for(50), 8);  // 6.02 dB in 0.75 dB steps
  EXPECT_EQ(net::level_for(1), 53);  // 40 dB
  EXPECT_EQ(net::level_for(0), 63);
}

}  // namespace
}  // namespace beacon
