// formulas_test.cpp - the component formulas, checked on the digits they print.
#include "formulas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace zelka {
namespace {

// 64 bytes hold any finite float in these formats: FLT_MAX has 39 digits before the point, so with
// sign, point and five decimals it takes 46 characters.
std::string printed(const char* fmt, float x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, double(x));
  return buf;
}
// The width of 5 adds no padding to a finite number, because one digit, the point and three
// decimals already fill it; expected strings therefore need no leading blanks.
std::string p3(float x) {
  return printed("%5.3f", x);
}
std::string p5(float x) {
  return printed("%5.5f", x);
}

// Parses straight to float, so a decimal such as "0.1" is rounded once and not first to double.
float typed(const char* s) {
  return std::strtof(s, nullptr);
}

// Inputs as typed, numbers as printed: C, R, f for choices 1-3, the bandwidth
// for choice 4, C1 and C2 for choice 5.
struct Case {
  const char* name;
  int choice;
  // The order follows the choice: 1 takes fr, c; 2 takes fr, l; 3 takes l, c; 4 takes u, fr, c1; 5
  // takes u, fr, bd. Unfilled places are null and must not reach typed.
  const char* in[3];
  // Choices 1 to 3 list c, l, fr whichever of them was computed; choice 4 fills only the
  // bandwidth, choice 5 C1 and C2. The rest stay null and must not be compared with a string.
  const char* out[3];
};

// The rounding of the steps matters to the last digit: a plain float (or plain
// double) calculation prints the cases marked "float" ("double") differently.
const Case CASES[] = {
    {"1: 1 kHz, 100 nF", 1, {"1", "100"}, {"100.000", "11.000", "1.000"}},
    {"2: 10 kHz, 10 kOhm", 2, {"10", "10"}, {"11.000", "10.000", "10.000"}},
    {"2: 1.5 kHz, 33 kOhm", 2, {"1.5", "33"}, {"22.222", "33.000", "1.500"}},
    {"3: 10 kOhm, 10 nF", 3, {"10", "10"}, {"10.000", "10.000", "11.000"}},
    {"3: 4.7 kOhm, 47 nF", 3, {"4.7", "47"}, {"47.000", "4.700", "4.980"}},
    {"4: 200 mV, 1 kHz, 1 uF", 4, {"200", "1", "1"}, {"151.321"}},
    {"4: 100 mV, 10 kHz, 0.1 uF", 4, {"100", "10", "0.1"}, {"1070.000"}},
    {"5: 200 mV, 1 kHz, 100 Hz", 5, {"200", "1", "100"}, {"2.28980", "4.57960"}},
    {"5: 100 mV, 10 kHz, 1070 Hz", 5, {"100", "10", "1070"}, {"0.10000", "0.20000"}},
    // float prints 11000.001
    {"1: 0.1 kHz, 1 nF (float)", 1, {"0.1", "1"}, {"1.000", "11000.000", "0.100"}},
    // float prints 139.240
    {"1: 1 kHz, 7.9 nF (float)", 1, {"1", "7.9"}, {"7.900", "139.241", "1.000"}},
    // float prints 1719.018
    {"2: 8.1 kHz, 0.079 kOhm (float)", 2, {"8.1", "0.079"}, {"1719.019", "0.079", "8.100"}},
    // float prints 1571.429
    {"3: 7 kOhm, 0.1 nF (float)", 3, {"7", "0.1"}, {"0.100", "7.000", "1571.428"}},
    // float prints 1513.209
    {"4: 200 mV, 10 kHz, 0.1 uF (float)", 4, {"200", "10", "0.1"}, {"1513.208"}},
    // float prints 102.021
    {"4: 100 mV, 2 kHz, 2.2 uF (float)", 4, {"100", "2", "2.2"}, {"102.020"}},
    // float prints 15.54867
    {"5: 100 mV, 1.5 kHz, 47 Hz (float)", 5, {"100", "1.5", "47"}, {"7.77433", "15.54866"}},
    // float and double print 0.09688
    {"5: 310 mV, 0.005 kHz, 42.8 Hz (float, double)", 5, {"310", "0.005", "42.8"}, {"0.09687", "0.19375"}},
    // double prints 49.33334
    {"5: 370 mV, 0.006 kHz, 3.21 Hz (double)", 5, {"370", "0.006", "3.21"}, {"24.66667", "49.33333"}},
    // float (and 1.1 taken as its float value) print 33333.336
    {"1: 0.33 kHz, 0.1 nF (float, 1.1f)", 1, {"0.33", "0.1"}, {"0.100", "33333.332", "0.330"}},
    // float prints 501.874
    {"4: 100 mV, 2.2 kHz, 0.1 uF (float)", 4, {"100", "2.2", "0.1"}, {"501.875"}},
    // float prints 183.18399
    {"5: 100 mV, 0.2 kHz, 5 Hz (float)", 5, {"100", "0.2", "5"}, {"91.59200", "183.18401"}},
    // float prints 68.69400
    {"5: 100 mV, 0.3 kHz, 10 Hz (float)", 5, {"100", "0.3", "10"}, {"34.34700", "68.69401"}},
    // float prints 1.43112
    {"5: 100 mV, 0.1 kHz, 40 Hz (float)", 5, {"100", "0.1", "40"}, {"0.71556", "1.43113"}},
};

TEST(Formulas, PrintTheDigitsOfTheStepwiseArithmetic) {
  // The expected last digits hold only for a 64-bit significand; a long double of another
  // precision may round a step differently, so the test is skipped there.
  if (std::numeric_limits<long double>::digits != 64)
    GTEST_SKIP() << "long double is not the 64-bit-significand extended format here";
  for (const Case& k : CASES) {
    SCOPED_TRACE(k.name);
    Values v;
    switch (k.choice) {
      case 1:
        // First case: 1 kHz becomes 1000 Hz and 100 nF becomes 1e-7 F, so R = 1.1 / 1e-4 = 11000
        // Ohm, printed as 11.000 kOhm.
        v.fr = typed(k.in[0]), v.c = typed(k.in[1]);
        ASSERT_EQ(resistance(v), Outcome::ok);
        break;
      case 2:
        v.fr = typed(k.in[0]), v.l = typed(k.in[1]);
        ASSERT_EQ(capacitance(v), Outcome::ok);
        break;
      case 3:
        v.l = typed(k.in[0]), v.c = typed(k.in[1]);
        ASSERT_EQ(frequency(v), Outcome::ok);
        break;
      case 4:
        // First such case: 0.2 V / (1000 Hz * 1) = 0.0002, whose root times 1070 is 15.1321
        // percent, and that share of 1000 Hz is 151.321 Hz.
        v.u = typed(k.in[0]), v.fr = typed(k.in[1]), v.c1 = typed(k.in[2]);
        ASSERT_EQ(bandwidth(v), Outcome::ok);
        break;
      case 5:
        // First such case: 100 Hz of 1000 Hz is 10 percent, so C1 = 0.2 / (1000 * 10 * 10) *
        // 1144900 = 2.2898, and C2 is twice that.
        v.u = typed(k.in[0]), v.fr = typed(k.in[1]), v.bd = typed(k.in[2]);
        ASSERT_EQ(c1_c2(v), Outcome::ok);
        break;
    }
    // The two entries are checked along with the result, because they too were converted to the
    // working unit and back, with a rounding at each store.
    if (k.choice <= 3) {
      EXPECT_EQ(p3(v.c), k.out[0]);
      EXPECT_EQ(p3(v.l), k.out[1]);
      EXPECT_EQ(p3(v.fr), k.out[2]);
    } else if (k.choice == 4) {
      EXPECT_EQ(p3(v.bd), k.out[0]);
    } else {
      EXPECT_EQ(p5(v.c1), k.out[0]);
      EXPECT_EQ(p5(v.c2), k.out[1]);
    }
  }
}

TEST(Formulas, TheRootStaysInTheExtendedFormat) {
  if (std::numeric_limits<long double>::digits != 64)
    GTEST_SKIP() << "long double is not the 64-bit-significand extended format here";
  // Only the quotient is rounded to double; a root rounded to double as well
  // would give the percentage one float step lower in these cases.
  struct {
    // Nine significant digits identify a single float, so these strings give the exact bit
    // patterns wanted.
    const char *u, *c1, *pro;
  } cases[] = {{"122.173973", "0.918659747", "12.3394499"}, {"112.545944", "0.565770626", "15.0913649"}};
  for (auto k : cases) {
    SCOPED_TRACE(k.u);
    Values v;
    v.u = typed(k.u), v.fr = 1, v.c1 = typed(k.c1);
    ASSERT_EQ(bandwidth(v), Outcome::ok);
    // Compared as floats and not as printed text: near 12.3 one float step is about 0.000001,
    // which three decimals would hide.
    EXPECT_EQ(v.pro, typed(k.pro));
  }
}

TEST(Formulas, UnitsLeftBehind) {
  // Choices 1-3 hand back kHz, kOhm and nF; choices 4 and 5 leave the voltage in V
  // and the frequency in Hz, and the percentage behind.
  Values v;
  // 2000 Hz * 5e-8 F = 1e-4, so R is 11000 Ohm; the round trip must return exactly 2 and 50.
  v.fr = 2, v.c = 50;
  ASSERT_EQ(resistance(v), Outcome::ok);
  EXPECT_EQ(v.fr, 2.0f);
  EXPECT_EQ(v.c, 50.0f);
  EXPECT_EQ(p3(v.l), "11.000");

  // v is reused on purpose, as the values persist between computations; the frequency is entered
  // again because bandwidth expects kHz.
  v.u = 200, v.fr = 1, v.c1 = 1;
  ASSERT_EQ(bandwidth(v), Outcome::ok);
  EXPECT_EQ(v.u, 0.2f);
  EXPECT_EQ(v.fr, 1000.0f);
  EXPECT_EQ(p3(v.pro), "15.132");

  // Voltage and frequency must be set afresh: bandwidth left 0.2 V and 1000 Hz, which c1_c2 would
  // scale a second time. Here 1070 Hz of 10000 Hz gives 10.7 percent.
  v.u = 100, v.fr = 10, v.bd = 1070;
  ASSERT_EQ(c1_c2(v), Outcome::ok);
  EXPECT_EQ(v.fr, 10000.0f);
  EXPECT_EQ(p3(v.pro), "10.700");
  EXPECT_EQ(v.bd, 1070.0f);
}

TEST(Formulas, NegativeEntriesAreComputedAsGiven) {
  Values v;
  // Only zero entries are refused. -10000 Ohm * 1e-8 F = -1e-4, and 1.1 divided by that is -11000
  // Hz.
  v.l = -10, v.c = 10;
  ASSERT_EQ(frequency(v), Outcome::ok);
  EXPECT_EQ(p3(v.fr), "-11.000");
  EXPECT_EQ(p3(v.l), "-10.000");
}

TEST(Formulas, NoVoltageNoBandwidth) {
  Values v;
  // A zero voltage is no divisor, so it is allowed: the quotient is 0, which passes the test for
  // negative values, and its root is 0.
  v.u = 0, v.fr = 1, v.c1 = 1;
  ASSERT_EQ(bandwidth(v), Outcome::ok);
  EXPECT_EQ(p3(v.bd), "0.000");
}

TEST(Formulas, NegativeQuotientUnderTheRootGivesAPositiveNotANumber) {
  // One or three negative entries leave the quotient at -0.0002; two would cancel out and give a
  // real root.
  for (auto [u, fr, c1] : {std::tuple{-200.f, 1.f, 1.f}, {200.f, -1.f, 1.f}, {-200.f, -1.f, -1.f}}) {
    Values v;
    v.u = u, v.fr = fr, v.c1 = c1;
    ASSERT_EQ(bandwidth(v), Outcome::sqrt_domain);
    EXPECT_TRUE(std::isnan(v.bd));
    // The sign is tested on its own because a not-a-number compares unequal to everything, while
    // its sign bit still shows when printed.
    EXPECT_FALSE(std::signbit(v.bd));
    EXPECT_TRUE(std::isnan(v.pro));
    EXPECT_FALSE(std::signbit(v.pro));
    // sqrt_domain commits the working copy, unlike the other outcomes besides ok, so the frequency
    // is left in Hz.
    EXPECT_EQ(v.fr, fr * 1000);  // the conversions still happened
  }
}

// A computation that cannot be done reports why and changes nothing but the entries.
struct Failure {
  const char* name;
  int choice;
  // Same order as in Case; for choices 1 to 3 the third place is 0 and is not read.
  float in[3];
  Outcome expected;
};

// Failures arise at different steps. 1e36 kHz overflows at once as 1e39 Hz; 1e-40 nF becomes 1e-49
// F, which rounds to 0 and leaves a zero divisor; 1e-18 in choice 2 gives a valid 1.1e30 F that
// overflows only when turned back into nF. Minus zero compares equal to zero, so the entry check
// catches it.
const Failure FAILURES[] = {
    {"1: no frequency", 1, {0, 100}, Outcome::zero_frequency},
    {"1: no capacitance", 1, {1, 0}, Outcome::zero_capacitance},
    {"2: no frequency", 2, {0, 10}, Outcome::zero_frequency},
    {"2: no resistance", 2, {10, 0}, Outcome::zero_resistance},
    {"3: no resistance", 3, {0, 10}, Outcome::zero_resistance},
    {"3: minus zero capacitance", 3, {10, -0.0f}, Outcome::zero_capacitance},
    {"4: no frequency", 4, {200, 0, 1}, Outcome::zero_frequency},
    {"4: no C1", 4, {200, 1, 0}, Outcome::zero_c1},
    {"5: no frequency", 5, {200, 0, 100}, Outcome::zero_frequency},
    {"5: no bandwidth", 5, {200, 1, 0}, Outcome::zero_bandwidth},
    {"1: frequency overflows in Hz", 1, {1e36f, 1}, Outcome::out_of_range},
    {"1: resistance beyond float", 1, {1e-20f, 1e-20f}, Outcome::out_of_range},
    {"1: capacitance vanishes in F", 1, {1, 1e-40f}, Outcome::out_of_range},
    {"2: capacitance beyond float", 2, {1e-18f, 1e-18f}, Outcome::out_of_range},
    {"3: typed infinity", 3, {std::numeric_limits<float>::infinity(), 1}, Outcome::out_of_range},
    {"4: bandwidth beyond float", 4, {3e38f, 1e-30f, 1e-30f}, Outcome::out_of_range},
    {"5: percentage vanishes", 5, {200, 1e30f, 1e-30f}, Outcome::out_of_range},
    {"5: C1 beyond float", 5, {3e38f, 1e-3f, 1e-30f}, Outcome::out_of_range},
    {"5: C2 beyond float", 5, {200, 1, 2.28980f / 1.3e19f}, Outcome::out_of_range},
};

TEST(Formulas, ZeroDivisorsAndOverflowsChangeNothingButTheEntries) {
  for (const Failure& k : FAILURES) {
    SCOPED_TRACE(k.name);
    Values v;
    // Marker values: no failing computation may overwrite the percentage or C2, and the 9 set in
    // each case below marks a result field in the same way.
    v.pro = 7, v.c2 = 8;
    // Starts as Outcome::ok, which no row expects, so a row whose choice matches no case would
    // fail.
    Outcome got{};
    switch (k.choice) {
      case 1:
        v.fr = k.in[0], v.c = k.in[1], v.l = 9, got = resistance(v);
        break;
      case 2:
        v.fr = k.in[0], v.l = k.in[1], v.c = 9, got = capacitance(v);
        break;
      case 3:
        v.l = k.in[0], v.c = k.in[1], v.fr = 9, got = frequency(v);
        break;
      case 4:
        v.u = k.in[0], v.fr = k.in[1], v.c1 = k.in[2], v.bd = 9, got = bandwidth(v);
        break;
      case 5:
        v.u = k.in[0], v.fr = k.in[1], v.bd = k.in[2], v.c1 = 9, got = c1_c2(v);
        break;
    }
    EXPECT_EQ(got, k.expected);
    EXPECT_STRNE(failure_text(got), "");
    // Entries as typed, results and the percentage as they were.
    if (k.choice <= 3) {
      // Exact equality is right here, since the steps work on a copy and a failed commit never
      // assigns it back to v.
      EXPECT_EQ(k.choice == 3 ? v.l : v.fr, k.in[0]);
      EXPECT_EQ(k.choice == 2 ? v.l : v.c, k.in[1]);
      // Picks the field the choice would have computed: l, c or fr.
      EXPECT_EQ(k.choice == 1 ? v.l : k.choice == 2 ? v.c : v.fr, 9.0f);
    } else {
      EXPECT_EQ(v.u, k.in[0]);
      EXPECT_EQ(v.fr, k.in[1]);
      EXPECT_EQ(k.choice == 4 ? v.c1 : v.bd, k.in[2]);
      EXPECT_EQ(k.choice == 4 ? v.bd : v.c1, 9.0f);
    }
    EXPECT_EQ(v.pro, 7.0f);
    EXPECT_EQ(v.c2, 8.0f);
  }
}

}  // namespace
}  // namespace zelka
