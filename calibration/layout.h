#pragma once
// Where things stand in a calibration: the lines the commands use, and the fields of the lines
// they rewrite. Lines count from 0, fields from 1.

#include <cstddef>

namespace calibration::layout {

constexpr std::size_t kHeaderLine = 0;
constexpr std::size_t kImageLine = 2;      // the image's path
constexpr std::size_t kDatumLine = 4;      // field 1: the datum's name
constexpr std::size_t kShiftLine = 6;      // where a shift is recorded
constexpr std::size_t kFirstPointLine = 9; // Point lines follow up to the "Projection" line

/// "Point01,xy,  510,  226,in, deg,  55, 45.0000,N,  37, 30.0000,E, grid,   ,    4000,    4000,N"
namespace pointfield {
constexpr std::size_t name = 1;
constexpr std::size_t pixelX = 3; // blank on a point that is not used
constexpr std::size_t latDegrees = 7, latMinutes = 8, latHemisphere = 9;
constexpr std::size_t lonDegrees = 10, lonMinutes = 11, lonHemisphere = 12;
constexpr std::size_t gridEasting = 15;
} // namespace pointfield

/// "MMPXY,1,0,0" and "MMPLL,1,  37.000000,  56.000000"; "MMPNUM,4"
namespace cornerfield {
constexpr std::size_t number = 2;
constexpr std::size_t x = 3, y = 4;     // MMPXY
constexpr std::size_t lon = 3, lat = 4; // MMPLL
constexpr std::size_t count = 2;        // MMPNUM
} // namespace cornerfield

namespace datumfield {
constexpr std::size_t name = 1;
} // namespace datumfield

} // namespace calibration::layout
