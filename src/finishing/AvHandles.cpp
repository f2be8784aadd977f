/*
 * Frees FFmpeg handles through unique_ptr deleters and turns FFmpeg's negative return codes into
 * exceptions.
 */
#include "finishing/AvHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <new>

#include "core/Errors.h"

namespace orbelline::av {

void CodecContextDeleter::operator()(AVCodecContext* context) const {
  // The free functions that take an address set the pointer to null; here that is the deleter's
  // own parameter, so the owner's pointer is untouched.
  avcodec_free_context(&context);
}
void FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void ResamplerDeleter::operator()(SwrContext* resampler) const { swr_free(&resampler); }
void AudioFifoDeleter::operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }

void OutputContextDeleter::operator()(AVFormatContext* context) const {
  // The file must be closed first, because the context holds the only pointer to it used here.
  // Formats flagged AVFMT_NOFILE do their own input and output, so pb is left alone.
  if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
  avformat_free_context(context);
}

FramePtr makeFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

PacketPtr makePacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror writes a generic text even when it knows no description, so its result is tested
  // rather than the buffer.
  if (av_strerror(code, text, sizeof text) < 0) return {};
  return text;
}

std::exception_ptr failure(int code, const std::string& fallback) {
  const std::string text = errorText(code);
  if (text.empty()) return std::make_exception_ptr(LiveError(fallback));
  return std::make_exception_ptr(PlatformError(text));
}

int check(int code, const std::string& fallback) {
  if (code < 0) std::rethrow_exception(failure(code, fallback));
  return code;
}

}  // namespace orbelline::av
