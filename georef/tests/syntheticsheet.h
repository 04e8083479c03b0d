#pragma once
// Scans of topographic sheets drawn for the tests: the frame where the sheet's Gauss–Krüger
// corners put it, the minute band and the thick outer frame around it, the kilometre grid,
// content and lettering inside, margin text outside; turned, unevenly lit, noisy, as TIFF or
// JPEG. The frame's corners on the scan are known exactly.

#include <array>
#include <filesystem>
#include <string>

namespace synthetic {

struct Pixel {
    double x = 0, y = 0;
};

struct SheetScan {
    std::string sheet;        // the sheet's name
    double pixelsPerMm = 8;   // the scan's resolution (8: about 200 dpi)
    double turnDegrees = 0;   // the paper's turn on the scanner, clockwise
    double marginMm = 20;     // white paper beyond the outer frame
    int jpegQuality = 0;      // 0: a deflated TIFF
    double noise = 4;         // the scanner's noise, standard deviation in grey levels
    bool unevenLight = false; // a third darker at one side
    bool grid = true;         // the kilometre grid
    bool content = true;      // the map inside the frame
    bool outerFrame = true;   // the minute band and the thick outer frame
    int seed = 1;
    double cropMm = 0; // > 0: the scan cut this far inside the frame on every side
    // The margin as a General Staff sheet prints it: a gap of gapMm outside the frame crossed by
    // the grid's exits (or the graticule's ticks where there is no grid) and holding their
    // numbers, the corners' coordinates and road destinations; the minute band against the
    // thick outer frame beyond it.
    bool realMargin = false;
    double gapMm = 7.5;
    bool cutAtOuterFrame = false; // the scan ends just outside the outer frame
    int bandCell = 1;             // the minute band's cells, minutes (5 or 10 at small scales)
    bool bandShifted = false;     // the band's other cells filled (a band that belies the grid)
    bool frameLine = true;        // false: the frame's own line faded off the scan
    int faintSide = -1;           // that side of the frame (0 north, then clockwise) faint grey
    // a straight line running along that side of the frame, alongMm[0] inside it at the
    // side's first corner (clockwise) and alongMm[1] at its other, outside it where negative
    int lineAlongSide = -1;
    double alongMm[2] = {0, 0};
    int quarterTurns = 0;  // then the scan turned by this many quarter turns clockwise
    bool mirrored = false; // the scan mirrored left to right before the quarter turns
    // A sheet of another series (sheet left empty): a quadrangle (south, north, west, east,
    // degrees) in the Transverse Mercator of its zone on that ellipsoid, its own kilometre
    // grid every gridMetres (0: none).
    double bounds[4] = {0, 0, 0, 0};
    int zoneWidth = 3;
    std::string ellipsoid = "+ellps=bessel";
    double gridMetres = 1000;
};

/// Draws the scan into `file` and returns where the frame's corners NW, NE, SE, SW are on it
/// (pixel (i, j) is the point (i, j)), the paper's NW corner first whatever the turn or mirror.
/// `second`, when not empty, draws that sheet's frame as
/// well, beside the first one on the same scan.
std::array<Pixel, 4> drawSheet(const SheetScan& scan, const std::filesystem::path& file,
                               const std::string& second = {});

/// A scan with no frame on it: blank paper (photo false) or a photograph-like picture of
/// blotches and strokes (photo true).
void drawNoFrame(const std::filesystem::path& file, int width, int height, bool photo, int seed);

} // namespace synthetic
