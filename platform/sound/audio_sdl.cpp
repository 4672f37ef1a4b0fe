// audio_sdl.cpp - live playback on the default audio device through SDL2's
// audio queue, fed from the program's own thread.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio.h"
#include "audio_queue.h"

namespace platform {

namespace {

// The libraries must not print onto the drawn screen: without a sound device
// SDL's ALSA backend has libasound print "ALSA lib ..." lines on stderr, and
// SDL logs through its own output function.
extern "C" void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
extern "C" void quiet_sdl_log(void*, int, SDL_LogPriority, const char*) {}

constexpr Uint32 DRAIN_EXTRA_MS = 250;

// What a PulseAudio (or PipeWire) server is asked to buffer for the stream.
// SDL asks for one device block (20 ms), of which the server keeps 15 ms; on
// a busy machine the server's own main thread, which moves a client's data to
// the sink, can wait 10 ms for a core, and the stream ran dry (gaps of 4 ms in
// the tone, seen with one busy process per core). 40 ms leaves it 30. The
// client library takes this from its environment; a value the user has set
// stays.
constexpr const char* SERVER_LATENCY_MS = "40";

//  raise_feeder_priority - the calling thread renders the chip and feeds the
//  queue. At the ordinary priority a busy machine can keep it from a core for
//  20-40 ms at a time (seen with one busy process per core and a parallel
//  build), which empties the 40 ms queue in the middle of a tone. So it asks
//  for the priority SDL gives a high-priority thread (nice -10 where allowed,
//  else through rtkit), as SDL does for its own audio thread. It takes little
//  CPU either way. A thread someone has niced on purpose stays as it is, and
//  where neither way is open it stays at its priority. True when raised.
bool raise_feeder_priority() {
  errno = 0;
  const int nice_now = getpriority(PRIO_PROCESS, id_t(gettid()));
  if (nice_now != 0 || errno != 0) return false;
  return SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) == 0;
}

class SdlDevice final : public QueueDevice {
 public:
  explicit SdlDevice(SDL_AudioDeviceID id) : m_id(id) {}
  size_t queued() override { return SDL_GetQueuedAudioSize(m_id) / sizeof(int16_t); }
  void queue(const int16_t* samples, size_t count) override {
    SDL_QueueAudio(m_id, samples, Uint32(count * sizeof(int16_t)));
  }

 private:
  SDL_AudioDeviceID m_id;
};

//  open_device - the named device (nullptr: the default) for the chip's samples; 0 with SDL's error
SDL_AudioDeviceID open_device(const char* name) {
  SDL_AudioSpec want{};
  want.freq = OPL_RATE_HZ;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = Uint16(DEVICE_BLOCK);
  want.callback = nullptr;  // the queue: samples are pushed from the program's thread
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device takes.
  return SDL_OpenAudioDevice(name, 0, &want, &have, 0);
}

class SdlSink final : public AudioSink {
 public:
  SdlSink(SDL_AudioDeviceID id, std::string name)
      : m_name(std::move(name)), m_feeder(gettid()), m_raised(raise_feeder_priority()) {
    take(id);
  }
  ~SdlSink() override { shut(false, true); }

  void write(const int16_t* samples, size_t count) override {
    if (m_id) m_queue->write(samples, count);
  }
  bool sounding() override { return m_id && m_queue->sounding(); }
  // SDL marks a device that has gone (a USB adapter pulled, the sound server
  // ended) as stopped; one this sink plays on is never paused otherwise.
  bool lost(std::string* why) override {
    if (!m_id || SDL_GetAudioDeviceStatus(m_id) != SDL_AUDIO_STOPPED) return false;
    if (why)
      *why =
          m_name.empty() ? "the default sound device has gone" : "the sound device " + m_name + " has gone";
    return true;
  }

  // Lets what is queued play out (a bounded wait), then lets go of the device.
  void close() override { shut(true, true); }

  // A beacon that waits minutes between transmissions lets go of the device
  // meanwhile: an open device costs the sound server's and SDL's threads
  // CPU all the time, even for silence.
  bool standby(bool on, std::string* why) override {
    if (m_closed) return true;
    if (on) {
      shut(true, false);
      return true;
    }
    if (m_id) return true;
    const SDL_AudioDeviceID id = open_device(m_name.empty() ? nullptr : m_name.c_str());
    if (id == 0) {
      if (why) *why = SDL_GetError();
      return false;
    }
    take(id);
    return true;
  }

 private:
  void take(SDL_AudioDeviceID id) {
    m_id = id;
    m_device = std::make_unique<SdlDevice>(id);
    m_queue = std::make_unique<GovernedQueue>(*m_device);
    SDL_PauseAudioDevice(m_id, 0);
  }

  void shut(bool drain, bool for_good) {
    if (m_id) {
      if (drain) {
        const Uint32 deadline =
            SDL_GetTicks() + Uint32(m_device->queued() * 1000 / OPL_RATE_HZ) + DRAIN_EXTRA_MS;
        while (SDL_GetQueuedAudioSize(m_id) > 0 && SDL_GetTicks() < deadline) SDL_Delay(5);
      }
      SDL_CloseAudioDevice(m_id);
      m_id = 0;
    }
    if (!for_good || m_closed) return;
    m_closed = true;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // Nothing is fed any more: the thread goes back to where it was.
    if (m_raised && gettid() == m_feeder) SDL_SetThreadPriority(SDL_THREAD_PRIORITY_NORMAL);
    m_raised = false;
  }

  std::string m_name;  // the device asked for ("" = the default)
  SDL_AudioDeviceID m_id = 0;
  bool m_closed = false;
  std::unique_ptr<SdlDevice> m_device;
  std::unique_ptr<GovernedQueue> m_queue;
  pid_t m_feeder;  // the thread that opened the device and feeds it
  bool m_raised;   // its priority was raised for that
};

}  // namespace

namespace {

//  init_audio - SDL's audio, quiet; false with *why
bool init_audio(std::string* why) {
  snd_lib_error_set_handler(quiet_alsa);
  SDL_LogSetOutputFunction(quiet_sdl_log, nullptr);
  // The console owns SIGINT and SIGTERM (Ctrl-C ends the program through it).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "CW beacon");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Morse tone");
  setenv("PULSE_LATENCY_MSEC", SERVER_LATENCY_MS, 0);

  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (why) *why = SDL_GetError();
    return false;
  }
  return true;
}

std::vector<std::string> device_names() {
  std::vector<std::string> names;
  const int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; ++i)
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.push_back(name);
  return names;
}

}  // namespace

bool list_sdl_devices(std::vector<std::string>* names, std::string* why) {
  if (!init_audio(why)) return false;
  *names = device_names();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return true;
}

std::unique_ptr<AudioSink> make_sdl_sink(std::string* why) {
  return make_sdl_sink("", why);
}

std::unique_ptr<AudioSink> make_sdl_sink(const std::string& device, std::string* why) {
  if (!init_audio(why)) return nullptr;
  if (!device.empty()) {
    const std::vector<std::string> names = device_names();
    bool known = false;
    for (const std::string& n : names) known = known || n == device;
    if (!known) {
      if (why) {
        *why = "there is no sound device '" + device + "'; ";
        if (names.empty())
          *why += "there are none";
        else
          *why += "there are:";
        for (size_t i = 0; i < names.size(); ++i) *why += (i ? ", '" : " '") + names[i] + "'";
      }
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return nullptr;
    }
  }
  const SDL_AudioDeviceID id = open_device(device.empty() ? nullptr : device.c_str());
  if (id == 0) {
    if (why) *why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<SdlSink>(id, device);
}

}  // namespace platform
