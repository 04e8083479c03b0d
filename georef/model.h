#pragma once
// The georeferencing of a calibration: which image pixel shows which place, and back. The used
// Point lines are the control points; the "Map Projection" and "Projection Setup" lines and the
// datum line give the projection; a least-squares first-order fit in projected coordinates
// joins pixels and places. Pixels are in the Point lines' own convention (no half-pixel shift);
// latitudes and longitudes in decimal degrees, north and east positive.

#include "document.h"
#include "error.h"

#include <memory>
#include <string>
#include <vector>

namespace georef {

struct Pixel {
    double x = 0, y = 0;
};

struct LatLon {
    double lat = 0, lon = 0;
};

/// Coordinates in the map's projection (degrees, longitude first, for Latitude/Longitude).
struct Projected {
    double east = 0, north = 0;
};

/// A calibration point that takes part in the fit.
struct ControlPoint {
    std::size_t line = 0; // document line, from 0
    std::string name;     // field 1, trimmed, Windows-1251 as written
    Pixel pixel;
    LatLon position;  // as its line writes it, on the map's datum
    double east = 0;  // the position in the map's projection (degrees for Latitude/Longitude)
    double north = 0; //
};

/// How far the fit puts a point from where its line says it is.
struct Residual {
    double metres = 0; // on the ground, between the written and the fitted position
    double pixels = 0; // on the image, between the point's pixel and the written position's
};

/// A calibration the model cannot be built from, or a place it cannot take. UTF-8 text.
class ModelError : public calibration::Error {
public:
    using Error::Error;
};

class Model {
public:
    /// The model of a calibration document; throws ModelError with the reason: fewer than two
    /// usable points, points on one line, an unknown projection or datum, a number that does not
    /// read (naming its line and point), a fit that is not finite.
    static Model fromDocument(const calibration::Document& doc);

    Model(Model&&) noexcept;
    Model& operator=(Model&&) noexcept;
    ~Model();

    const std::vector<ControlPoint>& points() const;
    /// One residual per point, in the order of points(); empty with fewer than three points,
    /// where the fit passes through every point.
    const std::vector<Residual>& residuals() const;
    /// The datum's name as the datum line writes it, trimmed (Windows-1251).
    const std::string& datumName() const;

    /// The place a pixel shows, on the map's datum or on WGS 84; throws ModelError when the
    /// projection cannot take it back. Longitudes come within 180° of the middle of the
    /// calibration points' ones, so that they run on across 180° (181 is 179°W).
    LatLon toMapDatum(Pixel p) const;
    LatLon toWgs84(Pixel p) const;
    /// The pixel that shows a place given on the map's datum or on WGS 84; throws ModelError
    /// when the projection cannot take the place.
    Pixel fromMapDatum(LatLon g) const;
    Pixel fromWgs84(LatLon g) const;
    /// Many places at once; a place the projection cannot take gives a pixel of NaN.
    std::vector<Pixel> fromMapDatum(const std::vector<LatLon>& places) const;

    /// The fit alone: a pixel's coordinates in the map's projection, and back.
    Projected toProjected(Pixel p) const;
    Pixel fromProjected(Projected q) const;
    /// Between the map's projection and places on its datum, many at once; what the projection
    /// cannot take comes out as NaN.
    std::vector<LatLon> unproject(const std::vector<Projected>& q) const;
    std::vector<Projected> project(const std::vector<LatLon>& places) const;
    /// The map's projection on its datum, as WKT.
    std::string projectionWkt() const;
    /// The map is drawn in latitude and longitude: its projected coordinates are degrees.
    bool geographic() const;

    LatLon mapDatumToWgs84(LatLon g) const;
    LatLon wgs84ToMapDatum(LatLon g) const;

private:
    struct Impl;
    explicit Model(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace georef
