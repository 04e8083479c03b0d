#pragma once
// The names of the sheets of the topographic map series on Pulkovo 1942, and the frames they
// stand for: 1:1,000,000 "N-37" (rows of 4° from the equator lettered A…V, columns of 6° from
// 180° numbered 1…60), 1:500,000 "N-37-Б" (2 × 2), 1:200,000 "N-37-XII" (6 × 6), 1:100,000
// "N-37-004" (12 × 12), 1:50,000 "N-37-004-А", 1:25,000 "N-37-004-А-а", 1:10,000
// "N-37-004-А-а-1" (each 2 × 2 of the one before, numbered from the north-west, row by row).
// North of 60° the sheets are doubled in longitude ("P-37,38", "P-37-001,002"), north of 76°
// quadrupled ("T-37,38,39,40"; 1:200,000 tripled: "T-37-I,II,III"). Degrees on Pulkovo 1942,
// north and east positive. Texts UTF-8.

#include "baseerror.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geodesy {

/// A name that is no sheet's, or a place no sheet is named for; what() says which part is wrong
/// and what was expected there.
class NomenclatureError : public basics::Error {
public:
    using Error::Error;
};

struct SheetFrame {
    std::string name;                // as the series writes it: "N-37-004-А-а-1", "P-37-001,002"
    long scale;                      // 1000000, 500000, 200000, 100000, 50000, 25000 or 10000
    double north, south, west, east; // the frame, degrees
    int zone; // Gauss–Krüger 6° zone of the frame's middle: central meridian 6·zone − 3 (east)
};

/// The sheet a name stands for. Letters may be Cyrillic or their typed Latin forms (A, B, V, G
/// for А, Б, В, Г; in the 1:500,000 place a Latin V reads as the Roman 5 of 1:200,000), in any
/// case; parts apart by "-" or spaces; 1:100,000 numbers with or without leading zeros.
/// Throws NomenclatureError.
SheetFrame sheetFromName(std::string_view name);

/// The name of the sheet of the given scale (1000000 … 10000) that holds a place (northern
/// hemisphere, below 88°). Throws NomenclatureError.
std::string sheetName(double lat, double lon, long scale);

/// The frame of a sheet of another series: a geographic quadrangle, printed in the Transverse
/// Mercator of its centre's 3° or 6° zone.
struct QuadrangleFrame {
    SheetFrame frame;  // name: the bounds as text ("50°00'N-50°06'N 9°00'E-9°10'E"); scale:
                       // the nearest usual scale at which it is about half a metre across;
                       // zone: the number of its zone (of zoneWidth degrees)
    int zoneWidth = 6; // 3 or 6
    double centralMeridian = 0; // degrees east
    double falseEasting = 0;    // metres: the zone's number before the 500,000 (9,500,000 m…)
};

/// The quadrangle from its bounds, degrees (north and east positive): south < north within
/// ±84°, west < east within −180…180 and at most one zone wide. Throws NomenclatureError.
QuadrangleFrame quadrangleFrame(double south, double north, double west, double east,
                                int zoneWidth);

/// What a person types for a frame: a sheet's name, or a quadrangle's four bounds (south, north,
/// west, east: degrees with a decimal point or comma, apart by spaces or semicolons) followed by
/// a datum of OziExplorer's list, its 6° zone's Transverse Mercator ("50 50.1 9 9.1667 Potsdam
/// Rauenberg DHDN"); "3°" after the datum for its 3° zone.
struct FrameRequest {
    SheetFrame sheet;                                // the sheet, or the quadrangle's frame
    std::optional<QuadrangleFrame> quadrangle;       // for bounds
    std::string datum;                               // for bounds: as the list writes it
    double semiMajorAxis = 0, inverseFlattening = 0; // the datum's ellipsoid
};

/// Throws NomenclatureError, saying what was wrong (Russian when the text is bounds).
FrameRequest frameRequest(std::string_view text);

/// The names of the sheets of the same scale around a sheet, clockwise from the north; sheets
/// past 88° or south of the equator are left out.
std::vector<std::string> sheetNeighbours(const SheetFrame& sheet);

} // namespace geodesy
