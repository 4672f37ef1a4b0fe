// formulas.cpp - the five component computations, one stored float per step.
#include "formulas.h"

#include <cmath>
#include <limits>

namespace zelka {

namespace {

// From this magnitude on, rounding to single precision gives infinity: half an
// ulp above FLT_MAX, which is odd, so the tie rounds up as well.
constexpr ext FLOAT_LIMIT = 0x1.ffffffp+127L;

// Steps - the rounding rule of every step, and the first failure met on the way.
class Steps {
 public:
  //  store - a step's result as its float variable holds it; beyond single
  //  precision (or not a number) the computation fails and 0 stands in
  float store(ext x) {
    if (!(std::fabs(x) < FLOAT_LIMIT)) {
      fail(Outcome::out_of_range);
      return 0;
    }
    return float(x);
  }
  //  divisor - d itself; a divisor that came out zero although no entry was
  //  zero (an underflow on the way) fails the computation, and 1 stands in
  ext divisor(ext d) {
    if (d == 0) {
      fail(Outcome::out_of_range);
      return 1;
    }
    return d;
  }
  void fail(Outcome o) {
    if (m_outcome == Outcome::ok) m_outcome = o;
  }
  //  commit - the worked values become the real ones, unless a step failed
  Outcome commit(Values& v, const Values& w, Outcome success = Outcome::ok) const {
    if (m_outcome != Outcome::ok) return m_outcome;
    v = w;
    return success;
  }

 private:
  Outcome m_outcome = Outcome::ok;  // first failure, ok while there was none
};

}  // namespace

Outcome resistance(Values& v) {
  if (v.fr == 0) return Outcome::zero_frequency;
  if (v.c == 0) return Outcome::zero_capacitance;
  Values w = v;
  Steps s;
  w.fr = s.store(ext(KILO) * w.fr);
  w.c = s.store(ext(w.c) / GIGA);
  w.l = s.store(ext(RC_FACTOR) / s.divisor(ext(w.fr) * w.c));
  w.c = s.store(ext(w.c) * GIGA);
  w.l = s.store(ext(w.l) / KILO);
  w.fr = s.store(ext(w.fr) / KILO);
  return s.commit(v, w);
}

Outcome capacitance(Values& v) {
  if (v.fr == 0) return Outcome::zero_frequency;
  if (v.l == 0) return Outcome::zero_resistance;
  Values w = v;
  Steps s;
  w.fr = s.store(ext(w.fr) * KILO);
  w.l = s.store(ext(KILO) * w.l);
  w.c = s.store(ext(RC_FACTOR) / s.divisor(ext(w.fr) * w.l));
  w.c = s.store(ext(w.c) * GIGA);
  w.l = s.store(ext(w.l) / KILO);
  w.fr = s.store(ext(w.fr) / KILO);
  return s.commit(v, w);
}

Outcome frequency(Values& v) {
  if (v.l == 0) return Outcome::zero_resistance;
  if (v.c == 0) return Outcome::zero_capacitance;
  Values w = v;
  Steps s;
  w.l = s.store(ext(w.l) * KILO);
  w.c = s.store(ext(w.c) / GIGA);
  w.fr = s.store(ext(RC_FACTOR) / s.divisor(ext(w.l) * w.c));
  w.c = s.store(ext(w.c) * GIGA);
  w.fr = s.store(ext(w.fr) / KILO);
  w.l = s.store(ext(w.l) / KILO);
  return s.commit(v, w);
}

Outcome bandwidth(Values& v) {
  if (v.fr == 0) return Outcome::zero_frequency;
  if (v.c1 == 0) return Outcome::zero_c1;
  Values w = v;
  Steps s;
  w.u = s.store(ext(w.u) / KILO);
  w.fr = s.store(ext(KILO) * w.fr);
  // The quotient is handed to sqrt as a double, its only rounding; the root
  // comes back in the extended format and goes on from there unrounded.
  const double q = double(ext(w.u) / s.divisor(ext(w.fr) * w.c1));
  if (q < 0) {
    // An odd number of negative entries: no root. The percentage and the
    // bandwidth become a not-a-number, positive, so it prints as "+NAN".
    w.pro = std::numeric_limits<float>::quiet_NaN();
    w.bd = w.pro;
    return s.commit(v, w, Outcome::sqrt_domain);
  }
  w.pro = s.store(std::sqrt(ext(q)) * BW_FACTOR);
  w.bd = s.store((ext(w.fr) * w.pro) / PERCENT);
  return s.commit(v, w);
}

Outcome c1_c2(Values& v) {
  if (v.fr == 0) return Outcome::zero_frequency;
  if (v.bd == 0) return Outcome::zero_bandwidth;
  Values w = v;
  Steps s;
  w.u = s.store(ext(w.u) / KILO);
  w.fr = s.store(ext(KILO) * w.fr);
  w.pro = s.store((ext(w.bd) * PERCENT) / s.divisor(w.fr));
  w.c1 = s.store((ext(w.u) / s.divisor((ext(w.fr) * w.pro) * w.pro)) * BW_FACTOR_SQ);
  w.c2 = s.store(ext(C2_FACTOR) * w.c1);
  return s.commit(v, w);
}

const char* failure_text(Outcome o) {
  switch (o) {
    case Outcome::ok:
    case Outcome::sqrt_domain:
      return "";
    case Outcome::zero_frequency:
      return "\r\n\r\n    Die Frequenz darf nicht Null sein!";
    case Outcome::zero_resistance:
      return "\r\n\r\n    Der Widerstand darf nicht Null sein!";
    case Outcome::zero_capacitance:
      return "\r\n\r\n    Die Kapazit\x84t darf nicht Null sein!";
    case Outcome::zero_c1:
      return "\r\n\r\n    Die Kapazit\x84t von C1 darf nicht Null sein!";
    case Outcome::zero_bandwidth:
      return "\r\n\r\n    Die Bandbreite darf nicht Null sein!";
    case Outcome::out_of_range:
      return "\r\n\r\n    Die Werte liegen au\xE1"
             "erhalb des Zahlenbereichs!";
  }
  return "";
}

}  // namespace zelka
