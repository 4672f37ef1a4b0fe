// zelka.h - ZELKA, the tone-decoder calculator: title box, work area, menu,
// the five computations as the user types them, and the repeat question.
#pragma once

#include <cstdint>

#include "console.h"
#include "formulas.h"

namespace zelka {

// Screen layout: a blue title box over a light grey work area.
constexpr int TITLE_LEFT = 1, TITLE_TOP = 1, TITLE_RIGHT = 80, TITLE_BOTTOM = 3;
constexpr int WORK_LEFT = 1, WORK_TOP = 4, WORK_RIGHT = 80, WORK_BOTTOM = 25;
constexpr int TITLE_BACKGROUND = 1, TITLE_COLOR = 15;     // white on blue
constexpr int WORK_BACKGROUND = 7, WORK_COLOR = 0;        // black on light grey
constexpr int CLOSING_BACKGROUND = 0, CLOSING_COLOR = 7;  // the plain DOS screen

// The key that, besides ESC (platform::KEY_ESC), answers the repeat question.
constexpr int8_t KEY_SPACE = 32;

// The title box's three lines; the last has no line break, so the box does not scroll.
constexpr const char* TITLE_TEXTS[] = {
    "   *************************************************************************\r\n",
    "   *                  BERECHNUNGEN F\x9AR DEN IC ZELKA                        *\r\n",
    "   *************************************************************************",
};

// The menu. Its first line starts with a bare CR, so a menu printed again after
// "Falsche Eingabe!" writes its heading over that message.
constexpr const char* MENU_TEXTS[] = {
    "\r    BERECHNUNG DES SELEKTIV-SCHWINGKREISES MIT R und C",
    "\r\n    Soll der Widerstand   (1) oder",
    "\r\n             Kapazit\x84t    (2) oder",
    "\r\n             Frequenz     (3) berechnet werden? (ESC-Abbruch!)\r\n",
    "\r\n    BERECHNUNG DER VORGESEHENEN BANDBREITE MIT C1 UND C2",
    "\r\n    Soll die Bandbreite   (4) oder",
    "\r\n             C1 und C2    (5) berechnet werden? (ESC-Abbruch!)",
    "\r\n\r\n    Eingabe: ",
};

constexpr const char* WRONG_KEY_TEXT = "\r\n    Falsche Eingabe!";
constexpr const char* REPEAT_TEXT = "\r\n\r\n    Beenden  (ESC) oder alles nochmal (Space)";
constexpr const char* REPEAT_INPUT_TEXT = "\r\n    Eingabe: ";

// The report of the square root's domain error, as the C library words it.
constexpr const char* SQRT_DOMAIN_REPORT = "sqrt: DOMAIN error\n";

// The closing credit: on row 11 from column 9 of a cleared screen, cursor left
// at the start of row 14.
constexpr const char* CREDIT_TEXT = "ZELKA - Berechnungen f\x81r den Tondecoder-IC. Auf Wiedersehen und 73!";

// Zelka - the program's state: the component values of the formulas and the
// last key read, alive for the whole run; "alles nochmal" keeps them all.
struct Zelka : Values {
  int8_t a = 0;  // key last read at the menu or at the repeat question

  explicit Zelka(platform::Console& con) : con(con) {}

  void run();  // from the first title to the closing credit (ESC)

  void cycle_start();      // title box and a cleared work area
  void menu();             // the eight menu lines, cursor after "Eingabe: "
  void choice1();          // timing resistance from frequency and capacitance
  void choice2();          // timing capacitance from frequency and resistance
  void choice3();          // frequency from resistance and capacitance
  void choice4();          // bandwidth from voltage, frequency and C1
  void choice5();          // C1 and C2 from voltage, frequency and bandwidth
  void repeat_question();  // "Beenden (ESC) oder alles nochmal (Space)"; a ends ESC or Space
  void closing();          // plain cleared screen and the credit

  //  read - prompt, then a number into var (kept when none was typed), then
  //  the key that ended it taken away
  void read(const char* prompt, float& var);
  //  rc_results - the three result lines of choices 1-3, or why there are none
  void rc_results(Outcome o);

  platform::Console& con;
};

}  // namespace zelka
