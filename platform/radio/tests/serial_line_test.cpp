// serial_line_test.cpp - a line of a serial port on a recording double of
// the port: which level each state and each way out gives the wire.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serial_port.h"

namespace platform {
namespace {

// RecordingPort - keeps every level set, and fails while gone is set.
class RecordingPort : public SerialPort {
 public:
  struct Set {
    ModemLine line;
    bool high;
    bool emergency;
    bool operator==(const Set&) const = default;
  };
  void set_line(ModemLine line, bool high) override {
    if (gone) throw LineError("gone");
    sets.push_back({line, high, false});
  }
  void check() override {
    if (gone) throw LineError("gone");
  }
  void emergency_set(ModemLine line, bool high) noexcept override { sets.push_back({line, high, true}); }
  std::vector<Set> sets;
  bool gone = false;
};

TEST(SerialLine, ActiveIsHighOrLowWhenInvertedAndTheEmergencyIsIdle) {
  const struct {
    ModemLine line;
    bool inverted;
  } cases[] = {
      {ModemLine::rts, false}, {ModemLine::dtr, false}, {ModemLine::rts, true}, {ModemLine::dtr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.line == ModemLine::rts ? "RTS" : "DTR") << (c.inverted ? " inverted" : ""));
    auto port = std::make_shared<RecordingPort>();
    std::unique_ptr<TxLine> l = serial_line(port, c.line, c.inverted);
    l->set(true);
    l->set(false);
    l->emergency_off();
    const bool on = !c.inverted;
    const std::vector<RecordingPort::Set> want = {
        {c.line, on, false}, {c.line, !on, false}, {c.line, !on, true}};
    EXPECT_EQ(port->sets, want);
  }
}

TEST(SerialLine, TwoLinesOnOnePortTouchOnlyTheirOwn) {
  auto port = std::make_shared<RecordingPort>();
  std::unique_ptr<TxLine> ptt = serial_line(port, ModemLine::rts, false);
  std::unique_ptr<TxLine> key = serial_line(port, ModemLine::dtr, true);
  ptt->set(true);
  key->set(true);
  for (const auto& s : port->sets) EXPECT_TRUE(s.line == ModemLine::rts ? s.high : !s.high);
  port->gone = true;
  EXPECT_THROW(key->check(), LineError);
  EXPECT_THROW(ptt->set(false), LineError);
  // The emergency path still tries, with no error to give.
  ptt->emergency_off();
  EXPECT_EQ(port->sets.back(), (RecordingPort::Set{ModemLine::rts, false, true}));
}

}  // namespace
}  // namespace platform
