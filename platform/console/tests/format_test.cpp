// format_test.cpp - printf formatting with the DOS spelling of NaN and infinity.
#include "format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace platform {
namespace {

// Checks dos_vformat by comparing finished strings. fmt turns a plain argument list into the
// va_list that dos_vformat takes, so a table row can hold a whole call beside its expected text.
// One table covers NaN and infinity, the other ordinary conversions, where a change to the special
// cases must not show.
std::string fmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  std::string s = dos_vformat(f, ap);
  va_end(ap);
  return s;
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

TEST(DosFormat, NotFiniteValuesCarryTheirSignInCapitals) {
  struct Case {
    const char* name;
    std::string got, want;
  };
  // The text is four characters long, so width 5 adds one blank, width 8 adds four (blanks even
  // with the zero flag) and width 2 cuts nothing. The precision has no effect. The sign of a NaN
  // can't be found by comparing with zero, which is false for either sign.
  const Case cases[] = {
      {"NaN in a 5.3 field", fmt("%5.3f", NaN), " +NAN"},
      {"negative NaN", fmt("%5.3f", -NaN), " -NAN"},
      {"infinity", fmt("%f", Inf), "+INF"},
      {"minus infinity", fmt("%e", -Inf), "-INF"},
      {"wide field", fmt("[%8.2f]", NaN), "[    +NAN]"},
      {"left-aligned", fmt("[%-6g]", Inf), "[+INF  ]"},
      {"zero flag pads with blanks", fmt("%08.3f", NaN), "    +NAN"},
      {"field narrower than the text", fmt("%2f", NaN), "+NAN"},
      {"width from the arguments", fmt("%*.*f|", 6, 2, NaN), "  +NAN|"},
      {"float promoted", fmt("%5.3fHz", double(std::nanf(""))), " +NANHz"},
      {"long double", fmt("%Lf", -std::numeric_limits<long double>::infinity()), "-INF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(DosFormat, EverythingElseAsTheCLibraryPrints) {
  struct Case {
    const char* name;
    std::string got, want;
  };
  // Width is a minimum: 151.321 takes seven places in a field of 5. The 300 letters must come back
  // whole, however long the result grows.
  const Case cases[] = {
      {"fixed", fmt("%5.3f", 151.3214), "151.321"},
      {"padded fixed", fmt("%5.3f", 1.0), "1.000"},
      {"five decimals", fmt("%5.5fmyf", 2.2898), "2.28980myf"},
      {"negative", fmt("%5.3f", -11.0), "-11.000"},
      {"upper hex long", fmt("%lX hex", 0x388L), "388 hex"},
      {"string", fmt("-->%s<--", "CQ DE"), "-->CQ DE<--"},
      {"percent and char", fmt("100%% %c", 'x'), "100% x"},
      {"integers", fmt("%d %u %05d %-3d|", -5, 7u, 42, 1), "-5 7 00042 1  |"},
      {"long long", fmt("%lld", 1234567890123LL), "1234567890123"},
      {"code page 437 bytes pass",
       fmt("Kapazit\x84t %s",
           "gr\x94\xE1"
           "er"),
       "Kapazit\x84t gr\x94\xE1"
       "er"},
      {"long text", fmt("%s", std::string(300, 'a').c_str()), std::string(300, 'a')},
      {"a lone percent at the end", fmt("50%"), "50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace platform
