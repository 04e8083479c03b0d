#pragma once
// Angles as people read them: degrees, minutes and seconds. UTF-8 text.

#include <string>

namespace geodesy {

/// The forms of dmsText.
enum class Dms {
    Latitude,  // 55°45'04.30"N: hundredths of a second rounded once, so that 59.995" carries
               // into the minute; the hemisphere letter instead of a sign
    Longitude, // 179°15'00.00"W: the same, the longitude taken into -180…180 first (181° is W)
    Picked,    // 55°45'00.00": the offset dialog's form of a picked point, no letter: 1e-7° is
               // added, then degrees and minutes are truncated; seconds may read 60.00
};

/// degrees (decimal degrees, finite) in the given form.
std::string dmsText(double degrees, Dms form);

} // namespace geodesy
