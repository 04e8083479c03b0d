#pragma once
// Finding a topographic sheet's frame on its scan: the four corners of the frame whose
// geographic corners the sheet's name gives, without a click.

#include "error.h"
#include "image.h"
#include "nomenclature.h"

#include <array>
#include <functional>
#include <string>

namespace georef {

/// A place on the scan in the calibration points' convention: pixel (i, j) is the point
/// (i, j), fractions between.
struct ScanPoint {
    double x = 0, y = 0;
};

struct FoundFrame {
    std::array<ScanPoint, 4> corners; // the paper's NW, NE, SE, SW, wherever the turn put them
    double turnDegrees = 0;           // the scan's turn, clockwise, −180 … 180
    int quarterTurns = 0;             // the quarter turns of it, clockwise: 0 … 3
    double sideResidual = 0;          // the worst side's RMS distance from its fitted line, px
    double pixelsPerMm = 0;           // the scan's pixels to a millimetre of the paper
};

/// The frame was not found with confidence. what() says so to a person, in a sentence that
/// needs no knowledge of the search (UTF-8, Russian, no full stop); details() what was found
/// and why it was not trusted, for those who ask; clicksHelp() whether the corners clicked by
/// hand would make a right calibration of the scan (not of a mirrored one).
class FrameNotFound : public calibration::Error {
public:
    explicit FrameNotFound(const std::string& what, std::string details = {},
                           bool clicksHelp = true)
        : Error(what), details_(std::move(details)), clicksHelp_(clicksHelp) {}
    const std::string& details() const { return details_; }
    bool clicksHelp() const { return clicksHelp_; }

private:
    std::string details_;
    bool clicksHelp_ = true;
};

/// The search was stopped by its progress callback.
class FrameSearchStopped : public calibration::Error {
public:
    using Error::Error;
};

struct FrameSearch {
    /// Called now and then with the share done, 0 … 1, from the searching thread; false stops
    /// the search (FrameSearchStopped).
    std::function<bool(double)> progress;
};

/// The largest turn of a scan from a quarter turn the search allows, degrees either way.
inline constexpr double kMaxFrameTurn = 5.0;
/// The frame found is confirmed only when its corners, each the meeting of two sides fitted at
/// full resolution, lie within kCornerTolerance px + kShapeShare of the frame's diagonal of the
/// frame's own shape (up to scale and turn) in the orientation found, and each side is turned
/// from the shape's as the other three are, within kCornerTolerance px + half that share along
/// its length (at most kCornerTolerance + 0.5 px below kSmallPixelsPerMm).
inline constexpr double kCornerTolerance = 1.5;
inline constexpr double kShapeShare = 0.002;
/// Scans coarser than this, pixels to a millimetre of the paper, are refused: the frame's line
/// no longer stands apart from the lines beside it.
inline constexpr double kLeastPixelsPerMm = 1.4;
/// Below this a frame not trusted is refused saying the scan is small: its lettering and lines
/// then touch the frame's line.
inline constexpr double kSmallPixelsPerMm = 2.5;

/// Finds the sheet's frame on the scan: the four straight dark lines that make a quadrilateral
/// of the shape of the sheet's Gauss–Krüger frame (up to scale and a turn of a quarter turn
/// ± kMaxFrameTurn), whole, with the map inside and ending there, the innermost of the lines
/// of the margin; each side fitted at full resolution and the corners where the sides meet.
/// North is where the trapezoid's short side and the kilometre grid put it; a grid that lies
/// where a mirrored sheet puts it refuses the scan as mirrored, as does a grid where the frame
/// puts none; so does the minute band of a Soviet sheet whose filled minutes stand where the
/// mirror puts those of even longitude, and a sheet without a grid whose band cannot be read is
/// refused, its mirror not told. Reads the scan
/// twice at most: once whole in strips for a reduced copy, then small windows around the
/// sides. Throws FrameNotFound, FrameSearchStopped, or ImageError when the scan cannot be read.
FoundFrame findSheetFrame(const Raster& scan, const geodesy::SheetFrame& sheet,
                          const FrameSearch& search = {});

/// As findSheetFrame, the frame of a quadrangle of another series drawn in the Transverse
/// Mercator of its zone on the ellipsoid given (semi-major axis, m; inverse flattening); the
/// kilometre grid of that projection every gridStep metres confirms it as a sheet's grid does,
/// 0: no such grid is looked for (north then rests on the trapezoid alone, and a mirror is not
/// told apart).
FoundFrame findQuadrangleFrame(const Raster& scan, const geodesy::QuadrangleFrame& quadrangle,
                               double semiMajorAxis, double inverseFlattening, double gridStep,
                               const FrameSearch& search = {});

/// How the scan found lies, as a person says it: "снимок повёрнут на 180°", "… на 90° по
/// часовой стрелке и ещё на 1,5° против часовой стрелки"; empty for a scan upright to a tenth
/// of a degree.
std::string turnSaid(int quarterTurns, double turnDegrees);

/// The sheet name a scan's file name starts with ("N-37-004.tif", "n-37-004_1985.jpg"), as
/// written there; empty when it names no sheet.
std::string sheetNameOfFile(const std::string& fileStem);

} // namespace georef
