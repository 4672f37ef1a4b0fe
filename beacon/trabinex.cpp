// trabinex.cpp - the beacon's chip access, voice, keyer, address entry and flow.
#include "trabinex.h"

#include <cmath>
#include <cstdio>

#include "breaks.h"

namespace beacon {

using namespace platform::opl;  // the chip's register and bit names

bool is_probe_port(int32_t port) {
  return port == platform::OPL_INDEX || (port >= PROBE_LOW && port <= PROBE_HIGH && port % 2 == 0);
}

// ---------------------------------------------------------------- keying

void Trabinex::key_off_now() {
  if (aadr == NO_ADDR) return;
  keyer.key_off_now();
}

void Trabinex::begin_transmission(Transmission tx) {
  tx.address = aadr;
  keyer.begin_transmission(tx);
}

// The DOS program's beacon sounds from here on, until the first element's
// key-off. A schedule keys the voice on in its own time, and with set
// element times the first element keys it on.
void Trabinex::init() {
  keyer.init(aadr, loop != Loop::schedule && timing.dos());
}

std::string Trabinex::speed_zpm() const {
  if (timing.dos()) return "60";
  // Five characters a word by PARIS; a comma for the decimals, as the screen is German.
  const double zpm = 5.0 * effective_wpm(timing);
  char buf[32];
  if (zpm >= 10)
    std::snprintf(buf, sizeof buf, "%ld", std::lround(zpm));
  else
    std::snprintf(buf, sizeof buf, "%.1f", zpm);
  std::string out = buf;
  for (char& c : out)
    if (c == '.') c = ',';
  return out;
}

// ---------------------------------------------------------------- address entry

bool Trabinex::key_waiting() {
  if (!typed.empty() || con.kbhit()) return true;
  // Input that has ended (a script, a pipe) brings no more keys: an idle
  // beacon would wait for ever, so it reads the end, which getche gives as
  // ESC. A keying beacon goes on until it is stopped.
  return aadr == NO_ADDR && con.input_ended();
}

int Trabinex::read_key_echo() {
  if (typed.empty()) return con.getche();
  char k = typed.front();
  typed.erase(0, 1);
  con.cputs(std::string_view(&k, 1));
  return static_cast<unsigned char>(k);
}

namespace {
bool is_hex_digit(int k) {
  return (k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || (k >= 'a' && k <= 'f');
}
}  // namespace

uint8_t Trabinex::ein() {
  uint8_t f = 0;
  i = 0;
  for (;;) {
    int key = read_key_echo();
    // Nine keys and the Enter fit; later keys are read and echoed, not stored.
    if (i < int16_t(sizeof eing)) eing[i] = uint8_t(key);
    if (key == platform::KEY_ESC) {
      f = 1;
      break;
    }
    if (key != platform::KEY_ENTER && !is_hex_digit(key)) break;
    // An accepted key silences a running beacon; until init has run in this
    // run there is no voice (reg is still zero) and nothing is written.
    if (keyer.voice_ready()) keyer.key_off();
    end_transmission(true);
    aadr = NO_ADDR;
    if (key != platform::KEY_ENTER) {
      if (i < INT16_MAX) ++i;
      continue;
    }
    merk = i;
    int stored = merk < int16_t(sizeof eing) ? merk : int16_t(sizeof eing);
    for (int n = 0; n < stored; ++n) {
      if (eing[n] >= 'A' && eing[n] <= 'F') eing[n] = uint8_t(eing[n] - 7);
      if (eing[n] >= 'a' && eing[n] <= 'f') eing[n] = uint8_t(eing[n] - 39);
    }
    i = merk;
    if (i >= 1 && i <= 4) {
      int32_t v = 0;
      for (int n = 0; n < i; ++n) v = v * 16 + (eing[n] - '0');
      // On real hardware a typed address writes into whatever sits there;
      // only the ports a sound card may occupy are taken.
      if (!only_probe_ports || is_probe_port(v)) aadr = v;
    }
    break;
  }
  if (aadr != NO_ADDR) {
    // Without a schedule the voice sounds from init on: that is on the air.
    if (loop == Loop::text) begin_transmission(Transmission{.passes = 0});
    init();
  }
  return f;
}

// ---------------------------------------------------------------- program flow

void Trabinex::startup() {
  aadr = NO_ADDR;
  keyer.startup();  // byte1 = 0x0F, byte2 = 0x36, tbyte1 = 0xB0, tbyte2 = 0x7B, on = byte2, off = on & 0x1F
  // What the command line chose instead of the program's own speed and pitch.
  keyer.set_timing(timing);
  if (pitch != Pitch{}) keyer.set_pitch(pitch);
  keyer.set_shift(shift_steps);
}

void Trabinex::probe() {
  // Nothing sounds during the search: where the machine can tell (a simulated
  // chip, silent, nothing queued), its waits take no real time.
  platform::Clock::Hurry hurry(clock);
  zaehl = 0;
  ioadr = platform::OPL_INDEX;
  datadr = platform::OPL_INDEX + 1;
  for (;;) {
    outfm(REG_TIMER_CTRL, CTRL_MASK_T1 | CTRL_MASK_T2);  // both timers stopped and masked
    outfm(REG_TIMER_CTRL, CTRL_IRQ_RESET);               // flags reset
    hadr = bus.inportb(platform::port_t(ioadr));
    a = hadr;
    outfm(REG_TIMER1, 0xFF);                              // timer 1 overflows after one 80 us step
    outfm(REG_TIMER_CTRL, CTRL_MASK_T2 | CTRL_START_T1);  // timer 1 started, timer 2 masked
    hadr = bus.inportb(platform::port_t(ioadr));
    a = a & STATUS_FLAGS;
    b = hadr & STATUS_FLAGS;
    outfm(REG_TIMER_CTRL, CTRL_MASK_T1 | CTRL_MASK_T2);
    outfm(REG_TIMER_CTRL, CTRL_IRQ_RESET);
    // A chip shows no flags before and IRQ with timer 1 after; a place with
    // nothing on it reads 0xFF both times.
    if (a == 0 && b == (STATUS_IRQ | STATUS_TIMER1) && zaehl < MAX_FOUND) {
      adr[zaehl] = ioadr;
      zaehl += 1;
    }
    if (ioadr == platform::OPL_INDEX) {
      ioadr = PROBE_LOW;
      datadr = PROBE_LOW + 1;
    } else if (ioadr == PROBE_HIGH) {
      adr[zaehl] = 0;
      return;
    } else {
      ioadr += 2;
      datadr += 2;
    }
  }
}

void Trabinex::liste() {
  zaehl = 0;
  con.clrscr();
  con.printf("          \n   AUFLISTUNG BRAUCHBAREN SOUND-ADRESSEN IHRES PC'S");
  con.printf("          \n   ================================================");
  if (adr[0] == 0) {
    con.printf("        \n\n   Keine Adresse gefunden!");
  } else {
    for (zaehl = 0; adr[zaehl] != 0; ++zaehl)
      con.printf("        \n   Es m\x81\xE1te mit der Sound-Adresse: %X hex gehen!   Bitte testen!",
                 unsigned(adr[zaehl]));
  }
  con.printf("        \n\n   Geben Sie die Sound-Adresse hexadezimal f\x81r einen Test ein !");
  con.printf("          \n   Dann wird -->%s<-- aus \"TRABINEX.CFG\"", reinterpret_cast<const char*>(text));
  con.printf("          \n   als Bake auf dieser Sound-Adr. mit %s ZpM gemorst!", speed_zpm().c_str());
  con.printf("          \n   Eine genaue Beschreibung ist in \"trabinex.doc\" !");
  con.printf("          \n   Mit (ESC) wird das Programm verlassen !");
  if (aadr != NO_ADDR) {
    con.printf("          \n\n   Es arbeitet die Bake auf Sound-Adresse: %X hex\n", unsigned(aadr));
    con.printf("            \n   Oder auch nicht / Es ist dann kein Ton zu h\x94ren !");
    con.printf("            \n   Sie k\x94nnen die Adresse nat\x81rlich \x84ndern !");
  }
  con.printf("          \n   Jetzt eingeben (Abschlu\xE1 mit Return) : ");
  nn = 0;
}

int Trabinex::run() {
  startup();
  con.clrscr();
  b = ausl();
  if (b == 1) return 1;
  probe();
  liste();
  for (;;) {
    if (key_waiting()) {
      b = ein();
      if (b == 1) break;
      liste();
      continue;
    }
    if (aadr == NO_ADDR) continue;
    keying_alive();
    if (loop == Loop::schedule) {
      schedule_step();
      continue;
    }
    key_next();
  }
  if (aadr != NO_ADDR) keyer.key_off();
  end_transmission(true);
  return 0;
}

void Trabinex::key_next() {
  txmorse(text[nn]);
  nn += 1;
  if (text[nn] == 0) nn = 0;
}

int Trabinex::prepare(int32_t address) {
  startup();
  b = ausl();
  if (b == 1) return 1;
  aadr = address;
  // A schedule begins each of its transmissions itself, with its start time.
  if (loop == Loop::text) begin_transmission(Transmission{.passes = 0});
  init();
  return 0;
}

int Trabinex::render(int32_t address, long passes, const std::function<void(double done)>& progress) {
  if (prepare(address) != 0) return 1;
  size_t len = 0;
  while (text[len]) ++len;
  for (long pass = 0; pass < passes; ++pass) {
    nn = 0;
    do {
      key_next();
      if (progress) progress((double(pass) + double(nn ? nn : len) / double(len ? len : 1)) / double(passes));
    } while (nn != 0);
    count_pass();
  }
  keyer.key_off();
  end_transmission(true);
  return 0;
}

}  // namespace beacon
