#pragma once
// Finding a topographic sheet's frame on its scan: the four corners of the frame whose
// geographic corners the sheet's name gives, without a click.

#include "error.h"
#include "image.h"
#include "nomenclature.h"

#include <array>
#include <string>

namespace georef {

/// A place on the scan in the calibration points' convention: pixel (i, j) is the point
/// (i, j), fractions between.
struct ScanPoint {
    double x = 0, y = 0;
};

struct FoundFrame {
    std::array<ScanPoint, 4> corners; // NW, NE, SE, SW
    double turnDegrees = 0;           // the scan's turn, clockwise
    double sideResidual = 0;          // the worst side's RMS distance from its fitted line, px
};

/// The frame was not found with confidence; what() says what was found and why it was not
/// trusted (UTF-8, Russian).
class FrameNotFound : public calibration::Error {
public:
    using Error::Error;
};

/// The largest turn of a scan the search allows, degrees either way.
inline constexpr double kMaxFrameTurn = 5.0;

/// Finds the sheet's frame on the scan: the four straight dark lines that make a quadrilateral
/// of the shape of the sheet's Gauss–Krüger frame (up to scale and a turn of at most
/// kMaxFrameTurn), with the map's content inside and the margin's gap outside, each side fitted
/// at full resolution and the corners where the sides meet. Reads the scan twice at most: once
/// whole in strips for a reduced copy, then small windows around the sides. Throws
/// FrameNotFound, or ImageError when the scan cannot be read.
FoundFrame findSheetFrame(const Raster& scan, const geodesy::SheetFrame& sheet);

/// The sheet name a scan's file name starts with ("N-37-004.tif", "n-37-004_1985.jpg"), as
/// written there; empty when it names no sheet.
std::string sheetNameOfFile(const std::string& fileStem);

} // namespace georef
