// Ground truth from outside: any file given as GPX, and any text typed as coordinates, gives
// points within their ranges or a reason, never a crash or a hang.

#include "groundtruth.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(const georef::GroundPoint& p) {
    if (!(std::abs(p.lat) <= 90) || !(std::abs(p.lon) <= 180))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const georef::GroundTruth t = georef::readGpx(bytes);
        if (t.size() == 0)
            std::abort(); // an empty result is refused, not returned
        for (const auto& w : t.waypoints)
            check(w);
        for (const auto& track : t.tracks)
            for (const auto& p : track)
                check(p);
    } catch (const georef::GpxError&) {
    }
    if (const auto typed = georef::parseCoordinates(bytes))
        check(*typed);
    return 0;
}
