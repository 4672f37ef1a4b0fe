// morse_audio.h - reads a keyed recording back: where each tone starts and ends,
// its pitch, and the Morse it spells. Used by the timing benchmark and by the
// end-to-end tests, which check a recording against the beacon text; its Morse
// table is the keyer test's reference too.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace beacon::audio {

// One tone of a recording, in milliseconds from the first sample.
struct Tone {
  double on_half_ms;   // the amplitude rises through half its peak
  double off_half_ms;  // ... and falls through it again
  double key_on_ms;    // where the tone leaves silence: the key-on
  double key_off_ms;   // where the release, straight in dB, meets the peak level: the key-off
};

struct Analysis {
  int rate = 0;            // samples per second
  double duration_ms = 0;  // length of the recording
  double peak = 0;         // steady tone amplitude (full scale = 1)
  std::vector<Tone> tones;
  double freq_hz = 0;  // pitch from the zero crossings inside the tones
};

// International Morse Code (ITU-R M.1677-1) for the characters the beacon keys,
// written out independently of the program's bit-packed table.
extern const std::pair<char, const char*> MORSE[41];

//  read_mono - the first channel of a WAV or FLAC file as floats (full scale 1);
//  false with *error set when it cannot be read
bool read_mono(const std::string& path, std::vector<float>* samples, int* rate, std::string* error);

//  analyse - finds the tones of a keyed sine of about nominal_hz
Analysis analyse(const std::vector<float>& x, int rate, double nominal_hz = 799.6);

//  decode - the Morse the tones spell, lower case, with a space for each word
//  gap: marks up to 2 dots long are dots, longer ones dashes; gaps up to 2
//  dots separate elements, up to 5 dots characters, longer ones words
std::string decode(const std::vector<Tone>& tones, double dot_ms);

}  // namespace beacon::audio
