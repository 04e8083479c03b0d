// Kalvex's stripping of one file: only a calibration is touched, and a rewrite has the same
// lines, each ended by CR LF, with the image path left without a folder.

#include "core.h"
#include "document.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kalvex::StripResult r = kalvex::stripImagePath(bytes);
    const calibration::Document in = calibration::Document::load(bytes);
    const bool calibrationFile = in.line(0).substr(0, 11) == "OziExplorer";
    if (r.status == kalvex::StripResult::NotCalibration) {
        if (calibrationFile)
            std::abort();
        return 0;
    }
    if (!calibrationFile)
        std::abort();
    if (r.status == kalvex::StripResult::Damaged) {
        if (in.lineCount() >= 28)
            std::abort();
        return 0;
    }
    if (r.status == kalvex::StripResult::Unchanged)
        return 0;
    const calibration::Document out = calibration::Document::load(r.bytes);
    if (out.lineCount() != in.lineCount() || r.bytes.size() < 2 ||
        r.bytes.compare(r.bytes.size() - 2, 2, "\r\n") != 0)
        std::abort();
    const std::string_view image = out.line(2);
    if (in.line(2).find('\\') != std::string_view::npos ? image.find('\\') != std::string_view::npos
                                                        : image.find('/') != std::string_view::npos)
        std::abort();
    for (std::size_t i = 0; i < in.lineCount(); ++i)
        if (i != 2 && in.line(i) != out.line(i))
            std::abort();
    return 0;
}
