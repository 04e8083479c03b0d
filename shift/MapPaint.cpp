// The map view's drawing: the scan, the graticule, the calibration's points and corners, the ground
// truth and the labels.
#include "MapViewParts.h"

#include "cp1251.h"
#include "overlay.h"
#include "uikit.h"

#include <QPainter>

#include <cmath>

namespace dravolt {
namespace {

// The style sheet of MapPane's LegendLabel repeats these three numbers; a change of the colour has
// to be made in both places.
const QColor kGraticule(0, 80, 230);
const QColor kPoint(220, 0, 0);
const QColor kWorst(200, 0, 200);
const QColor kCorners(255, 140, 0);
const QColor kTruth(0, 150, 40);

} // namespace
} // namespace dravolt

namespace dravolt {

using uikit::u;

// ---- graticule ----

const std::vector<MapView::GraticuleLine>& MapView::graticule() {
    // Gives the lines in image pixels from a cache, so that they survive panning. They are traced
    // again when the model changed (graticuleStale_), when the zoom calls for another step, or
    // when the view leaves the traced area.
    if (!model_) {
        graticule_.clear();
        return graticule_;
    }
    const QRectF area = visibleImageRect();
    auto inPixels = [](const QRectF& r) {
        return georef::Area{r.left(), r.top(), r.right(), r.bottom()};
    };
    const auto seen = georef::extentOf(*model_, inPixels(area), 2);
    if (!seen) {
        graticule_.clear();
        return graticule_;
    }
    // The spacing follows from the ground now in view and the widget's size, so it has to be
    // worked out before the cache can be judged.
    const double step = georef::graticuleStepFor(*seen, width(), height());
    if (!graticuleStale_ && step == step_ && graticuleArea_.contains(area))
        return graticule_;
    // traced over twice the view, so that panning a little needs no new lines
    const QRectF wide =
        area.adjusted(-area.width() / 2, -area.height() / 2, area.width() / 2, area.height() / 2);
    graticule_.clear();
    step_ = step;
    graticuleArea_ = wide;
    graticuleStale_ = false;
    if (const auto extent = georef::extentOf(*model_, inPixels(wide), 8))
        for (const georef::GraticuleLine& g : georef::graticuleLines(*model_, *extent, step)) {
            QPolygonF line;
            for (const georef::Pixel& p : g.course)
                line << QPointF(p.x, p.y);
            graticule_.push_back({g.meridian, g.degrees, line});
        }
    return graticule_;
}

// ---- painting ----

void MapView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(200, 200, 200));
    auto view = [this](QPointF image) { return toScreen(image); };

    if (imageSize_.isValid()) {
        const QRectF frame(view(QPointF(0, 0)),
                           view(QPointF(imageSize_.width(), imageSize_.height())));
        p.fillRect(frame, Qt::white);
        if (!tile_.isNull())
            p.drawImage(QRectF(view(tileSource_.topLeft()), view(tileSource_.bottomRight())),
                        tile_);
        p.setPen(QPen(Qt::darkGray, 1));
        p.drawRect(frame);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    QTransform imageToView = QTransform::fromTranslate(-view_.originX, -view_.originY);
    imageToView *= QTransform::fromScale(view_.scale, view_.scale);

    // graticule, with labels where its lines enter the view
    const QRectF screen = QRectF(rect()).adjusted(2, 2, -2, -2);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    p.setFont(small);
    const QFontMetrics fm(small);
    // Labels are placed when everything is drawn, the more important first, each in the
    // first of its places that is free: beside its mark, or along its line.
    struct Label {
        std::vector<georef::Box> spots;
        QString text;
        QColor colour;
        int rank; // 0 first
    };
    std::vector<Label> labels;
    auto labelSize = [&fm](const QString& s) {
        return QSizeF(fm.horizontalAdvance(s) + 4, fm.height());
    };
    // beside a mark at s, gap pixels off, above it first or below
    auto halo = [&](QPointF s, double gap, bool above, const QString& t, const QColor& c,
                    int rank) {
        const QSizeF size = labelSize(t);
        labels.push_back({georef::besideMark(s.x(), s.y(), size.width(), size.height(), gap, above),
                          t, c, rank});
    };
    for (const GraticuleLine& g : graticule()) {
        QPen pen(kGraticule, 1.2);
        pen.setCosmetic(true);
        p.setPen(pen);
        const QPolygonF line = imageToView.map(g.image);
        p.drawPolyline(line);
        // near the top (meridian) or left (parallel) edge, or further along where that is taken
        const QString t = text(georef::graticuleLabel(g.degrees, step_, !g.meridian));
        const QSizeF size = labelSize(t);
        std::vector<georef::Pixel> course;
        for (const QPointF& v : line)
            course.push_back({v.x(), v.y()});
        if (auto spots = georef::alongLine(course, g.meridian, size.width(), size.height(), width(),
                                           height());
            !spots.empty())
            labels.push_back({std::move(spots), t, kGraticule, 4});
    }

    // the sheet's frame corners clicked so far
    if (picked_) {
        static const char* const names[] = {"СЗ", "СВ", "ЮВ", "ЮЗ"};
        QPen pen(kCorners, 2);
        pen.setCosmetic(true);
        p.setPen(pen);
        if (reviewingCorners()) {
            // the frame the found corners make, thin and broken so that the printed frame
            // under it stays visible
            QPen thin(kCorners, 1, Qt::DashLine);
            thin.setCosmetic(true);
            p.setPen(thin);
            QPolygonF frame;
            for (const QPointF& c : *picked_)
                frame << view(c);
            p.setBrush(Qt::NoBrush);
            p.drawPolygon(frame);
            p.setPen(pen);
        }
        for (std::size_t i = 0; i < picked_->size(); ++i) {
            // a cross open in the middle: the corner's own pixels are not covered
            const QPointF s = view((*picked_)[i]);
            for (const QPointF arm : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)})
                p.drawLine(s + 4 * arm, s + 14 * arm);
            halo(s, 6, true, u(names[i]), kCorners, 0);
        }
    }

    // corner outline of the calibration
    if (corners_.size() >= 3) {
        QPen pen(kCorners, 2, Qt::DashLine);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPolygonF outline;
        for (const QPointF& c : corners_)
            outline << view(c);
        p.drawPolygon(outline);
    }

    // ground truth
    {
        QPen pen(kTruth, 2);
        pen.setCosmetic(true);
        p.setPen(pen);
        for (const QPolygonF& t : trackPixels_)
            p.drawPolyline(imageToView.map(t));
        for (std::size_t i = 0; i < waypointPixels_.size(); ++i) {
            const QPointF s = view(waypointPixels_[i]);
            if (!std::isfinite(s.x()) || !screen.adjusted(-50, -50, 50, 50).contains(s))
                continue;
            p.setPen(QPen(kTruth, 2));
            p.setBrush(QColor(0, 150, 40, 90));
            p.drawPolygon(QPolygonF(
                {s + QPointF(0, -7), s + QPointF(7, 0), s + QPointF(0, 7), s + QPointF(-7, 0)}));
            if (!truth_.waypoints[i].name.empty())
                halo(s, 8, true, text(truth_.waypoints[i].name), kTruth, 3);
        }
        if (ground_ && model_) {
            try {
                const georef::Pixel g = model_->fromWgs84({ground_->lat, ground_->lon});
                const QPointF s = view(QPointF(g.x, g.y));
                p.setPen(QPen(kTruth, 3));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(s, 12, 12);
            } catch (const calibration::Error&) {
            }
        }
    }

    // calibration points: the one farthest from the fit stands out; thousands of them are
    // drawn as plain crosses in one go
    const QRectF near = screen.adjusted(-20, -20, 20, 20);
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (near.contains(view(points_[i])))
            shown.push_back(i);
    if (shown.size() > 2000) {
        // set the crosses' pixels straight into a layer: a few thousand drawn lines cost more
        // than the whole rest of the view
        QImage layer(size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        const QRgb ink = kPoint.rgba();
        const int w = layer.width(), h = layer.height();
        for (std::size_t i : shown) {
            const QPointF s = view(points_[i]);
            const int x = int(std::floor(s.x())), y = int(std::floor(s.y()));
            for (int d = -3; d <= 3; ++d) {
                if (y >= 0 && y < h && x + d >= 0 && x + d < w)
                    reinterpret_cast<QRgb*>(layer.scanLine(y))[x + d] = ink;
                if (x >= 0 && x < w && y + d >= 0 && y + d < h)
                    reinterpret_cast<QRgb*>(layer.scanLine(y + d))[x] = ink;
            }
        }
        p.drawImage(0, 0, layer);
    }
    for (std::size_t i : shown) {
        if (shown.size() > 2000 && i != worst_)
            continue;
        const QPointF s = view(points_[i]);
        const bool worst = i == worst_;
        const QColor c = worst ? kWorst : kPoint;
        const double r = worst ? 8 : 5;
        p.setPen(QPen(c, worst ? 2.5 : 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(s, r, r);
        p.drawLine(s - QPointF(r + 3, 0), s + QPointF(r + 3, 0));
        p.drawLine(s - QPointF(0, r + 3), s + QPointF(0, r + 3));
        if (shown.size() <= 300 || worst)
            halo(s, r + 3, false, text(georef::pointLabel(*model_, i, worst_)), c, worst ? 1 : 2);
    }
    p.setRenderHint(QPainter::Antialiasing, false);

    // what cannot be shown, and the legend
    QRectF noteBox;
    QStringList notes;
    if (!modelProblem_.isEmpty())
        notes << modelProblem_;
    if (!imageProblem_.isEmpty())
        notes << imageProblem_;
    if (!imageSize_.isValid() && imageProblem_.isEmpty() && !imagePath_.isEmpty())
        notes << u("Снимок открывается…");
    if (const QString s = sizeMismatch(); !s.isEmpty())
        notes << s;
    if (!notes.isEmpty()) {
        p.setFont(font());
        const QRectF box = QRectF(rect()).adjusted(8, 8, -8, -8);
        const QRectF need = p.boundingRect(box, Qt::TextWordWrap, notes.join(u("\n\n")));
        noteBox = need.adjusted(-6, -4, 6, 4);
        p.fillRect(noteBox, QColor(255, 255, 225, 235));
        p.setPen(Qt::black);
        p.drawText(box, Qt::TextWordWrap, notes.join(u("\n\n")));
    }
    // why the corners are clicked, away from the corner asked for: at the foot of the view for
    // the frame's top corners, at its head for the bottom ones
    QRectF pickingBox;
    if (const QString s = pickingNote(); !s.isEmpty()) {
        p.setFont(font());
        const QRectF area = QRectF(rect()).adjusted(8, 8, -8, -8);
        QRectF need = p.boundingRect(area, Qt::TextWordWrap, s);
        if (picked_->size() < 2)
            need.moveBottom(area.bottom());
        pickingBox = need.adjusted(-6, -4, 6, 4);
        p.fillRect(pickingBox, QColor(255, 255, 225, 235));
        p.setPen(Qt::black);
        p.drawText(need, Qt::TextWordWrap, s);
    }
    const QString legend = model_ && step_ > 0 ? u("Сетка: %1, шаг %2")
                                                     .arg(fromCp1251(model_->datumName()),
                                                          text(georef::stepText(step_)))
                                               : QString();
    if (legend != legend_) {
        legend_ = legend;
        emit legendChanged(legend_);
    }
    p.setFont(small);
    std::vector<std::vector<georef::Box>> spots;
    std::vector<int> ranks;
    for (Label& l : labels) {
        spots.push_back(std::move(l.spots));
        ranks.push_back(l.rank);
    }
    std::vector<georef::Box> reserved;
    for (const QRectF& b : {noteBox, pickingBox})
        if (!b.isNull())
            reserved.push_back({b.left(), b.top(), b.width(), b.height()});
    const auto placed = georef::placeLabels(spots, ranks, width(), height(), reserved);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!placed[i])
            continue;
        const QRectF box(placed[i]->left, placed[i]->top, placed[i]->width, placed[i]->height);
        p.fillRect(box, QColor(255, 255, 255, 200));
        p.setPen(labels[i].colour);
        p.drawText(box, Qt::AlignCenter, labels[i].text);
    }
}

} // namespace dravolt
