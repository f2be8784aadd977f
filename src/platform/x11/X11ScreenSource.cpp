#include "engine/ScreenSource.h"
#include "platform/Errors.h"

namespace orbelline {

namespace {
class UnavailableScreenSource : public ScreenSource {
 public:
  std::vector<DisplayInfo> displays() override { throw PlatformError("No X display"); }
  std::unique_ptr<ScreenStream> makeStream(const DisplayInfo&, const ScreenStreamConfig&) override {
    throw PlatformError("No X display");
  }
};
}  // namespace

std::shared_ptr<ScreenSource> systemScreenSource() {
  return std::make_shared<UnavailableScreenSource>();
}

}  // namespace orbelline
