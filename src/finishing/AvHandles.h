#pragma once
// Owners for the FFmpeg handles the finishing code and the recording writer use. The handle types are only declared here;
// FFmpeg's headers stay inside the .cpp files.
#include <exception>
#include <memory>
#include <string>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace orbelline::av {

struct CodecContextDeleter { void operator()(AVCodecContext* context) const; };
struct FrameDeleter { void operator()(AVFrame* frame) const; };
struct PacketDeleter { void operator()(AVPacket* packet) const; };
struct ResamplerDeleter { void operator()(SwrContext* resampler) const; };
struct AudioFifoDeleter { void operator()(AVAudioFifo* fifo) const; };
// An output context: closes its file (when it opened one) and frees the context.
struct OutputContextDeleter { void operator()(AVFormatContext* context) const; };

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// New, empty frame and packet; throw std::bad_alloc when FFmpeg has no memory.
FramePtr makeFrame();
PacketPtr makePacket();

// FFmpeg's own text for an error code ("Invalid data found when processing input"); empty when
// FFmpeg has none (some decoders return private codes).
std::string errorText(int code);
// When code is negative, throws PlatformError with FFmpeg's text, or LiveError(fallback) when
// FFmpeg has no text for it. Returns code otherwise.
int check(int code, const std::string& fallback);
// The error check() throws, for a negative code.
std::exception_ptr failure(int code, const std::string& fallback);

}  // namespace orbelline::av
