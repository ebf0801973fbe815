// An image codec module of another build: its table carries a version the
// tool does not know, and entries it must never call.
#include "media/image_codec.h"

extern "C" const raycurtain::ImageCodec* zt_raycurtain_image_codec(const raycurtain::ImageCodecServices*) {
    static const raycurtain::ImageCodec stale{};
    return &stale;
}
