#pragma once
// The work movie's track settings: the video bit rate and encoder preset for an output size and
// frame rate, and the AAC rate and bit rate for a sound source's sample rate. Pure values, no
// FFmpeg types, so the engine and the tests can reason about them.
#include <cstdint>
#include <string>

namespace orbelline {

struct VideoTrackSettings {
  int width = 0;
  int height = 0;
  int fps = 30;
  int64_t averageBitRate = 0;   // bit/s
  int keyFrameIntervalFrames = 60;  // one key frame at least every 2 s
  // x264 preset chosen so that the encoder keeps up in real time on a 2-core machine next to
  // screen capture and composition; see x264PresetFor().
  std::string x264Preset;
};

struct SoundTrackSettings {
  int sourceRate = 48000;  // Hz, rate of the buffers appended
  int sampleRate = 48000;  // Hz, rate written (the source rate, at most 48000)
  int channels = 2;
  int64_t bitRate = 256000;  // bit/s
  std::string title;         // the track's name as players list it; none when empty
  bool defaultTrack = false;  // the track players choose first
};

// The larger of 3 000 000 and width x height x fps x b, truncated; b = 0.11 up to 30 fps,
// 0.08 from 31 fps.
int64_t videoAverageBitRate(int width, int height, int fps);

// The x264 preset for a pixel rate. The stream must stay High profile, so "ultrafast" is always
// used with the 8x8 transform switched back on (see MovieWriter.cpp).
//   up to 15 Mpixel/s (e.g. 960x540 at 30):   "veryfast"
//   up to 31 Mpixel/s (e.g. 1280x720 at 30):  "superfast"
//   above (1080p30 is 62 Mpixel/s):           "ultrafast"
std::string x264PresetFor(int width, int height, int fps);

VideoTrackSettings videoTrackSettings(int width, int height, int fps);

// Bit rate by source rate r: r < 22050: 64 000; < 32000: 96 000; < 44100: 128 000; else 256 000.
SoundTrackSettings soundTrackSettings(double sourceRate);

}  // namespace orbelline
