// zelka.cpp - ZELKA's screen, menu loop and the five computations' dialogues.
#include "zelka.h"

namespace zelka {

namespace {

// The menu keys and the computation each one starts.
struct MenuEntry {
  int8_t key;
  void (Zelka::*choice)();
};
constexpr MenuEntry MENU_TABLE[] = {
    {'1', &Zelka::choice1}, {'2', &Zelka::choice2}, {'3', &Zelka::choice3},
    {'4', &Zelka::choice4}, {'5', &Zelka::choice5},
};

}  // namespace

void Zelka::run() {
  for (;;) {
    cycle_start();
    const MenuEntry* chosen = nullptr;
    while (!chosen) {
      menu();
      a = int8_t(con.getche());
      if (a == platform::KEY_ESC) return closing();
      for (const MenuEntry& e : MENU_TABLE)
        if (e.key == a) chosen = &e;
      // An unknown key: the menu comes again from the message's row, whose
      // bare CR puts the heading over the message.
      if (!chosen) con.cputs(WRONG_KEY_TEXT);
    }
    (this->*chosen->choice)();
    repeat_question();
    if (a == platform::KEY_ESC) return closing();
  }
}

void Zelka::cycle_start() {
  con.window(TITLE_LEFT, TITLE_TOP, TITLE_RIGHT, TITLE_BOTTOM);
  con.textbackground(TITLE_BACKGROUND);
  con.textcolor(TITLE_COLOR);
  con.clrscr();
  for (const char* t : TITLE_TEXTS) con.cputs(t);
  con.window(WORK_LEFT, WORK_TOP, WORK_RIGHT, WORK_BOTTOM);
  con.textbackground(WORK_BACKGROUND);
  con.textcolor(WORK_COLOR);
  con.clrscr();
}

void Zelka::menu() {
  for (const char* t : MENU_TEXTS) con.cputs(t);
}

void Zelka::repeat_question() {
  for (;;) {
    con.cputs(REPEAT_TEXT);
    con.cputs(REPEAT_INPUT_TEXT);
    a = int8_t(con.getch());
    if (a == platform::KEY_ESC || a == KEY_SPACE) return;
    con.cputs(WRONG_KEY_TEXT);  // not echoed; the question comes again below
  }
}

void Zelka::closing() {
  con.window(1, 1, platform::Screen::COLS, platform::Screen::ROWS);
  con.textbackground(CLOSING_BACKGROUND);
  con.textcolor(CLOSING_COLOR);
  con.clrscr();
  con.printf("\n\n\n\n\n\n\n\n\n\n        %s\n\n\n", CREDIT_TEXT);
}

void Zelka::read(const char* prompt, float& var) {
  con.cputs(prompt);
  con.cscanf("%f", &var);  // nothing typed that makes a number: var stays as it was
  con.getch();             // the key that ended the number, normally Enter
}

void Zelka::rc_results(Outcome o) {
  if (o != Outcome::ok) {
    con.cputs(failure_text(o));
    return;
  }
  con.cprintf(RESULT_C, double(c));
  con.cprintf(RESULT_L, double(l));
  con.cprintf(RESULT_FR, double(fr));
}

void Zelka::choice1() {
  read(PROMPT_FREQUENCY_RC, fr);
  read(PROMPT_CAPACITANCE, c);
  rc_results(resistance(*this));
}

void Zelka::choice2() {
  read(PROMPT_FREQUENCY_RC, fr);
  read(PROMPT_RESISTANCE, l);
  rc_results(capacitance(*this));
}

void Zelka::choice3() {
  read(PROMPT_RESISTANCE_3, l);
  read(PROMPT_CAPACITANCE, c);
  rc_results(frequency(*this));
}

void Zelka::choice4() {
  read(PROMPT_VOLTAGE, u);
  read(PROMPT_FREQUENCY, fr);
  read(PROMPT_C1, c1);
  Outcome o = bandwidth(*this);
  if (o == Outcome::sqrt_domain) {
    con.error_text(SQRT_DOMAIN_REPORT);  // at the cursor, as sqrt reports it
  } else if (o != Outcome::ok) {
    con.cputs(failure_text(o));
    return;
  }
  con.cprintf(RESULT_BD, double(bd));  // a not-a-number prints as "+NAN"
}

void Zelka::choice5() {
  read(PROMPT_VOLTAGE, u);
  read(PROMPT_FREQUENCY, fr);
  read(PROMPT_BANDWIDTH, bd);
  Outcome o = c1_c2(*this);
  if (o != Outcome::ok) {
    con.cputs(failure_text(o));
    return;
  }
  con.cprintf(RESULT_C1, double(c1));
  con.cprintf(RESULT_C2, double(c2));
}

}  // namespace zelka
