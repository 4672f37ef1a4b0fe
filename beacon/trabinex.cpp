// trabinex.cpp - the beacon's chip access, voice, keyer, address entry and flow.
#include "trabinex.h"

#include "breaks.h"

namespace beacon {

using namespace platform::opl;  // the chip's register and bit names

bool is_probe_port(int32_t port) {
  return port == platform::OPL_INDEX || (port >= PROBE_LOW && port <= PROBE_HIGH && port % 2 == 0);
}

// ---------------------------------------------------------------- chip access

void Trabinex::ddelay(float ttte) {
  float zzze = 0.0f;
  do {
    clock.delay(1);
    zzze += 1.0f;
  } while (zzze < ttte);
}

void Trabinex::outfm(uint8_t r, uint8_t v) {
  // The chip wants time after each write (3.3 us after the index, 23 us after
  // the data); a whole millisecond behind every byte is more than enough.
  bus.outportb(platform::port_t(ioadr), r);
  ddelay(1.0f);
  bus.outportb(platform::port_t(datadr), v);
  ddelay(1.0f);
}

void Trabinex::key_off_now() {
  if (aadr == NO_ADDR || reg[KEY_REG] == 0) return;
  // No clock here: a break has already arrived and every wait would throw.
  // Status reads give the chip its settling time, as AdLib drivers do.
  bus.outportb(platform::port_t(ioadr), reg[KEY_REG]);
  for (int n = 0; n < 6; ++n) (void)bus.inportb(platform::port_t(ioadr));
  bus.outportb(platform::port_t(datadr), off);
  for (int n = 0; n < 35; ++n) (void)bus.inportb(platform::port_t(ioadr));
  end_transmission(false);
}

// ---------------------------------------------------------------- transmissions

void Trabinex::begin_transmission(Transmission tx) {
  if (m_on_air) return;
  tx.start_us = clock.now_us();
  tx.address = aadr;
  m_tx = tx;
  m_on_air = true;
  for (KeyingObserver* o : observers) o->transmission_start(m_tx);
}

void Trabinex::end_transmission(bool complete) {
  if (!m_on_air) return;
  m_on_air = false;
  m_tx.length_us = clock.now_us() - m_tx.start_us;
  m_tx.complete = complete;
  for (KeyingObserver* o : observers) o->transmission_end(m_tx);
}

void Trabinex::keying_alive() {
  for (KeyingObserver* o : observers) o->keying_alive();
}

// ---------------------------------------------------------------- tone voice

// The voice on channel 0 (registers in opl2_regs.h). F-number 0x20F in block 5:
// 527 * 49716 Hz / 2^15 = 799.6 Hz. The modulator is attenuated fully
// (47.25 dB), so the carrier's sine is what sounds.
void Trabinex::init() {
  constexpr uint8_t MOD = OP_MODULATOR, CAR = OP_CARRIER;
  // clang-format off
  const uint8_t key = keyer ? off : on;  // a schedule keys the voice on in its own time
  const uint8_t regs[11] = {REG_OP_MODE + MOD, REG_OP_LEVEL + MOD, REG_OP_ATTACK + MOD, REG_OP_SUSTAIN + MOD,
                            REG_FNUM_LOW,
                            REG_OP_MODE + CAR, REG_OP_LEVEL + CAR, REG_OP_ATTACK + CAR, REG_OP_SUSTAIN + CAR,
                            REG_KEY_BLOCK, REG_END};
  const uint8_t vals[10] = {0x01,              0xFF,               tbyte1,              tbyte2,
                            byte1,
                            0x01,              0x00,               tbyte1,              tbyte2,
                            key};
  // clang-format on
  for (int n = 0; n < 11; ++n) reg[n] = regs[n];
  for (int n = 0; n < 10; ++n) value[n] = vals[n];
  ioadr = aadr;
  datadr = aadr + 1;
  for (uint8_t n = 0; reg[n] != REG_END; ++n) outfm(reg[n], value[n]);
}

// ---------------------------------------------------------------- keyer

namespace {
// Element times in ms, all from one unit, the dot. Each FM register write adds
// its two 1 ms settle waits, so a dot sounds 118 ms and a dash 350 ms from
// key-on to key-off, and the silences are 118 ms within a character, 292 ms
// between characters and 1278 ms across a space. Note the gaps are not the
// textbook 1:3:7 units: the character gap comes on top of the element gap
// (1 + 1.5 units), and a space adds 7 units ahead of it.
constexpr float UNIT_MS = 116.0f;
constexpr float DOT_MS = 1 * UNIT_MS;
constexpr float DASH_MS = 3 * UNIT_MS;
constexpr float ELEMENT_GAP_MS = 1 * UNIT_MS;  // after every element, the last one too
constexpr float CHAR_GAP_MS = 1.5f * UNIT_MS;  // once after every character, space and unknown byte
constexpr float WORD_GAP_MS = 7 * UNIT_MS;     // for a space, ahead of the character gap
static_assert(DASH_MS == 348.0f && CHAR_GAP_MS == 174.0f && WORD_GAP_MS == 812.0f);

// The code table: alphabet, element count (as an ASCII digit) and pattern, the
// elements from bit 7 down, set = dot, clear = dash. "*" ends the search.
constexpr char txt[] = "abcdefghijklmnopqrstuvwxyz1234567890=./,?*";
constexpr char anz[] = "24431434243422344331343444555555555556566";
// clang-format off
constexpr uint8_t cod[41] = {
  0x80, 0x70, 0x50, 0x60, 0x80, 0xD0, 0x20, 0xF0, 0xC0, 0x80,   // a b c d e f g h i j
  0x40, 0xB0, 0x02, 0x40, 0x02, 0x90, 0x20, 0xA0, 0xE0, 0x02,   // k l m n o p q r s t
  0xC0, 0xE0, 0x80, 0x60, 0x40, 0x30,                           // u v w x y z
  0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0x78, 0x38, 0x1C, 0x08, 0x02,   // 1 2 3 4 5 6 7 8 9 0
  0x70, 0xA8, 0x68, 0x30, 0xCC,                                 // = . / , ?
};
// clang-format on
static_assert(sizeof txt == 43 && sizeof anz == 42);
}  // namespace

bool keyable(uint8_t c) {
  if (c == ' ') return true;
  for (const char* t = txt; *t != '*'; ++t)
    if (uint8_t(*t) == c) return true;
  return false;
}

void Trabinex::txmorse(uint8_t dd) {
  if (dd == ' ') {
    ddelay(WORD_GAP_MS);
    ddelay(CHAR_GAP_MS);
    return;
  }
  uint8_t su = 0;
  while (txt[su] != '*' && uint8_t(txt[su]) != dd) ++su;
  if (txt[su] == '*') {
    ddelay(CHAR_GAP_MS);
    return;
  }
  uint8_t cccod = cod[su];
  uint8_t aaanz = uint8_t(anz[su] - '0');
  uint8_t maske = 0x80;
  while (aaanz > 0) {
    uint8_t bit = (cccod & maske) ? 1 : 0;
    outfm(reg[KEY_REG], on);
    ddelay(bit ? DOT_MS : DASH_MS);
    outfm(reg[KEY_REG], off);
    ddelay(ELEMENT_GAP_MS);
    maske >>= 1;
    --aaanz;
  }
  ddelay(CHAR_GAP_MS);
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
    if (reg[KEY_REG] != 0) outfm(reg[KEY_REG], off);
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
    if (!keyer) begin_transmission(Transmission{.passes = 0});
    init();
  }
  return f;
}

// ---------------------------------------------------------------- program flow

void Trabinex::startup() {
  aadr = NO_ADDR;
  byte1 = 0x0F;
  byte2 = 0x36;
  tbyte1 = 0xB0;
  tbyte2 = 0x7B;
  off = byte2 & 0x1F;  // byte2 without opl::KEY_ON
  on = byte2;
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
  con.printf("          \n   als Bake auf dieser Sound-Adr. mit 60 ZpM gemorst!");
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
    if (keyer) {
      keyer();
      continue;
    }
    key_next();
  }
  if (aadr != NO_ADDR) outfm(reg[KEY_REG], off);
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
  begin_transmission(Transmission{.passes = 0});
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
  outfm(reg[KEY_REG], off);
  end_transmission(true);
  return 0;
}

}  // namespace beacon
