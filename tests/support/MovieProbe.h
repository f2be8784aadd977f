#pragma once
// Reads movies back with libavformat/libavcodec for tests: stream facts, decodable packets, the
// decoded sound of a track on the movie's time line, and tone levels (Goertzel).
#include <filesystem>
#include <string>
#include <vector>

namespace orbelline::test {

struct StreamFacts {
  bool video = false;
  std::string codec;    // "h264", "aac"
  std::string profile;  // "High", "LC"
  int width = 0, height = 0;
  int sampleRate = 0, channels = 0;
  long long bitRate = 0;          // as the container states it, else size / duration
  double startSeconds = 0;
  double durationSeconds = 0;     // packets' end minus start
  // Start plus duration as the container states them (the track's end after any trimming of
  // its last packet); NAN when the container does not say.
  double containerEndSeconds = 0;
  long long packets = 0;
  long long keyPackets = 0;
  std::string colorPrimaries, colorTransfer, colorSpace;
  std::string title;          // the "title" tag; empty when none
  std::string handlerName;    // the "handler_name" tag (a MOV track's name as this FFmpeg writes it)
  bool defaultTrack = false;  // the default disposition
};

struct MovieFacts {
  bool opened = false;
  std::string error;
  std::string formatName;
  std::vector<StreamFacts> streams;
  // Packets that could be read before the end or an error, over all streams.
  long long packetsRead = 0;
  // End (start + duration) of the latest packet of each stream, seconds.
  std::vector<double> streamEnds;
  struct Packet {
    int stream;
    long long position, size;  // bytes in the file
    double endSeconds;
  };
  std::vector<Packet> packetList;
};

MovieFacts probeMovie(const std::filesystem::path& path);

// One sound track (0 = the first sound track) decoded to float, channel `channel`, placed on the
// movie's time line: sample i is at time i / rate. Priming is dropped by time stamp.
struct DecodedSound {
  int rate = 0;
  std::vector<float> samples;
};
DecodedSound decodeSound(const std::filesystem::path& path, int soundIndex, int channel);

// RMS amplitude of the frequency component in [fromSeconds, toSeconds) (a full-scale sine gives
// about 0.707).
double toneLevel(const DecodedSound& sound, double frequency, double fromSeconds, double toSeconds);
// Plain RMS over the window.
double rmsLevel(const DecodedSound& sound, double fromSeconds, double toSeconds);

}  // namespace orbelline::test
