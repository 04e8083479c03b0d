// The georeferencing model: any calibration text gives a model or a reason, never a crash; a
// model takes a pixel to a place and back, or says it cannot.

#include "document.h"
#include "model.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const calibration::Document doc = calibration::Document::load(bytes);
    try {
        const georef::Model m = georef::Model::fromDocument(doc);
        for (const auto& r : m.residuals())
            if (r.pixels < 0)
                std::abort();
        for (const georef::Pixel p : {georef::Pixel{0, 0}, georef::Pixel{1000.5, -20}}) {
            try {
                const georef::LatLon g = m.toWgs84(p);
                if (!std::isfinite(g.lat) || !std::isfinite(g.lon))
                    std::abort();
                const georef::Pixel back = m.fromWgs84(g);
                (void)back;
            } catch (const georef::ModelError&) {
            }
        }
    } catch (const georef::ModelError&) {
    }
    return 0;
}
