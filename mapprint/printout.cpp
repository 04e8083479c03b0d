/*
 * Turns calibrated map scans into pages painted at a stated scale, on a paged device or into a
 * PDF. Preparation opens the models and rasters, refuses mixed projections, and derives the ground
 * box, the unit scale, the page layout and true north; the drawing code then reads that state
 * without changing it. The sheet loop paints an assembly index first when there are several pages,
 * then the pages, and both share one raster routine that works in bands, with lines and text laid
 * over its result. Progress runs from 0 to 1 through a callback; a false answer from it surfaces
 * as an exception, as do failures of images and files.
 */
#include "printout.h"
#include "export.h"

#include "codepage.h"
#include "fields.h"
#include "fileio.h"
#include "image.h"
#include "layout.h"
#include "model.h"
#include "numbers.h"
#include "overlay.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <optional>

namespace mapprint {

namespace fs = std::filesystem;

// Being a PrintError, a cancellation is also caught by a handler for PrintError, so a caller that
// treats it apart must catch this type first.
PrintCancelled::PrintCancelled() : PrintError("Печать отменена") {}

namespace {

// printPages uses this too, whatever the device. It bounds just the map image: lines and text are
// drawn in the device's own units. At 300 dpi a frame 190 mm wide takes 2244 pixels.
constexpr double kPdfDpi = 300;   // the map's raster in a PDF
// drawIndex uses this in place of the dpi handed to drawSheet.
constexpr double kIndexDpi = 150; // and on the assembly index
constexpr double kMmPerInch = 25.4;
const QColor kGridColour(0, 70, 160);

// The path is taken by value because make_preferred changes it in place.
std::string named(fs::path p) { return calibration::utf8Path(p.make_preferred()); }
QString q(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }
QString t(const char* utf8) { return QString::fromUtf8(utf8); }
// "Cannot create file "<path>". <reason>", as the file layer says it
calibration::FileError createError(const fs::path& out, const QString& reason) {
    // The reason is passed twice, once inside the full message and once by itself.
    const std::string why = reason.toUtf8().toStdString();
    return calibration::FileError("Cannot create file \"" + named(out) + "\". " + why, why);
}

// One scan of the print, with the affine fit of its calibration (scan pixel → ground).
struct Sheet {
    fs::path file, image;
    std::unique_ptr<georef::Model> model;
    std::unique_ptr<georef::Raster> raster;
    // frame and ring hold the same corners in the same order. drawMap clips with frame, while the
    // layout and the grid's clip use ring.
    std::vector<georef::Pixel> frame;    // the outline kept, scan pixels
    std::vector<georef::Projected> ring; // and on the ground
    // Built in prepare from three probes of the model, so that drawMap can warp whole images with
    // one matrix instead of asking the model for each pixel.
    QTransform toGround;                 // scan pixel → ground (east, north)
};

// Ground → paper mm on one sheet of paper: x = ox + east * ax, y = oy + north * ay.
struct GroundToPaper {
    // ay is negative, since north grows upward and paper y grows downward. The fields are filled
    // by position, so their order (offset then factor, x then y) matters to the two places that
    // build this.
    double ox, ax, oy, ay;
    QTransform transform() const { return QTransform(ax, 0, 0, ay, ox, oy); }
};

} // namespace

// prepare fills this once; the drawing methods are const, so any sheet can be drawn in any order
// and more than once.
struct PrintJob::Impl {
    PrintOptions options;
    std::vector<Sheet> sheets;
    Layout layout;
    bool graticule = false;
    double north = 0; // true north from the page's up, degrees clockwise
    std::vector<fs::path> inputs;
    std::vector<std::string> notes;
    // box, perMetre and rings are kept after the layout is made so that layoutFor can lay out the
    // same ground under other options without opening the scans again.
    GroundBox box;
    PaperScale perMetre;
    // Left empty for a single map, which makes layoutPages keep every page of its grid.
    std::vector<std::vector<georef::Projected>> rings; // an atlas's outlines; none for one map

    void drawMap(QPainter& painter, const Rect& target, const GroundToPaper& g, double dpi,
                 const std::function<bool(double)>& share) const;
    void drawPage(QPainter& painter, const Page& page, const std::function<bool(double)>& share,
                  double dpi) const;
    void drawIndex(QPainter& painter, const std::function<bool(double)>& share) const;
    // taken holds the boxes already occupied by text, in device units; drawGrid both tests against
    // it and adds to it.
    void drawGrid(QPainter& painter, const Page& page, double dpmm,
                  std::vector<QRectF>& taken) const;
};

namespace {

// Text centred on a point of the page (device units), on a white ground so that it reads over
// the map's lines; its box in device units.
QRectF label(QPainter& painter, QPointF at, const QString& text, double rotate = 0,
             bool ground = true) {
    // The box is centred on the origin, which is then moved to the wanted point, so rotation turns
    // the text about its own middle. It is wider than the text by 0.15 of the line height at each
    // end.
    const QFontMetricsF fm(painter.font());
    const QRectF box(-fm.horizontalAdvance(text) / 2 - fm.height() * 0.15, -fm.height() / 2,
                     fm.horizontalAdvance(text) + fm.height() * 0.3, fm.height());
    painter.save();
    painter.translate(at);
    painter.rotate(rotate);
    if (ground)
        painter.fillRect(box, Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
    // The returned box swaps width and height for any turn other than 0, which fits quarter turns;
    // callers pass 0, 90 or -90.
    return rotate == 0 ? box.translated(at)
                       : QRectF(at.x() - box.height() / 2, at.y() - box.width() / 2, box.height(),
                                box.width());
}

// Sizes are in points, so the text keeps its size on paper whatever the device's resolution.
QFont fontOf(double points, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

} // namespace

// Paints the scans into target, a rectangle in paper mm, one band at a time: each band is an image
// of its own at dpi, filled from the parts of the scans that reach it and then placed on the
// painter. The painter must carry no transform of its own, because positions are worked out from
// the paper's corner in device units.
void PrintJob::Impl::drawMap(QPainter& painter, const Rect& target, const GroundToPaper& g,
                             double dpi, const std::function<bool(double)>& share) const {
    const double dpmm = dpi / kMmPerInch;
    const int width = std::max(1, static_cast<int>(std::lround(target.width() * dpmm)));
    const int height = std::max(1, static_cast<int>(std::lround(target.height() * dpmm)));
    // bands of about 16 MB, so that a page of A0 is never held whole
    const int band = std::clamp(4'000'000 / width, 16, height);
    // A target of 190 × 270 mm at 300 dpi is 2244 × 3189 pixels. 4,000,000 / 2244 gives 1782 rows,
    // so it is painted in two bands, of 1782 and 1407 rows.
    for (int top = 0; top < height; top += band) {
        // Asked before each band with the part already done, so a cancel takes effect within one
        // band. An empty function means the drawing can't be cancelled from here.
        if (share && !share(double(top) / height))
            throw PrintCancelled();
        const int rows = std::min(band, height - top);
        QImage out(width, rows, QImage::Format_RGB32);
        // Ground that no scan covers stays white, like the paper.
        out.fill(Qt::white);
        // ground → this band's pixels
        const QTransform toBand =
            g.transform() * QTransform::fromTranslate(-target.left, -target.top) *
            QTransform::fromScale(dpmm, dpmm) * QTransform::fromTranslate(0, -top);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const Sheet& s : sheets) {
            // QTransform products apply from left to right: scan pixel to ground first, then
            // ground to band pixel.
            const QTransform scanToBand = s.toGround * toBand;
            bool invertible = false;
            const QTransform bandToScan = scanToBand.inverted(&invertible);
            // A fit that squeezes the scan to a line or a point has no inverse, and the scan is
            // left out of the band.
            if (!invertible)
                continue;
            // For a turned scan this is the bounding box of a slanted area, so more is read than
            // shows; the painter cuts off the rest.
            const QRectF need = bandToScan.mapRect(QRectF(0, 0, width, rows));
            // One extra pixel on each side gives the smoothing filter its neighbours at the band's
            // edge. The window is then held within the scan.
            const double x0 = std::max(0.0, std::floor(need.left()) - 1);
            const double y0 = std::max(0.0, std::floor(need.top()) - 1);
            const double x1 = std::min<double>(s.raster->width(), std::ceil(need.right()) + 1);
            const double y1 = std::min<double>(s.raster->height(), std::ceil(need.bottom()) + 1);
            // The window comes out empty when the scan lies wholly outside this band, which is
            // common in an atlas.
            if (x1 <= x0 || y1 <= y0)
                continue;
            // the scan read no finer than the band's pixels need
            const double bandPerScan = std::sqrt(std::abs(scanToBand.determinant()));
            // The determinant is a ratio of areas, so its root is a ratio of lengths. With two
            // scan pixels to one band pixel it is 0.5, f is 0.75, and a window of 1000 pixels is
            // read as 750: half as many again as needed, which leaves the filter detail to work
            // with. An enlarged scan stops at f = 1, its own resolution.
            const double f = std::min(1.0, bandPerScan * 1.5);
            const int ow = std::max(1, static_cast<int>(std::ceil((x1 - x0) * f)));
            const int oh = std::max(1, static_cast<int>(std::ceil((y1 - y0) * f)));
            std::vector<std::uint32_t> pixels;
            try {
                pixels = s.raster->read(x0, y0, x1 - x0, y1 - y0, ow, oh);
            } catch (const georef::ImageError& e) {
                throw PrintError(named(s.image) + ": " + e.what());
            }
            // The QImage borrows the memory of pixels without copying it, so pixels must outlive
            // scan and stay unchanged until drawImage is done.
            const QImage scan(reinterpret_cast<const uchar*>(pixels.data()), ow, oh, ow * 4,
                              QImage::Format_ARGB32);
            QPolygonF outline;
            for (const georef::Pixel& c : s.frame)
                outline << scanToBand.map(QPointF(c.x, c.y));
            p.save();
            // An atlas sheet is cut to its frame so that its margins don't cover a neighbour;
            // where frames overlap, the later sheet wins. A single map is printed whole. The clip
            // is in band pixels and so has to be set before the transform below.
            if (sheets.size() > 1) {
                QPainterPath clip;
                clip.addPolygon(outline);
                p.setClipPath(clip);
            }
            // Read pixel to scan pixel, then to band pixel. The factor comes from the rounded
            // size, not from 1 / f: 1001 pixels at f = 0.75 are read as 751, and 1001 / 751 fits
            // exactly where 1 / 0.75 would overshoot by a third of a pixel.
            p.setTransform(QTransform::fromScale((x1 - x0) / ow, (y1 - y0) / oh) *
                           QTransform::fromTranslate(x0, y0) * scanToBand);
            p.drawImage(QPointF(0, 0), scan);
            p.restore();
        }
        // Painting on out has to end before out serves as the source of another drawing.
        p.end();
        // The size is taken from the pixel counts, not from target, so that pixels are equally
        // large in all bands and one band begins where the last ended.
        painter.drawImage(
            QRectF(target.left * painter.device()->logicalDpiX() / kMmPerInch,
                   (target.top + top / dpmm) * painter.device()->logicalDpiY() / kMmPerInch,
                   width / dpmm * painter.device()->logicalDpiX() / kMmPerInch,
                   rows / dpmm * painter.device()->logicalDpiY() / kMmPerInch),
            out);
    }
}

// Works in three steps: collect the lines in paper mm with their labels, draw them clipped to the
// map, then place the labels in the margin. The caller must already have put its own headings in
// taken, because a grid label gives way to whatever is there.
void PrintJob::Impl::drawGrid(QPainter& painter, const Page& page, double dpmm,
                              std::vector<QRectF>& taken) const {
    const Rect& f = layout.frame;
    auto dev = [dpmm](double x, double y) { return QPointF(x * dpmm, y * dpmm); };
    // lines in paper mm, cut to the frame, each labelled where it leaves the frame
    std::vector<std::pair<std::vector<georef::Pixel>, QString>> lines;
    if (!graticule) {
        const double step = gridSpacing(options.scale);
        const georef::Projected nw = layout.ground(page, f.left, f.top);
        const georef::Projected se = layout.ground(page, f.right, f.bottom);
        // Page sides run along the projection's axes, so two end points are enough for a grid
        // line.
        for (const double e : gridValues(nw.east, se.east, step))
            lines.push_back({{{layout.xMm(page, e), f.top}, {layout.xMm(page, e), f.bottom}},
                             q(kilometreLabel(e))});
        // The bounds are swapped against the eastings because north falls from the top of the page
        // to its bottom, and gridValues runs from the lower value to the higher.
        for (const double n : gridValues(se.north, nw.north, step))
            lines.push_back({{{f.left, layout.yMm(page, n)}, {f.right, layout.yMm(page, n)}},
                             q(kilometreLabel(n))});
    } else {
        // Any sheet's model would serve, since prepare demands one projection for all. The route
        // goes through this sheet's pixel plane: page corners to pixels, graticule courses in
        // pixels, then back through the ground to paper. The page may well lie outside that scan.
        const georef::Model& m = *sheets.front().model;
        std::vector<georef::Pixel> corners;
        QPolygonF area;
        for (const auto& [x, y] : {std::pair{f.left, f.top},
                                   {f.right, f.top},
                                   {f.right, f.bottom},
                                   {f.left, f.bottom}}) {
            const georef::Pixel px = m.fromProjected(layout.ground(page, x, y));
            area << QPointF(px.x, px.y);
        }
        // The page can lie aslant in the scan's pixels, so its bounding box is used; surplus lines
        // are cut off by the clip.
        const QRectF box = area.boundingRect();
        const auto extent =
            georef::extentOf(m, {box.left(), box.top(), box.right(), box.bottom()}, 8);
        if (!extent)
            return;
        const double step = georef::graticuleStepFor(*extent, f.width(), f.height(), 35);
        for (const georef::GraticuleLine& line : georef::graticuleLines(m, *extent, step)) {
            std::vector<georef::Pixel> mm;
            for (const georef::Pixel& px : line.course) {
                const georef::Projected g = m.toProjected(px);
                // A point with a non-finite x is passed on as it is, which keeps its place in the
                // course; the drawing and the label test below both check for it.
                mm.push_back(std::isfinite(px.x) ? georef::Pixel{layout.xMm(page, g.east),
                                                                 layout.yMm(page, g.north)}
                                                 : px);
            }
            lines.push_back({mm, q(georef::graticuleLabel(line.degrees, step, !line.meridian))});
        }
    }
    // the lines over the map alone, not over the white paper beside it
    QPainterPath map;
    for (const Sheet& s : sheets) {
        QPolygonF ring;
        for (const georef::Projected& g : s.ring)
            ring << dev(layout.xMm(page, g.east), layout.yMm(page, g.north));
        map.addPolygon(ring);
        map.closeSubpath();
    }
    QPainterPath frame;
    frame.addRect(QRectF(dev(f.left, f.top), dev(f.right, f.bottom)));
    painter.save();
    painter.setClipPath(map.intersected(frame));
    painter.setPen(QPen(kGridColour, 0.15 * dpmm));
    for (const auto& [mm, text] : lines) {
        QPolygonF poly;
        for (const georef::Pixel& p : mm)
            if (std::isfinite(p.x))
                poly << dev(p.x, p.y);
        painter.drawPolyline(poly);
    }
    // The clip must be gone before the labels are drawn, because they stand outside the frame.
    painter.restore();
    painter.save();
    painter.setFont(fontOf(6.5));
    painter.setPen(kGridColour);
    // 4 mm out from the frame, the same distance drawPage uses for its headings, which is why the
    // two can collide.
    const double off = kMarginMm / 2.5;
    const QPainterPath shown = map.intersected(frame);
    // a line gets its labels where some of it is drawn
    auto drawn = [&](const std::vector<georef::Pixel>& mm) {
        // Each segment is tested at 65 points. A grid line across 192 mm is thus sampled every 3
        // mm. The condition i + 1 < size also copes with an empty course, where size - 1 would
        // wrap round.
        for (std::size_t i = 0; i + 1 < mm.size(); ++i)
            for (int k = 0; k <= 64; ++k) {
                const double t = k / 64.0;
                const QPointF p = dev(mm[i].x + (mm[i + 1].x - mm[i].x) * t,
                                      mm[i].y + (mm[i + 1].y - mm[i].y) * t);
                // One test covers both coordinates: an infinity or NaN in either makes the sum
                // non-finite.
                if (std::isfinite(p.x() + p.y()) && shown.contains(p))
                    return true;
            }
        return false;
    };
    for (const auto& [mm, text] : lines) {
        if (!drawn(mm))
            continue;
        for (const EdgeCrossing& c : edgeCrossings(mm, f)) {
            const QPointF at = c.side == Side::Top      ? dev(c.at, f.top - off)
                               : c.side == Side::Bottom ? dev(c.at, f.bottom + off)
                               : c.side == Side::Left   ? dev(f.left - off, c.at)
                                                        : dev(f.right + off, c.at);
            // Text on the left side reads upward and on the right side downward, so that long
            // labels run along the narrow margin.
            const double turn = c.side == Side::Left ? -90 : c.side == Side::Right ? 90 : 0;
            const QFontMetricsF fm(painter.font());
            const double w = fm.horizontalAdvance(text) + fm.height() * 0.3, h = fm.height();
            // Repeats the box that label will return, so that a collision is known before anything
            // is painted. The padding here and in label must stay equal.
            const QRectF box = turn == 0 ? QRectF(at.x() - w / 2, at.y() - h / 2, w, h)
                                         : QRectF(at.x() - h / 2, at.y() - w / 2, h, w);
            // First come, first served: a label that would touch an occupied box is dropped, not
            // moved. Vertical kilometre lines come before horizontal ones and so win near a
            // corner.
            if (std::any_of(taken.begin(), taken.end(),
                            [&](const QRectF& t) { return t.intersects(box); }))
                continue;
            taken.push_back(label(painter, at, text, turn, false));
        }
    }
    painter.restore();
}

// Order matters here: the map image is opaque and goes down first, the border covers its edge, and
// the headings claim their places before the grid's labels. dpi concerns the map image alone; dpmm
// is the device's.
void PrintJob::Impl::drawPage(QPainter& painter, const Page& page,
                              const std::function<bool(double)>& share, double dpi) const {
    const Rect& f = layout.frame;
    const double dpmm = painter.device()->logicalDpiX() / kMmPerInch;
    auto dev = [dpmm](double x, double y) { return QPointF(x * dpmm, y * dpmm); };
    // Offsets are chosen so that the page's west falls on the frame's left side. With 25 m to the
    // mm, left 10 and west 500,000, ox is 10 - 20,000 = -19,990, and east 500,250 lands at 20 mm,
    // 10 mm into the frame.
    const GroundToPaper g{f.left - page.west / layout.scale.eastPerMm, 1 / layout.scale.eastPerMm,
                          f.top + page.north / layout.scale.northPerMm,
                          -1 / layout.scale.northPerMm};
    drawMap(painter, f, g, dpi, share);

    painter.setPen(QPen(Qt::black, 0.3 * dpmm));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(dev(f.left, f.top), dev(f.right, f.bottom)));

    // the neighbours' numbers at the middle of each side, the page's own at the top right
    std::vector<QRectF> taken;
    painter.setPen(Qt::black);
    painter.setFont(fontOf(9, true));
    const double off = kMarginMm / 2.5;
    const double midX = (f.left + f.right) / 2, midY = (f.top + f.bottom) / 2;
    const int pages = static_cast<int>(layout.pages.size());
    if (pages > 1) {
        if (page.above)
            taken.push_back(
                label(painter, dev(midX, f.top - off), t("▲ ") + QString::number(page.above)));
        if (page.below)
            taken.push_back(
                label(painter, dev(midX, f.bottom + off), t("▼ ") + QString::number(page.below)));
        // beside the frame the arrow stands over the number, within a printer's reach
        auto beside = [&](double x, const QString& arrow, int n) {
            // Arrow and number are 4.4 mm apart and enter taken as one box, so no grid label can
            // slip in between them.
            const QRectF a = label(painter, dev(x, midY - 2.2), arrow);
            const QRectF b = label(painter, dev(x, midY + 2.2), QString::number(n));
            taken.push_back(a.united(b));
        };
        if (page.left)
            beside(f.left - off, t("◀"), page.left);
        if (page.right)
            beside(f.right + off, t("▶"), page.right);
    }
    const QString number =
        pages > 1 ? t("Страница %1 из %2").arg(page.number).arg(pages) : QString();
    // A lone page has no number and keeps this corner free for grid labels.
    if (!number.isEmpty()) {
        const QFontMetricsF fm(painter.font());
        const QRectF box(dev(f.right, f.top - off).x() - fm.horizontalAdvance(number) -
                             fm.height() * 0.5,
                         dev(f.right, f.top - off).y() - fm.height() / 2,
                         fm.horizontalAdvance(number) + fm.height() * 0.5, fm.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, number);
        taken.push_back(box);
    }
    painter.setFont(fontOf(8));
    {
        const QString name =
            QString::fromUtf8(calibration::utf8Path(sheets.front().file.stem()).c_str());
        const QFontMetricsF fm(painter.font());
        // The name stops 10 mm short of the middle of the page, where the number of the page above
        // stands: at most 85 mm in a frame 190 mm wide. A longer name loses its middle, so its
        // beginning and end stay readable.
        const QRectF box(
            dev(f.left, f.top - off).x(), dev(f.left, f.top - off).y() - fm.height() / 2,
            std::min(fm.horizontalAdvance(name) + 2, (midX - f.left - 10) * dpmm), fm.height());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         fm.elidedText(name, Qt::ElideMiddle, box.width()));
        taken.push_back(box);
    }
    if (options.grid)
        drawGrid(painter, page, dpmm, taken);

    // the scale: a bar of four round segments, the scale in words, and north
    const double barTop = f.bottom + kBottomMarginMm - 7;
    // The bar gets a third of the frame but no more than 100 mm, which leaves room for the text
    // beside it: 63.3 mm at most in a frame 190 mm wide.
    const ScaleBar bar = scaleBar(options.scale, std::min(100.0, f.width() / 3));
    painter.setPen(QPen(Qt::black, 0.2 * dpmm));
    for (int k = 0; k < bar.segments; ++k) {
        const QRectF seg(dev(f.left + k * bar.segmentMm, barTop),
                         dev(f.left + (k + 1) * bar.segmentMm, barTop + 1.5));
        painter.fillRect(seg, k % 2 ? Qt::white : Qt::black);
        // Relies on the brush having been switched off when the border was drawn; a brush left on
        // would fill the white segments.
        painter.drawRect(seg);
    }
    painter.setFont(fontOf(6.5));
    const std::vector<std::string> marks = scaleBarLabels(bar);
    // There is one division more than there are segments, so marks must hold segments + 1 entries.
    for (int k = 0; k <= bar.segments; ++k)
        label(painter, dev(f.left + k * bar.segmentMm, barTop - 2),
              q(marks[static_cast<std::size_t>(k)]), 0, false);
    painter.setFont(fontOf(8));
    // The last label is centred on the bar's end and carries the unit, so the text starts 12 mm
    // further on. On the right it stops 14 mm before the frame's side to leave room for the north
    // mark.
    const double textLeft = f.left + bar.segments * bar.segmentMm + 12;
    painter.drawText(QRectF(dev(textLeft, barTop - 3), dev(f.right - 14, barTop + 3)),
                     Qt::AlignLeft | Qt::AlignVCenter, q(scaleText(options.scale)));

    // north: an arrow to true north beside the frame's bottom right corner
    painter.save();
    painter.translate(dev(f.right - 5, barTop));
    // Qt turns clockwise for positive angles, the same sense as north, so the angle goes in
    // unchanged. The letter beside the arrow stays upright.
    painter.rotate(north);
    QPolygonF arrow;
    arrow << dev(0, -4) << dev(1.5, 2) << dev(0, 0.8) << dev(-1.5, 2);
    painter.setBrush(Qt::black);
    painter.drawPolygon(arrow);
    painter.restore();
    painter.setFont(fontOf(8, true));
    label(painter, dev(f.right - 10, barTop - 1), t("С"), 0, false);
}

void PrintJob::Impl::drawIndex(QPainter& painter, const std::function<bool(double)>& share) const {
    const IndexPage ix = indexPage(layout);
    const Rect& f = layout.frame;
    const double dpmm = painter.device()->logicalDpiX() / kMmPerInch;
    auto dev = [dpmm](double x, double y) { return QPointF(x * dpmm, y * dpmm); };
    const Rect shown{ix.xMm(ix.covered.west), ix.yMm(ix.covered.north), ix.xMm(ix.covered.east),
                     ix.yMm(ix.covered.south)};
    // Solved so that covered's west falls on originX and its north on originY.
    const GroundToPaper g{ix.originX - ix.covered.west * ix.mmPerGroundX, ix.mmPerGroundX,
                          ix.originY + ix.covered.north * ix.mmPerGroundY, -ix.mmPerGroundY};
    drawMap(painter, shown, g, kIndexDpi, share);
    painter.setPen(QPen(QColor(200, 0, 0), 0.4 * dpmm));
    painter.setBrush(Qt::NoBrush);
    // Needs at least one page; drawSheet comes here when hasIndex is true, which means two or
    // more.
    const double side = std::min(ix.pages[0].width(), ix.pages[0].height());
    // A quarter of the shorter side, turned from mm into points: a side of 40 mm gives 10 mm, or
    // about 28 points. The limits keep small rectangles legible and large ones from filling up.
    painter.setFont(fontOf(std::clamp(side / 4 * 72 / kMmPerInch, 8.0, 36.0), true));
    for (std::size_t i = 0; i < ix.pages.size(); ++i) {
        const Rect& r = ix.pages[i];
        painter.drawRect(QRectF(dev(r.left, r.top), dev(r.right, r.bottom)));
    }
    painter.setPen(QColor(200, 0, 0));
    // A second pass, because neighbouring rectangles overlap by the shared strip: with all
    // outlines already down, none is drawn across a number.
    for (std::size_t i = 0; i < ix.pages.size(); ++i) {
        const Rect& r = ix.pages[i];
        label(painter, dev((r.left + r.right) / 2, (r.top + r.bottom) / 2),
              QString::number(layout.pages[i].number), 0, false);
    }
    painter.setPen(Qt::black);
    painter.setFont(fontOf(10, true));
    painter.drawText(
        QRectF(dev(f.left, 0), dev(f.right, f.top)), Qt::AlignLeft | Qt::AlignVCenter,
        t("Склейка листов: %1")
            .arg(QString::fromUtf8(calibration::utf8Path(sheets.front().file.stem()).c_str())));
    painter.setFont(fontOf(8));
    painter.drawText(
        QRectF(dev(f.left, f.bottom), dev(f.right, f.bottom + kBottomMarginMm)),
        Qt::AlignLeft | Qt::AlignVCenter,
        q(scaleText(options.scale)) + t("; ") +
            q(pagesText(static_cast<int>(layout.pages.size()), options.paper, options.landscape)) +
            t(", перекрытие %1 мм").arg(options.overlapMm));
}

PrintJob::PrintJob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, as unique_ptr needs. A
// moved-from job holds no Impl and may just be destroyed or assigned to.
PrintJob::PrintJob(PrintJob&&) noexcept = default;
PrintJob& PrintJob::operator=(PrintJob&&) noexcept = default;
PrintJob::~PrintJob() = default;

const Layout& PrintJob::layout() const { return impl_->layout; }
// Computes a layout without touching the job's own. perMetre doesn't depend on the scale, so a new
// scale is a mere product: at 1 unit per metre, 1:25,000 gives 25 units to the mm.
Layout PrintJob::layoutFor(const PrintOptions& options) const {
    return layoutPages(impl_->box, paperScale(impl_->perMetre, options.scale), options,
                       impl_->rings);
}
const PrintOptions& PrintJob::options() const { return impl_->options; }
const std::vector<std::string>& PrintJob::notes() const { return impl_->notes; }
const std::vector<fs::path>& PrintJob::inputs() const { return impl_->inputs; }
bool PrintJob::hasIndex() const { return impl_->layout.pages.size() > 1; }
// hasIndex counts as 0 or 1: one page makes one sheet, four pages make five.
int PrintJob::sheets() const { return static_cast<int>(impl_->layout.pages.size()) + hasIndex(); }

// Gathers all that drawing needs and throws at the first thing that prevents it, so a returned job
// has its scans open and its layout done. Images are opened here but their pixels are read later,
// so a damaged image can still fail while drawing.
PrintJob PrintJob::prepare(const std::vector<PrintSource>& sources, const PrintOptions& options) {
    if (sources.empty())
        throw PrintError("Нечего печатать: не дано ни одной привязки");
    if (const std::string why = optionsProblem(options); !why.empty())
        throw PrintError("Печать невозможна: " + why);
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    const bool atlas = sources.size() > 1;
    std::string wkt;
    std::vector<std::vector<georef::Projected>> rings;
    for (const PrintSource& src : sources) {
        Sheet s;
        s.file = src.file;
        try {
            s.model = std::make_unique<georef::Model>(georef::Model::fromDocument(src.doc));
        } catch (const georef::ModelError& e) {
            throw PrintError(named(src.file) + ": " + e.what());
        }
        // The first sheet sets the projection, and later ones must match its text exactly. All
        // sheets share one ground-to-paper transform, which would put a sheet from another plane
        // in the wrong place.
        if (wkt.empty())
            wkt = s.model->projectionWkt();
        else if (s.model->projectionWkt() != wkt)
            throw PrintError(named(src.file) +
                             ": лист в другой проекции или на другом датуме, "
                             "чем " +
                             named(sources.front().file) +
                             ": листы атласа печатаются в одной проекции");
        const georef::ImageSearch search =
            georef::findImage(src.file, src.doc.line(calibration::layout::kImageLine));
        if (search.found.empty()) {
            std::string tried;
            for (const fs::path& p : search.tried)
                tried += (tried.empty() ? "" : ", ") + named(p);
            throw PrintError(named(src.file) + ": снимок не найден" +
                             (tried.empty() ? std::string(": в привязке не указан файл снимка")
                                            : " (искали: " + tried + ")"));
        }
        s.image = search.found;
        try {
            s.raster = std::make_unique<georef::Raster>(georef::Raster::open(search.found));
        } catch (const georef::ImageError& e) {
            throw PrintError(named(search.found) + ": снимок не открывается: " + e.what());
        }
        const double w = s.raster->width(), h = s.raster->height();
        const auto frame = atlas ? georef::cornerFrame(src.doc) : std::nullopt;
        // A missing frame is a note and not an error: the sheet is still printed, margins
        // included.
        if (atlas && !frame)
            impl->notes.push_back(named(src.file.filename()) +
                                  ": в привязке нет углов рамки (MMPXY), карта взята целиком");
        s.frame = frame ? *frame : std::vector<georef::Pixel>{{0, 0}, {w, 0}, {w, h}, {0, h}};
        // The images of the origin and of one step along each pixel axis define the matrix. If
        // they are (500000, 6170000), (500002, 6170000) and (500000, 6169998), pixel (100, 50)
        // goes to (500200, 6169900).
        const georef::Projected o = s.model->toProjected({0, 0});
        const georef::Projected ex = s.model->toProjected({1, 0});
        const georef::Projected ey = s.model->toProjected({0, 1});
        s.toGround = QTransform(ex.east - o.east, ex.north - o.north, ey.east - o.east,
                                ey.north - o.north, o.east, o.north);
        for (const georef::Pixel& c : s.frame)
            s.ring.push_back(s.model->toProjected(c));
        rings.push_back(s.ring);
        // Both the calibration and its image are listed, so that writePdf can refuse to overwrite
        // either.
        impl->inputs.push_back(src.file);
        impl->inputs.push_back(s.image);
        impl->sheets.push_back(std::move(s));
    }
    // Started from a real corner and not from zeros, which would stretch the box to the plane's
    // origin.
    GroundBox box{rings[0][0].east, rings[0][0].north, rings[0][0].east, rings[0][0].north};
    for (const auto& ring : rings)
        for (const auto& p : ring) {
            box.west = std::min(box.west, p.east), box.east = std::max(box.east, p.east);
            box.south = std::min(box.south, p.north), box.north = std::max(box.north, p.north);
        }
    // An infinity in any bound makes the sum non-finite, so one test covers all four.
    if (!std::isfinite(box.west + box.east + box.south + box.north))
        throw PrintError(named(sources.front().file) + ": привязка не даёт карте места на земле");
    // Scale and north are measured at this one place and used for all pages.
    const georef::Projected middle{(box.west + box.east) / 2, (box.south + box.north) / 2};
    const georef::Model& first = *impl->sheets.front().model;
    try {
        impl->box = box;
        impl->perMetre = unitsPerGroundMetre(first, middle);
        // Must come before layoutPages, which gets impl->rings: filled for an atlas so that blank
        // pages drop out, empty for one map.
        if (atlas)
            impl->rings = rings;
        impl->layout =
            layoutPages(box, paperScale(impl->perMetre, options.scale), options, impl->rings);
        impl->north = trueNorthDegrees(first, middle);
    } catch (const georef::ModelError& e) {
        throw PrintError(named(sources.front().file) + ": " + e.what());
    }
    impl->graticule = wantsGraticule(first);
    return PrintJob(std::move(impl));
}

// k runs from 0 to sheets() - 1. With an index, 0 is the index and 1 is pages[0]; without one, 0
// is pages[0].
void PrintJob::drawSheet(QPainter& painter, int k, double dpi, const Progress& progress) const {
    if (hasIndex() && k == 0)
        impl_->drawIndex(painter, progress);
    else
        impl_->drawPage(painter, impl_->layout.pages[static_cast<std::size_t>(k - hasIndex())],
                        progress, dpi);
}

void setPaper(QPagedPaintDevice& device, const PrintOptions& options) {
    // Indexed by the value of Paper, so the order here must follow the enum.
    static const QPageSize::PageSizeId ids[] = {QPageSize::A4, QPageSize::A3, QPageSize::A2,
                                                QPageSize::A1, QPageSize::A0};
    // Margins are zero because the layout already holds the white border; a device margin would
    // shift everything that is measured from the paper's corner.
    device.setPageLayout(
        QPageLayout(QPageSize(ids[static_cast<int>(options.paper)]),
                    options.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                    QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
}

namespace {
void drawAll(const PrintJob& job, QPagedPaintDevice& device, QPainter& painter, double dpi,
             const Progress& progress) {
    const int n = job.sheets();
    for (int k = 0; k < n; ++k) {
        // The first page exists once the painter has begun, so a new one is asked for from the
        // second sheet on.
        if (k > 0 && !device.newPage())
            throw PrintError("Не удалось начать новую страницу");
        // Turns a sheet's share into that of the whole job: halfway through the third of five
        // sheets it is (2 + 0.5) / 5 = 0.5.
        job.drawSheet(painter, k, dpi,
                      [&](double done) { return !progress || progress((k + done) / n); });
    }
    // The final report can still cancel, and in writePdf that means the result isn't committed.
    if (progress && !progress(1))
        throw PrintCancelled();
}
} // namespace

// Neither begins nor ends the painter and leaves the paper as it is; both are up to the caller.
void printPages(const PrintJob& job, QPainter& painter, QPagedPaintDevice& device,
                const Progress& progress) {
    drawAll(job, device, painter, kPdfDpi, progress);
}

namespace {
// A file that remembers its first failed write: the PDF engine goes on writing past one, and
// a file's own error is cleared when the engine closes it.
class CheckedFile : public QIODevice {
public:
    explicit CheckedFile(const fs::path& path)
        : file_(QString::fromStdU16String(path.u16string())) {}
    bool openForWriting() {
        // unbuffered: a write that fails says why at once, in the system's words
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            failure_ = file_.errorString();
            return false;
        }
        // Opens this device as well as file_, since QIODevice refuses writes while it isn't open
        // itself.
        return open(QIODevice::WriteOnly);
    }
    /// Flushes and closes the file; the reason of the first failure, empty when none.
    QString finish() {
        // The error is read before close, which would clear it, and an earlier failure is kept
        // because it is the real cause.
        if (failure_.isEmpty() && (!file_.flush() || file_.error() != QFileDevice::NoError))
            failure_ = file_.errorString();
        // close isn't overridden, so the PDF engine closing this device leaves file_ open until
        // here.
        file_.close();
        return failure_;
    }
    const QString& failure() const { return failure_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override {
        if (!failure_.isEmpty())
            return -1;
        // a short write is tried on, so that the system says why it stops
        for (qint64 done = 0; done < n;) {
            const qint64 k = file_.write(data + done, n - done);
            // Zero counts as a failure too; otherwise a file that accepts nothing would keep the
            // loop running for good.
            if (k <= 0) {
                failure_ = file_.errorString();
                return -1;
            }
            done += k;
        }
        return n;
    }

private:
    QFile file_;
    QString failure_;
};
} // namespace

// The PDF is written to beside.path() and committed after painting, flushing and closing have
// succeeded; an exception on the way skips the commit. The check against the inputs comes before
// any file is opened.
void writePdf(const PrintJob& job, const fs::path& out, const Progress& progress) {
    calibration::refuseInputAsOutput(out, job.inputs());
    calibration::FileBeside beside(out);
    {
        CheckedFile file(beside.path());
        if (!file.openForWriting())
            throw createError(out, file.failure());
        // Declared after file and before the painter: destruction runs backwards, so even after an
        // exception the painter and the writer still have a device to finish on.
        QPdfWriter pdf(&file);
        // Sets the unit for lines and text, finer than the 300 dpi of the map image.
        pdf.setResolution(600);
        pdf.setCreator(QStringLiteral("Dravolt"));
        pdf.setTitle(QString::fromUtf8(calibration::utf8Path(out.stem()).c_str()));
        setPaper(pdf, job.options());
        QPainter painter;
        if (!painter.begin(&pdf))
            throw PrintError("PDF не начат: " + named(out));
        // This function is non-empty even when progress is empty, so a failed write is noticed at
        // the next band in either case.
        drawAll(job, pdf, painter, kPdfDpi, [&](double done) {
            // a disk that filled up ends the print at once
            if (!file.failure().isEmpty())
                throw createError(out, file.failure());
            return !progress || progress(done);
        });
        // Ending the painter writes the last part of the PDF, so finish has to come after it to
        // catch a failure there.
        painter.end();
        if (const QString why = file.finish(); !why.isEmpty())
            throw createError(out, why);
    }
    // The block above has closed the file by now; some systems don't let an open file be renamed.
    beside.commit();
}

} // namespace mapprint
