// The null sink: plays nothing, at the pace playback would take.
#include <algorithm>

#include "platform/backend/audio/audio_sink.h"
#include "platform/backend/audio/pacer.h"
#include "platform/kernel/clock.h"

namespace platform::audio {
namespace {

// Discards every sample, but both branches report only whole frames as taken, so a trailing
// partial frame stays with the caller.
class NullSink : public AudioSink {
 public:
  explicit NullSink(const PcmFormat& format)
      : bytes_per_frame_(format.bytes_per_frame()), pacer_(format.rate), fed_(clock_is_virtual()) {}

  // When fed_ is set, the device already paces playback, so all whole frames are taken at once:
  // size 10 with 4-byte frames returns 8. Otherwise at most one pacer chunk is taken, and consume
  // waits for it to have played.
  uint32_t play(const uint8_t*, uint32_t size) override {
    if (fed_) return size / bytes_per_frame_ * bytes_per_frame_;
    const uint32_t frames = std::min(size / bytes_per_frame_, pacer_.chunk_frames());
    pacer_.consume(frames);
    return frames * bytes_per_frame_;
  }

  void interrupt() override { pacer_.interrupt(); }
  bool fed_by_virtual_clock() const override { return fed_; }

 private:
  uint32_t bytes_per_frame_;
  Pacer pacer_;
  // Read from clock_is_virtual once, so fed_by_virtual_clock stays fixed for the sink's life.
  const bool fed_;
};

}  // namespace

std::unique_ptr<AudioSink> open_null_sink(const std::string&, const PcmFormat& format, std::string&) {
  return std::make_unique<NullSink>(format);
}

}  // namespace platform::audio
