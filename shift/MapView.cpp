#include "MapView.h"

#include "angles.h"
#include "codepage.h"
#include "cp1251.h"
#include "fields.h"
#include "fileio.h"
#include "image.h"
#include "layout.h"
#include "longitude.h"
#include "numbers.h"
#include "overlay.h"
#include "uikit.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dravolt {

using uikit::u;

namespace {

const QColor kGraticule(0, 80, 230);
const QColor kPoint(220, 0, 0);
const QColor kWorst(200, 0, 200);
const QColor kCorners(255, 140, 0);
const QColor kTruth(0, 150, 40);
constexpr double kMinZoom = 1.0 / 256, kMaxZoom = 32;

QString text(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

QPointF where(const QMouseEvent* e) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return e->position();
#else
    return e->localPos();
#endif
}

} // namespace

// Reads the image on a thread of its own; the interface thread only asks and draws.
struct MapView::Worker {
    QThread thread;
    QObject* context = new QObject;       // lives in the thread
    std::optional<georef::Raster> raster; // touched only in the thread

    Worker() {
        context->moveToThread(&thread);
        thread.start();
    }
    ~Worker() {
        QMetaObject::invokeMethod(
            context, [this] { raster.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        delete context;
    }
};

MapView::MapView(QWidget* parent)
    : QWidget(parent), worker_(std::make_unique<Worker>()),
      generation_(std::make_shared<std::atomic<int>>(0)) {
    setObjectName(u("MapView"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 150);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

MapView::~MapView() = default;

// ---- the calibration ----

void MapView::setCalibration(const calibration::Document& doc, const QString& calibrationFile) {
    if (calibrationFile != calibrationFile_) {
        calibrationFile_ = calibrationFile;
        userMoved_ = false; // another map starts whole in view
        ground_.reset();    // and another measurement
        if (measure_ != Measure::Off)
            setMeasure(Measure::Off);
    }
    model_.reset();
    modelProblem_.clear();
    declaredSize_ = georef::declaredImageSize(doc);
    try {
        model_.emplace(georef::Model::fromDocument(doc));
    } catch (const calibration::Error& e) {
        modelProblem_ = u("Привязку нельзя показать.\n") + text(e.what());
    }
    corners_.clear();
    for (const calibration::CornerEntry& e : calibration::cornerBlock(doc)) {
        if (!e.pixel)
            continue;
        try {
            corners_.emplace_back(double(calibration::readDecimal(e.first)),
                                  double(calibration::readDecimal(e.second)));
        } catch (const calibration::Error&) {
            // a corner that does not read is left out of the outline
        }
    }
    rebuildOverlay();

    // The image: looked for again when the calibration's file or its image line changed, read
    // again only when that finds another file.
    const QString imageKey =
        calibrationFile + QChar('\n') + fromCp1251(doc.line(calibration::layout::kImageLine));
    if (imageKey != imageKey_) {
        imageKey_ = imageKey;
        QString found;
        imageProblem_.clear();
        if (calibrationFile.isEmpty()) {
            imageProblem_ = u("Снимок не искали: привязка не из файла");
        } else {
            const georef::ImageSearch s = georef::findImage(
                uikit::toPath(calibrationFile), doc.line(calibration::layout::kImageLine));
            if (!s.found.empty()) {
                found = uikit::fromPath(s.found);
            } else if (s.tried.empty()) {
                imageProblem_ = u("Снимок не найден: строка 3 привязки пуста");
            } else {
                QStringList names;
                for (const auto& t : s.tried)
                    names << QDir::toNativeSeparators(uikit::fromPath(t));
                imageProblem_ = u("Снимок не найден. Искали:\n") + names.join(QChar('\n'));
            }
        }
        if (found != imagePath_ || found.isEmpty())
            openImage(found);
    }
    graticuleStale_ = true;
    if (!userMoved_)
        fitToWindow();
    update();
    refreshPointer();
}

void MapView::clear(const QString& why) {
    imageKey_.clear();
    model_.reset();
    modelProblem_ = why;
    corners_.clear();
    points_.clear();
    openImage(QString());
    graticuleStale_ = true;
    projectTruth();
    update();
}

void MapView::rebuildOverlay() {
    points_.clear();
    worst_ = 0;
    if (model_) {
        const auto& pts = model_->points();
        worst_ = georef::worstPoint(*model_);
        points_.reserve(pts.size());
        for (const auto& p : pts)
            points_.emplace_back(p.pixel.x, p.pixel.y);
    }
    projectTruth();
}

// A point's name and how far the fit puts it off; made only for points that are labelled.
QString MapView::pointLabel(std::size_t i) const {
    QString label = fromCp1251(model_->points()[i].name);
    const auto& res = model_->residuals();
    if (i < res.size()) {
        const double m = res[i].metres;
        label += u(" · ") + QString::number(m, 'f', m < 10 ? 1 : 0) + u(" м");
    }
    return i == worst_ ? label + u(" — наибольшая") : label;
}

void MapView::projectTruth() {
    waypointPixels_.clear();
    trackPixels_.clear();
    if (!model_)
        return;
    auto pixel = [this](const GroundPoint& g) {
        try {
            const georef::Pixel p = model_->fromWgs84({g.lat, g.lon});
            return QPointF(p.x, p.y);
        } catch (const calibration::Error&) {
            return QPointF(qQNaN(), qQNaN());
        }
    };
    for (const auto& w : truth_.waypoints)
        waypointPixels_.push_back(pixel(w));
    for (const auto& t : truth_.tracks) {
        QPolygonF line;
        for (const auto& g : t) {
            const QPointF p = pixel(g);
            if (std::isfinite(p.x()))
                line << p;
        }
        trackPixels_.push_back(line);
    }
}

void MapView::setGroundTruth(GroundTruth truth) {
    truth_ = std::move(truth);
    projectTruth();
    update();
}

// ---- the image ----

// The calibration states another size than the image has: its pixels are then off the image.
QString MapView::sizeMismatch() const {
    if (!imageSize_.isValid() || !declaredSize_ ||
        (declaredSize_->width == imageSize_.width() &&
         declaredSize_->height == imageSize_.height()))
        return {};
    return u("Снимок %1 × %2 пикселей, а в привязке (строка IWH) %3 × %4: точки привязки "
             "не совпадут со снимком — тот ли это снимок?")
        .arg(imageSize_.width())
        .arg(imageSize_.height())
        .arg(declaredSize_->width)
        .arg(declaredSize_->height);
}

void MapView::openImage(const QString& path) {
    imagePath_ = path;
    imageSize_ = QSize();
    tile_ = QImage();
    tileSource_ = QRectF();
    const int generation = ++*generation_;
    if (path.isEmpty()) {
        QMetaObject::invokeMethod(worker_->context, [w = worker_.get()] { w->raster.reset(); });
        emit imageChanged();
        return;
    }
    const auto file = uikit::toPath(path);
    QMetaObject::invokeMethod(
        worker_->context, [this, w = worker_.get(), file, generation, latest = generation_] {
            w->raster.reset();
            QSize size;
            QString problem;
            try {
                w->raster.emplace(georef::Raster::open(file));
                size = QSize(w->raster->width(), w->raster->height());
            } catch (const calibration::Error& e) {
                problem = text(e.what());
            }
            QMetaObject::invokeMethod(this, [this, size, problem, generation, latest] {
                if (generation != latest->load())
                    return;
                imageSize_ = size;
                if (!problem.isEmpty())
                    imageProblem_ = u("Снимок «%1» не читается:\n%2")
                                        .arg(QDir::toNativeSeparators(imagePath_), problem);
                if (!userMoved_)
                    fitToWindow();
                requestTile();
                if (!problem.isEmpty())
                    emit imageChanged();
                update();
            });
        });
}

void MapView::requestTile() {
    if (!imageSize_.isValid() || width() <= 0 || height() <= 0)
        return;
    const QRectF area = visibleImageRect();
    const qreal ratio = devicePixelRatioF();
    const int w = qMax(1, qRound(width() * ratio)), h = qMax(1, qRound(height() * ratio));
    const int generation = ++*generation_;
    QMetaObject::invokeMethod(worker_->context, [this, wk = worker_.get(), area, w, h, generation,
                                                 latest = generation_] {
        // a newer request makes this one pointless
        if (generation != latest->load() || !wk->raster)
            return;
        QImage image;
        QString problem;
        try {
            const std::vector<std::uint32_t> px =
                wk->raster->read(area.x(), area.y(), area.width(), area.height(), w, h);
            image = QImage(w, h, QImage::Format_ARGB32);
            for (int r = 0; r < h; ++r)
                std::memcpy(image.scanLine(r), px.data() + std::size_t(r) * w, std::size_t(w) * 4);
        } catch (const calibration::Error& e) {
            problem = text(e.what());
        }
        QMetaObject::invokeMethod(this, [this, image, area, problem] {
            if (!problem.isEmpty()) {
                imageProblem_ = u("Снимок «%1» не читается:\n%2")
                                    .arg(QDir::toNativeSeparators(imagePath_), problem);
                update();
                return;
            }
            tileArrived(image, area);
        });
    });
}

void MapView::tileArrived(QImage image, QRectF source) {
    tile_ = std::move(image);
    tileSource_ = source;
    update();
    emit imageChanged();
}

// ---- the view ----

QRectF MapView::contentRect() const {
    if (imageSize_.isValid())
        return QRectF(QPointF(0, 0), QSizeF(imageSize_));
    QRectF r;
    auto add = [&r](QPointF p) {
        r = r.isNull() ? QRectF(p, QSizeF(1, 1)) : r.united(QRectF(p, QSizeF(1, 1)));
    };
    for (const auto& p : points_)
        add(p);
    for (const auto& c : corners_)
        add(c);
    if (r.isNull())
        return QRectF(0, 0, 1000, 1000);
    return r.adjusted(-r.width() * 0.1 - 10, -r.height() * 0.1 - 10, r.width() * 0.1 + 10,
                      r.height() * 0.1 + 10);
}

void MapView::fitToWindow() {
    const QRectF c = contentRect();
    if (width() <= 0 || height() <= 0 || c.isEmpty())
        return;
    // a margin, so that points on the image's edge show whole with their names
    scale_ =
        std::clamp(0.94 * std::min(width() / c.width(), height() / c.height()), kMinZoom, kMaxZoom);
    origin_ = c.center() - QPointF(width() / 2.0, height() / 2.0) / scale_;
    userMoved_ = false;
    requestTile();
    update();
    refreshPointer();
}

void MapView::zoomBy(double factor, QPointF around) {
    const QPointF anchor = toImage(around);
    scale_ = std::clamp(scale_ * factor, kMinZoom, kMaxZoom);
    origin_ = anchor - around / scale_;
    userMoved_ = true;
    requestTile();
    update();
    refreshPointer();
}

void MapView::panBy(QPointF screenDelta) {
    origin_ -= screenDelta / scale_;
    userMoved_ = true;
    requestTile();
    update();
    refreshPointer();
}

void MapView::refreshPointer() {
    if (underMouse())
        emit pointerMoved(placeText(toImage(mapFromGlobal(QCursor::pos()))));
}

std::size_t MapView::truthOnMap() const {
    const QRectF map = contentRect();
    std::size_t n = 0;
    for (const QPointF& p : waypointPixels_)
        n += map.contains(p);
    for (const QPolygonF& t : trackPixels_)
        for (const QPointF& p : t)
            n += map.contains(p);
    return n;
}

QPointF MapView::toScreen(QPointF image) const { return (image - origin_) * scale_; }
QPointF MapView::toImage(QPointF screen) const { return origin_ + screen / scale_; }
QRectF MapView::visibleImageRect() const {
    return QRectF(origin_, QSizeF(width() / scale_, height() / scale_));
}

// ---- graticule ----

const std::vector<MapView::GraticuleLine>& MapView::graticule() {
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
    QTransform imageToView = QTransform::fromTranslate(-origin_.x(), -origin_.y());
    imageToView *= QTransform::fromScale(scale_, scale_);

    // graticule, with labels where its lines enter the view
    const QRectF screen = QRectF(rect()).adjusted(2, 2, -2, -2);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    p.setFont(small);
    const QFontMetrics fm(small);
    // Labels are placed when everything is drawn, the more important first; one that would
    // cover a placed one is left out.
    struct Label {
        QRectF box;
        QString text;
        QColor colour;
        int rank; // 0 first
    };
    std::vector<Label> labels;
    auto halo = [&labels, &fm](QPointF at, const QString& s, const QColor& c, int rank) {
        labels.push_back(
            {QRectF(at, QSizeF(fm.horizontalAdvance(s) + 4, fm.height())), s, c, rank});
    };
    for (const GraticuleLine& g : graticule()) {
        QPen pen(kGraticule, 1.2);
        pen.setCosmetic(true);
        p.setPen(pen);
        const QPolygonF line = imageToView.map(g.image);
        p.drawPolyline(line);
        // the end nearest the top (meridian) or left (parallel) edge inside the view
        std::optional<QPointF> best;
        for (const QPointF& v : line)
            if (screen.contains(v) &&
                (!best || (g.meridian ? v.y() < best->y() : v.x() < best->x())))
                best = v;
        if (best)
            halo(*best + QPointF(2, 1), text(georef::graticuleLabel(g.degrees, step_, !g.meridian)),
                 kGraticule, 4);
    }

    // the sheet's frame corners clicked so far
    if (picked_) {
        static const char* const names[] = {"СЗ", "СВ", "ЮВ", "ЮЗ"};
        QPen pen(kCorners, 2);
        pen.setCosmetic(true);
        p.setPen(pen);
        for (std::size_t i = 0; i < picked_->size(); ++i) {
            const QPointF s = view((*picked_)[i]);
            p.drawLine(s - QPointF(12, 0), s + QPointF(12, 0));
            p.drawLine(s - QPointF(0, 12), s + QPointF(0, 12));
            halo(s + QPointF(6, -fm.height() - 2), u(names[i]), kCorners, 0);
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
                halo(s + QPointF(8, -fm.height()), text(truth_.waypoints[i].name), kTruth, 3);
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
            halo(s + QPointF(r + 3, 1), pointLabel(i), c, worst ? 1 : 2);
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
    const QString legend = model_ && step_ > 0 ? u("Сетка: %1, шаг %2")
                                                     .arg(fromCp1251(model_->datumName()),
                                                          text(georef::stepText(step_)))
                                               : QString();
    if (legend != legend_) {
        legend_ = legend;
        emit legendChanged(legend_);
    }
    p.setFont(small);
    std::vector<georef::Box> boxes;
    std::vector<int> ranks;
    for (const Label& l : labels) {
        boxes.push_back({l.box.left(), l.box.top(), l.box.width(), l.box.height()});
        ranks.push_back(l.rank);
    }
    std::vector<georef::Box> reserved;
    if (!noteBox.isNull())
        reserved.push_back({noteBox.left(), noteBox.top(), noteBox.width(), noteBox.height()});
    const auto placed = georef::placeLabels(boxes, ranks, width(), height(), reserved);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!placed[i])
            continue;
        const QRectF box(placed[i]->left, placed[i]->top, placed[i]->width, placed[i]->height);
        p.fillRect(box, QColor(255, 255, 255, 200));
        p.setPen(labels[i].colour);
        p.drawText(box, Qt::AlignCenter, labels[i].text);
    }
}

void MapView::resizeEvent(QResizeEvent* e) {
    if (!userMoved_) {
        fitToWindow();
    } else if (e->oldSize().isValid()) {
        // what was in the middle stays there
        const QSize grown = e->size() - e->oldSize();
        origin_ -= QPointF(grown.width(), grown.height()) / (2 * scale_);
    }
    requestTile();
}

// ---- the pointer and the keys ----

QString MapView::placeText(QPointF image) const {
    if (!model_)
        return imageSize_.isValid()
                   ? u("пиксель %1, %2").arg(std::floor(image.x())).arg(std::floor(image.y()))
                   : QString();
    try {
        const georef::LatLon local = model_->toMapDatum({image.x(), image.y()});
        const georef::LatLon wgs = model_->mapDatumToWgs84(local);
        auto dms = [](georef::LatLon g) {
            return text(geodesy::dmsText(g.lat, geodesy::Dms::Latitude)) + u(" ") +
                   text(geodesy::dmsText(g.lon, geodesy::Dms::Longitude));
        };
        QString s = dms(wgs) + u(" WGS 84");
        const QString datum = fromCp1251(model_->datumName());
        if (datum != u("WGS 84"))
            s += u("  ·  ") + dms(local) + u(" ") + datum;
        return s + u("  ·  пиксель %1, %2").arg(std::floor(image.x())).arg(std::floor(image.y()));
    } catch (const calibration::Error&) {
        return u("пиксель %1, %2").arg(std::floor(image.x())).arg(std::floor(image.y()));
    }
}

void MapView::wheelEvent(QWheelEvent* e) {
    const double steps = e->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomBy(std::pow(1.25, steps), e->position());
    e->accept();
}

void MapView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        dragged_ = false;
        dragFrom_ = e->pos();
    }
    setFocus(Qt::MouseFocusReason);
}

void MapView::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) {
        const QPoint d = e->pos() - dragFrom_;
        if (dragged_ || d.manhattanLength() > 3) {
            dragged_ = true;
            dragFrom_ = e->pos();
            panBy(d);
        }
    }
    emit pointerMoved(placeText(toImage(where(e))));
}

void MapView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    if (!dragged_)
        clickImage(toImage(where(e)));
}

void MapView::keyPressEvent(QKeyEvent* e) {
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (e->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(1.25, centre);
        break;
    case Qt::Key_Minus:
        zoomBy(0.8, centre);
        break;
    case Qt::Key_Left:
        panBy(QPointF(60, 0));
        break;
    case Qt::Key_Right:
        panBy(QPointF(-60, 0));
        break;
    case Qt::Key_Up:
        panBy(QPointF(0, 60));
        break;
    case Qt::Key_Down:
        panBy(QPointF(0, -60));
        break;
    case Qt::Key_Home:
    case Qt::Key_0:
        fitToWindow();
        break;
    case Qt::Key_Backspace:
        if (picked_ && !picked_->empty()) {
            picked_->pop_back();
            promptCorner();
            update();
            break;
        }
        QWidget::keyPressEvent(e);
        return;
    case Qt::Key_Escape:
        if (picked_) {
            cancelCornerPicking();
            break;
        }
        if (measure_ != Measure::Off) {
            cancelMeasuring();
            break;
        }
        [[fallthrough]];
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

void MapView::leaveEvent(QEvent*) { emit pointerMoved(QString()); }

int MapView::nearestWaypoint(QPointF screen) const {
    int best = -1;
    double bestDistance = 12;
    for (std::size_t i = 0; i < waypointPixels_.size(); ++i) {
        const QPointF s = toScreen(waypointPixels_[i]);
        const double d = std::hypot(s.x() - screen.x(), s.y() - screen.y());
        if (d < bestDistance)
            bestDistance = d, best = int(i);
    }
    return best;
}

// ---- measuring ----

void MapView::setMeasure(Measure m) {
    measure_ = m;
    setCursor(m == Measure::Off ? Qt::ArrowCursor : Qt::CrossCursor);
    emit measuringChanged(m);
    update();
}

void MapView::startMeasuring() {
    if (!model_) {
        emit message(u("Смещение по карте измерить нельзя: ") + modelProblem_);
        return;
    }
    ground_.reset();
    setMeasure(Measure::GroundPoint);
    emit message(truth_.waypoints.empty()
                     ? u("Введите координаты наземной точки (WGS 84) или загрузите GPX")
                     : u("Щёлкните путевую точку GPX или введите координаты наземной точки"));
}

void MapView::cancelMeasuring() {
    if (measure_ == Measure::Off)
        return;
    ground_.reset();
    setMeasure(Measure::Off);
    emit measuringCancelled();
    emit message(u("Измерение смещения отменено"));
}

void MapView::setGroundPoint(const GroundPoint& p) {
    if (!model_)
        return;
    ground_ = p;
    setMeasure(Measure::MapPoint);
    const QString where = text(geodesy::dmsText(p.lat, geodesy::Dms::Latitude)) + u(" ") +
                          text(geodesy::dmsText(p.lon, geodesy::Dms::Longitude));
    // a place far off the map is more likely a typing slip than a large offset
    const QRectF map = contentRect();
    const bool far = georef::farOffTheMap(*model_, {p.lat, p.lon},
                                          {map.left(), map.top(), map.right(), map.bottom()});
    emit message(
        u("Наземная точка %1%2%3. Теперь щёлкните то же место на снимке")
            .arg(where, p.name.empty() ? QString() : u(" (") + text(p.name) + u(")"),
                 far ? u(" — она далеко за краем карты, проверьте координаты") : QString()));
}

// ---- picking a sheet's frame ----

void MapView::startCornerPicking(const QString& imagePath) {
    cancelMeasuring();
    model_.reset();
    modelProblem_.clear();
    imageProblem_.clear();
    points_.clear();
    corners_.clear();
    graticule_.clear();
    step_ = 0;
    calibrationFile_.clear();
    imageKey_ = u("pick\n") + imagePath; // the calibration made from it finds it again
    userMoved_ = false;
    picked_.emplace();
    setCursor(Qt::CrossCursor);
    openImage(imagePath);
    promptCorner();
    update();
}

void MapView::cancelCornerPicking() {
    if (!picked_)
        return;
    picked_.reset();
    unsetCursor();
    emit message(u("Привязка по листу отменена"));
    emit cornerPickingCancelled(); // what was shown before comes back
    update();
}

void MapView::promptCorner() {
    static const char* const names[] = {"северо-западный", "северо-восточный", "юго-восточный",
                                        "юго-западный"};
    const std::size_t n = picked_->size();
    emit message(u("Щёлкните %1 угол рамки листа (%2 из 4). Колесо — масштаб%3, Esc — отмена")
                     .arg(u(names[n]))
                     .arg(n + 1)
                     .arg(n ? u(", Backspace — заново предыдущий") : QString()));
}

void MapView::clickImage(QPointF imagePixel) {
    if (picked_) {
        // a corner of the frame lies on the scan
        if (!imageSize_.isValid() || imagePixel.x() < 0 || imagePixel.y() < 0 ||
            imagePixel.x() > imageSize_.width() || imagePixel.y() > imageSize_.height()) {
            emit message(u("Щелчок вне снимка не принят: щёлкните угол рамки на самом снимке"));
            return;
        }
        picked_->push_back(imagePixel);
        if (picked_->size() < 4) {
            promptCorner();
            update();
            return;
        }
        const std::vector<QPointF> corners = *picked_;
        picked_.reset();
        unsetCursor();
        update();
        emit cornersPicked(corners);
        return;
    }
    if (measure_ == Measure::GroundPoint) {
        const int i = nearestWaypoint(toScreen(imagePixel));
        if (i >= 0)
            setGroundPoint(truth_.waypoints[std::size_t(i)]);
        else
            emit message(u("Здесь нет путевой точки GPX: щёлкните точку GPX или введите "
                           "координаты наземной точки"));
        return;
    }
    if (measure_ != Measure::MapPoint || !ground_ || !model_)
        return;
    try {
        const georef::LatLon map = model_->toWgs84({imagePixel.x(), imagePixel.y()});
        const georef::Offset d = georef::groundMinusMap({ground_->lat, ground_->lon}, map);
        setMeasure(Measure::Off);
        emit offsetMeasured(d.north, d.east);
    } catch (const calibration::Error& e) {
        emit message(text(e.what()));
    }
}

} // namespace dravolt
