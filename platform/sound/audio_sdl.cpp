// audio_sdl.cpp - live playback on the default audio device through SDL2's
// audio queue, fed from the program's own thread.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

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

class SdlSink final : public AudioSink {
 public:
  explicit SdlSink(SDL_AudioDeviceID id) : m_id(id), m_device(id), m_queue(m_device) {
    SDL_PauseAudioDevice(m_id, 0);
  }
  ~SdlSink() override { shut(false); }

  void write(const int16_t* samples, size_t count) override {
    if (m_id) m_queue.write(samples, count);
  }

  // Lets what is queued play out (a bounded wait), then lets go of the device.
  void close() override { shut(true); }

 private:
  void shut(bool drain) {
    if (!m_id) return;
    if (drain) {
      const Uint32 deadline =
          SDL_GetTicks() + Uint32(m_device.queued() * 1000 / OPL_RATE_HZ) + DRAIN_EXTRA_MS;
      while (SDL_GetQueuedAudioSize(m_id) > 0 && SDL_GetTicks() < deadline) SDL_Delay(5);
    }
    SDL_CloseAudioDevice(m_id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_id = 0;
  }

  SDL_AudioDeviceID m_id;
  SdlDevice m_device;
  GovernedQueue m_queue;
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

std::unique_ptr<AudioSink> make_sdl_sink(std::string* why) { return make_sdl_sink("", why); }

std::unique_ptr<AudioSink> make_sdl_sink(const std::string& device, std::string* why) {
  if (!init_audio(why)) return nullptr;
  if (!device.empty()) {
    const std::vector<std::string> names = device_names();
    bool known = false;
    for (const std::string& n : names) known = known || n == device;
    if (!known) {
      if (why) {
        *why = "there is no sound device '" + device + "'; ";
        if (names.empty()) *why += "there are none";
        else *why += "there are:";
        for (size_t i = 0; i < names.size(); ++i) *why += (i ? ", '" : " '") + names[i] + "'";
      }
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return nullptr;
    }
  }
  SDL_AudioSpec want{};
  want.freq = OPL_RATE_HZ;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = Uint16(DEVICE_BLOCK);
  want.callback = nullptr;  // the queue: samples are pushed from the program's thread
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device takes.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 0, &want, &have, 0);
  if (id == 0) {
    if (why) *why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<SdlSink>(id);
}

}  // namespace platform
