// audio.h - where the simulated chip's samples go: the sound card, a file, nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The chip's own sample rate: the 3.579545 MHz clock divided by 72. Rendering
// at this rate keeps the tone's frequency exact; the audio device converts.
constexpr int OPL_RATE_HZ = 49716;

// AudioSink - mono signed 16-bit samples at OPL_RATE_HZ, in emulated-time order.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void write(const int16_t* samples, size_t count) = 0;
  //  close - flush and finish (a file is complete afterwards); idempotent
  virtual void close() {}
  //  sounding - samples that are not silence are still on their way to the
  //  listener (queued for a sound device); a file or nowhere never sounds
  virtual bool sounding() { return false; }
  //  standby - with on, a sound device may let go of itself (what is queued
  //  plays out first) until it is woken: the samples written meanwhile are
  //  dropped, so only write silence then. Waking takes the device again;
  //  false (with *why) when it could not, and the sink stays silent. Sinks
  //  without a device (files, none) ignore it.
  virtual bool standby(bool /*on*/, std::string* /*why*/) { return true; }
  //  lost - the sound device has gone since it was opened (unplugged, its
  //  sound server ended): true with *why; never for files, none, or a device
  //  let go of in standby
  virtual bool lost(std::string* /*why*/) { return false; }
};

//  make_null_sink - takes samples and drops them (the time still passes)
std::unique_ptr<AudioSink> make_null_sink();

//  make_file_sink - writes WAV, FLAC, Ogg Vorbis, Opus or MP3, chosen by the
//  name's extension (as far as libsndfile can write them), at rate_hz: 0 is
//  the chip's own rate, or 48000 Hz for Opus and MP3, which cannot take it;
//  another rate is resampled to. Throws std::runtime_error with a clear
//  message when the file cannot be made.
std::unique_ptr<AudioSink> make_file_sink(const std::string& path, int rate_hz = 0);

//  file_sink_problem - why make_file_sink would refuse this name and rate,
//  told before anything runs; "" when it would not
std::string file_sink_problem(const std::string& path, int rate_hz = 0);

//  recording_name_problem - why make_file_sink would refuse path by its name
//  alone (an extension it has no format for); "" when the name is fine
std::string recording_name_problem(const std::string& path);

//  make_sdl_sink - plays on the default audio device; nullptr when there is none
//  (why goes to *why); never prints on the console
std::unique_ptr<AudioSink> make_sdl_sink(std::string* why);

//  make_sdl_sink - plays on the playback device of that name ("" = the
//  default); nullptr when it cannot (why says so; for a name that is not a
//  device, why lists the names there are)
std::unique_ptr<AudioSink> make_sdl_sink(const std::string& device, std::string* why);

//  list_sdl_devices - the names of the playback devices; false with *why when
//  the sound system cannot be reached
bool list_sdl_devices(std::vector<std::string>* names, std::string* why);

//  make_tee_sink - writes to both (either may be null)
std::unique_ptr<AudioSink> make_tee_sink(std::unique_ptr<AudioSink> a, std::unique_ptr<AudioSink> b);

}  // namespace platform
