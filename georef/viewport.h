#pragma once
// How the map view shows the image, computed without any window: which image pixel is where
// on the screen, fitting, zooming and panning, and what a click is near. Image pixels are in
// the calibration points' convention, screen pixels from the view's top-left corner.

#include "model.h"
#include "overlay.h"

#include <optional>
#include <vector>

namespace georef {

/// screen = (image - origin) × scale.
struct Viewport {
    static constexpr double kMinScale = 1.0 / 256, kMaxScale = 32;
    double originX = 0, originY = 0; // the image pixel at the view's top-left corner
    double scale = 1;                // screen pixels per image pixel, kMinScale…kMaxScale

    Pixel toScreen(Pixel image) const;
    Pixel toImage(Pixel screen) const;
    /// The image area a view of width × height screen pixels shows.
    Area visible(double width, double height) const;

    /// All of content (image pixels, not empty) centred in a view of width × height, with a
    /// margin of 3 % each side so that points on the edge show whole with their names; the
    /// scale kept within its limits. Unchanged when the view or the content is empty.
    Viewport fitting(const Area& content, double width, double height) const;
    /// Scaled by factor (within the limits), the image pixel under the screen point `around`
    /// staying under it.
    Viewport zoomedAt(double factor, Pixel around) const;
    /// Moved so that the image pixel shown at the screen point `at` is shown at least margin
    /// screen pixels inside a view of width × height (the margin at most a quarter of each
    /// side); unchanged where it already is. The screen point it goes to: nearest to `at`.
    Viewport keeping(Pixel at, double margin, double width, double height) const;
    /// Moved with the pointer: the image follows a drag of (dx, dy) screen pixels.
    Viewport pannedBy(double dx, double dy) const;
    /// After the view grew by (dw, dh) screen pixels (negative: shrank): what was in its middle
    /// stays there.
    Viewport resizedBy(double dw, double dh) const;
};

/// What the view shows whole: the image when its size is known; else the points with a tenth
/// of their spread and 10 pixels around them; else 1000 × 1000 pixels from 0, 0.
Area contentArea(std::optional<Pixel> imageSize, const std::vector<Pixel>& points);

/// The point nearest to `at` and closer than radius (same units), or none; the first of equals.
std::optional<std::size_t> nearestWithin(const std::vector<Pixel>& points, Pixel at, double radius);

} // namespace georef
