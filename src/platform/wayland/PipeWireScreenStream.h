#pragma once
// A screen stream fed by a PipeWire video node: the one a desktop portal's screen cast session
// offers through its PipeWire remote (an already connected socket fd). Pictures arrive in BGRx,
// BGRA, RGBx or RGBA, in shared-memory (memfd) buffers, or in DMA-BUFs that are mapped for reading
// where a compositor offers only those; each is fitted into a BGRA frame of the configured size
// and handed on at the grid points of the configuration (ScreenFrameHandoff), so that a screen
// that stands still, for which PipeWire sends nothing, still gives the engine one look per period.
// A size the compositor renegotiates mid-stream (a mode change) is fitted the same way.
//
// Threads: PipeWire's events run on the stream's own PipeWire thread ("orbellinelive.pipewire");
// the sink and the stop handler run on the queue given to start(). start() and stop() may be called
// from any one thread. The PipeWire objects are touched only on the PipeWire thread or under its
// loop lock; the stream's mutex guards nothing but the started state.
#include <cstdint>
#include <memory>

#include "core/ScreenSource.h"
#include "core/ScopedFd.h"

namespace orbelline {

class PipeWireScreenStream : public ScreenStream {
 public:
  // remoteFd: the PipeWire connection (owned from now on). nodeId: the node to take pictures from.
  PipeWireScreenStream(ScopedFd remoteFd, uint32_t nodeId, const ScreenStreamConfig& config);
  ~PipeWireScreenStream() override;

  // Throws PlatformError when PipeWire cannot be reached over the fd or the stream cannot be
  // connected. The stop handler hears when the node goes away or the connection breaks (the
  // portal closed the session).
  void start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink,
             ScreenStopHandler onStop) override;
  void stop() override;

  // Pictures received from PipeWire so far (any thread).
  int64_t picturesReceived() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orbelline
