/*
 * Converts between image and screen pixels by an origin and a scale, and derives new views from
 * old ones. Each operation returns a changed copy and leaves the view it is called on as it was.
 * keeping and resizedBy go through pannedBy, while fitting and zoomedAt clamp the scale first and
 * work out the origin from the clamped value.
 */
#include "viewport.h"

#include <algorithm>
#include <cmath>

namespace georef {

Pixel Viewport::toScreen(Pixel image) const {
    return {(image.x - originX) * scale, (image.y - originY) * scale};
}

Pixel Viewport::toImage(Pixel screen) const {
    return {originX + screen.x / scale, originY + screen.y / scale};
}

Area Viewport::visible(double width, double height) const {
    return {originX, originY, originX + width / scale, originY + height / scale};
}

Viewport Viewport::fitting(const Area& c, double width, double height) const {
    const double w = c.right - c.left, h = c.bottom - c.top;
    // Written as a negation so that NaN sizes fail it too, before anything is divided by w or h.
    if (!(width > 0 && height > 0 && w > 0 && h > 0))
        return *this;
    Viewport v;
    v.scale = std::clamp(0.94 * std::min(width / w, height / h), kMinScale, kMaxScale);
    v.originX = (c.left + c.right) / 2 - width / 2 / v.scale;
    v.originY = (c.top + c.bottom) / 2 - height / 2 / v.scale;
    return v;
}

Viewport Viewport::zoomedAt(double factor, Pixel around) const {
    // Taken at the old scale. With origin 0, scale 1 and factor 2 around x = 100, the anchor is
    // 100 and the new origin 100 - 100 / 2 = 50, and (100 - 50) × 2 is 100 again.
    const Pixel anchor = toImage(around);
    Viewport v;
    v.scale = std::clamp(scale * factor, kMinScale, kMaxScale);
    v.originX = anchor.x - around.x / v.scale;
    v.originY = anchor.y - around.y / v.scale;
    return v;
}

Viewport Viewport::keeping(Pixel at, double margin, double width, double height) const {
    auto inside = [margin](double v, double side) {
        // In a view 400 wide a margin of 150 is cut to 100, so a point at x = 30 goes to 100 and
        // the image is panned by 70.
        const double m = std::min(margin, side / 4);
        return std::clamp(v, m, std::max(m, side - m));
    };
    return pannedBy(inside(at.x, width) - at.x, inside(at.y, height) - at.y);
}

Viewport Viewport::pannedBy(double dx, double dy) const {
    Viewport v = *this;
    v.originX -= dx / scale;
    v.originY -= dy / scale;
    return v;
}

Viewport Viewport::resizedBy(double dw, double dh) const { return pannedBy(dw / 2, dh / 2); }

Area contentArea(std::optional<Pixel> imageSize, const std::vector<Pixel>& points) {
    if (imageSize)
        return {0, 0, imageSize->x, imageSize->y};
    if (points.empty())
        return {0, 0, 1000, 1000};
    // each point as the pixel it covers
    Area r{points[0].x, points[0].y, points[0].x + 1, points[0].y + 1};
    for (const Pixel& p : points) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x + 1);
        r.bottom = std::max(r.bottom, p.y + 1);
    }
    const double mx = (r.right - r.left) * 0.1 + 10, my = (r.bottom - r.top) * 0.1 + 10;
    return {r.left - mx, r.top - my, r.right + mx, r.bottom + my};
}

std::optional<std::size_t> nearestWithin(const std::vector<Pixel>& points, Pixel at,
                                         double radius) {
    std::optional<std::size_t> best;
    // Starting from the radius lets one strict comparison both enforce the limit and keep the
    // first of equals.
    double bestDistance = radius;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double d = std::hypot(points[i].x - at.x, points[i].y - at.y);
        if (d < bestDistance)
            bestDistance = d, best = i;
    }
    return best;
}

} // namespace georef
