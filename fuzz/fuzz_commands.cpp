// Every command over arbitrary documents and offsets: it succeeds, or throws a conversion or
// corner error with the document untouched; a success never writes "nan" or "inf" where the
// input had none, nor a line much longer than the longest input line.

#include "commands.h"
#include "fields.h"
#include "numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Counts without regard to case, so word must be given in lower case. Matches may overlap, as the
// search resumes one character further on.
std::size_t count(const std::string& text, const char* word) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t n = 0;
    for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1))
        ++n;
    return n;
}

std::size_t longestLine(const calibration::Document& d) {
    std::size_t n = 0;
    for (const auto& l : d.lines())
        n = std::max(n, l.size());
    return n;
}

// Runs command on doc and aborts, which the fuzzer reports as a crash, when a rule is broken. The
// two caught errors are permitted outcomes; an exception of another type escapes and counts as a
// failure too.
template <typename Command> void check(const calibration::Document& doc, Command command) {
    const calibration::Document copy = doc;
    try {
        const calibration::Document out = command(doc);
        const std::string in = doc.save(), saved = out.save();
        // Counts are compared because the input may hold these letters itself, for instance in the
        // word info.
        if (count(saved, "nan") > count(in, "nan") || count(saved, "inf") > count(in, "inf"))
            std::abort();
        if (longestLine(out) > longestLine(doc) + 4096)
            std::abort();
    } catch (const calibration::ConversionError&) {
    } catch (const dravolt::CornerError&) {
    }
    // Reached after a success and after a caught error alike, so a command that fails halfway must
    // not have altered doc.
    if (!(doc == copy))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    double north = 0, east = 0;
    // The first 16 bytes become the two offsets and the rest the document; a shorter input is all
    // document, with zero offsets.
    if (size >= 16) {
        std::memcpy(&north, data, 8);
        std::memcpy(&east, data + 8, 8);
        data += 16;
        size -= 16;
    }
    // the offset fields hold -3600…3600
    auto limit = [](double v) { return std::isfinite(v) ? std::clamp(v, -3600.0, 3600.0) : 0.0; };
    // Clamping alone would let NaN through, since its comparisons are false, so limit turns
    // non-finite offsets into 0.
    north = limit(north);
    east = limit(east);

    const calibration::Document doc =
        calibration::Document::load(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)dravolt::isOziFile(doc);
    (void)dravolt::hasGridPoints(doc);
    (void)dravolt::hasFourCorners(doc);
    (void)dravolt::datumName(doc);
    check(doc,
          [&](const calibration::Document& d) { return dravolt::OffsetShift(d, north, east); });
    check(doc, [](const calibration::Document& d) { return dravolt::CornerRecalibration(d); });
    check(doc, [](const calibration::Document& d) {
        return dravolt::DatumChangeToWGS84(d, dravolt::pulkovoToWgs84);
    });
    // Hands the document back unchanged; what is tested here is that each waypoint listed has
    // finite coordinates.
    check(doc, [](const calibration::Document& d) {
        for (const auto& w : dravolt::WaypointList(d))
            if (!std::isfinite(w.lat) || !std::isfinite(w.lon))
                std::abort();
        return d;
    });
    return 0;
}
