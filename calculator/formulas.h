// formulas.h - the tone decoder's component formulas, step by step, with the
// rounding of the original arithmetic, and the texts that report their results.
#pragma once

namespace zelka {

// Inside one step the arithmetic runs in the x87 extended format (64-bit
// significand); the step ends by storing into a float, which rounds there and
// only there. On x86 with GCC, long double is that format.
using ext = long double;

// Constants, each a stored value of its own (1144900 is 1070 squared, but it is
// not derived from it at run time).
constexpr float KILO = 1000.0f;             // kHz <-> Hz, kOhm <-> Ohm, mV -> V
constexpr float GIGA = 1e9f;                // nF <-> F
constexpr double RC_FACTOR = 1.1;           // f = 1.1 / (R * C), as the double value of 1.1
constexpr float PERCENT = 100.0f;           // percent of the frequency
constexpr float BW_FACTOR = 1070.0f;        // bandwidth % = 1070 * sqrt(U / (f * C1))
constexpr float BW_FACTOR_SQ = 1144900.0f;  // 1070 squared, for C1 from the bandwidth
constexpr float C2_FACTOR = 2.0f;           // C2 should be slightly more than twice C1

// Values - the component values, kept for the whole run and never reset. A
// computation converts its inputs into the working unit and back in place.
struct Values {
  float fr = 0;   // frequency: kHz as typed and shown, Hz while computing (and after choices 4, 5)
  float l = 0;    // timing resistance R: kOhm as typed and shown, Ohm while computing
  float c = 0;    // timing capacitance C: nF as typed and shown, F while computing
  float u = 0;    // input voltage at the IC: typed in mV, V from then on
  float c1 = 0;   // capacitance C1 in uF
  float c2 = 0;   // capacitance C2 in uF, only ever computed and shown
  float bd = 0;   // bandwidth in Hz
  float pro = 0;  // bandwidth in percent of the frequency
};

// How a computation ended.
enum class Outcome {
  ok,
  sqrt_domain,     // choice 4 with a negative quotient under the root: bandwidth not a number
  zero_frequency,  // a divisor is zero because an entry is zero
  zero_resistance,
  zero_capacitance,
  zero_c1,
  zero_bandwidth,
  out_of_range,  // an entry or a result beyond single precision, or a divisor that vanished
};

// The five computations. Each takes the entries already stored in v (as typed)
// and carries out the remaining steps of its choice. On ok and sqrt_domain the
// results are stored; on any other outcome v keeps the entries as typed and
// nothing else changes.
Outcome resistance(Values& v);   // choice 1: l from fr and c
Outcome capacitance(Values& v);  // choice 2: c from fr and l
Outcome frequency(Values& v);    // choice 3: fr from l and c
Outcome bandwidth(Values& v);    // choice 4: pro and bd from u, fr and c1
Outcome c1_c2(Values& v);        // choice 5: pro, c1 and c2 from u, fr and bd

//  failure_text - the line printed in place of the results, "" for ok and sqrt_domain
const char* failure_text(Outcome o);

// Prompts; each read is the prompt, then the number, then the key that ended it.
constexpr const char* PROMPT_FREQUENCY_RC = "\r\n\r\n    Geben Sie die Resonanzfrequenz (in KHz) ein: ";
constexpr const char* PROMPT_CAPACITANCE = "\r\n\r\n    Geben Sie die Kapazit\x84t ein (in nf): ";
constexpr const char* PROMPT_RESISTANCE = "\r\n\r\n    Geben Sie den Widerstand ein (in KOhm): ";
constexpr const char* PROMPT_RESISTANCE_3 = "\r\n\r\n    Geben Sie den Widerstand (in KOhm) ein: ";
constexpr const char* PROMPT_VOLTAGE = "\r\n\r\n    Geben Sie die Eingangsspannung am ZELKA (in mV) ein: ";
constexpr const char* PROMPT_FREQUENCY = "\r\n\r\n    Geben Sie die Frequenz ein (in KHz): ";
constexpr const char* PROMPT_C1 = "\r\n\r\n    Geben Sie die Kapazit\x84t von C1 ein (in myf): ";
constexpr const char* PROMPT_BANDWIDTH = "\r\n\r\n    Geben Sie die Bandbreite ein (in Hz): ";

// Result lines (printf formats with one float each).
constexpr const char* RESULT_C = "\r\n\r\n    Die Kapazit\x84t ist  %5.3fnf und";
constexpr const char* RESULT_L = "\r\n    der Widerstand ist %5.3fKOhm bei";
constexpr const char* RESULT_FR = "\r\n    einer Frequenz von %5.3fKHz";
constexpr const char* RESULT_BD = "\r\n\r\n    Die Bandbreite ist %5.3fHz";
constexpr const char* RESULT_C1 = "\r\n\r\n    Die Kapazit\x84t C1 ist  %5.5fmyf und";
constexpr const char* RESULT_C2 =
    "\r\n    die Kapazit\x84t C2 sollte wenig gr\x94\xE1"
    "er als %5.5fmyf sein.";

}  // namespace zelka
