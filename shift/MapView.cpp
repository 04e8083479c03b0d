/*
 * Holds what the map shows and how it is looked at, and turns mouse, wheel and key events into
 * changes of either. A calibration becomes a model, its points, corners and ground truth are kept
 * as image pixels, and view_ alone relates those to the screen, so zooming and panning leave them
 * untouched. Each change of the view is followed by a request for an image tile and a repaint. A
 * press that does not become a drag is passed on as a click in image pixels, which serves corner
 * picking and measuring. While corners are picked, the wheel, resizing and several keys behave
 * differently.
 */
#include "MapView.h"

#include "MapViewParts.h"

#include "cp1251.h"
#include "fields.h"
#include "image.h"
#include "layout.h"
#include "numbers.h"
#include "overlay.h"
#include "uikit.h"
#include "viewport.h"

#include <QCursor>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace dravolt {

using uikit::u;

MapView::MapView(QWidget* parent)
    : QWidget(parent), worker_(std::make_unique<Worker>()),
      generation_(std::make_shared<std::atomic<int>>(0)) {
    setObjectName(u("MapView"));
    // Without tracking, Qt sends move events only while a button is held, and the status line
    // could not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 150);
    // Qt no longer clears the background before painting, so paintEvent() has to cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(u("Колесо или + и − — масштаб, перетаскивание или стрелки — сдвиг, Home — снимок "
                 "целиком"));
}

// Defined here and not in the header, where Worker is only declared: unique_ptr needs the complete
// type to delete it.
MapView::~MapView() = default;

// ---- the calibration ----

void MapView::setCalibration(const calibration::Document& doc, const QString& calibrationFile) {
    // A calibration set again from the same file, after an edit for instance, keeps the user's
    // zoom and a measurement in progress.
    if (calibrationFile != calibrationFile_) {
        calibrationFile_ = calibrationFile;
        userMoved_ = false; // another map starts whole in view
        ground_.reset();    // and another measurement
        if (measure_ != Measure::Off)
            setMeasure(Measure::Off);
    }
    // Emptied before the attempt, so a calibration that gives no model leaves none behind from the
    // one before, only the reason in modelProblem_.
    model_.reset();
    modelProblem_.clear();
    declaredSize_ = georef::declaredImageSize(doc);
    try {
        model_.emplace(georef::Model::fromDocument(doc));
    } catch (const calibration::Error& e) {
        modelProblem_ = u("Привязку нельзя показать.\n") + text(e.what());
    }
    corners_.clear();
    // Both numbers are read before the entry is added, so a corner with one bad number leaves
    // nothing half stored.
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
    // Has to follow the new model and come before the fit below, which takes its area from points_
    // and corners_.
    rebuildOverlay();

    // The image: looked for again when the calibration's file or its image line changed, read
    // again only when that finds another file.
    const QString imageKey =
        calibrationFile + QChar('\n') + fromCp1251(doc.line(calibration::layout::kImageLine));
    if (imageKey != imageKey_) {
        imageKey_ = imageKey;
        QString found;
        imageProblem_.clear();
        // Without a file there is no folder to start the search from.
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
        // A changed key that leads to the same file does not read it again. An empty result is
        // passed on even if imagePath_ is empty too, as it is after forgetImage().
        if (found != imagePath_ || found.isEmpty())
            openImage(found);
    }
    graticuleStale_ = true;
    if (!userMoved_)
        fitToWindow();
    update();
    refreshPointer();
}

// The reason is kept as the model's problem. With the key emptied, the next calibration does not
// match it and looks for its image afresh.
void MapView::clear(const QString& why) {
    imageKey_.clear();
    model_.reset();
    modelProblem_ = why;
    imageProblem_.clear();
    declaredSize_.reset();
    corners_.clear();
    points_.clear();
    openImage(QString());
    graticuleStale_ = true;
    projectTruth();
    update();
}

// Without a model worst_ stays 0, which equals the size of the empty points_ and so means no worst
// point.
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

// Must run again whenever the model or the ground truth changes, as the stored pixels depend on
// both. Without a model both lists stay empty.
void MapView::projectTruth() {
    waypointPixels_.clear();
    trackPixels_.clear();
    if (!model_)
        return;
    // A point the model cannot convert becomes NaN. Waypoints keep it as a placeholder, so their
    // indices still match truth_.waypoints; tracks leave such points out.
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
    if (!imageSize_.isValid())
        return {};
    return text(georef::sizeMismatch(declaredSize_, {imageSize_.width(), imageSize_.height()}));
}

// ---- the view ----

georef::Area MapView::contentArea() const {
    // Until the image has been read its size is passed as absent, and the points and corners alone
    // describe the content.
    std::vector<georef::Pixel> shown;
    for (const auto& all : {points_, corners_})
        for (const QPointF& p : all)
            shown.push_back(pixel(p));
    return georef::contentArea(imageSize_.isValid()
                                   ? std::optional<georef::Pixel>(
                                         {double(imageSize_.width()), double(imageSize_.height())})
                                   : std::nullopt,
                               shown);
}

void MapView::fitToWindow() {
    view_ = view_.fitting(contentArea(), width(), height());
    userMoved_ = false;
    requestTile();
    update();
    refreshPointer();
}

void MapView::zoomBy(double factor, QPointF around) {
    view_ = view_.zoomedAt(factor, pixel(around));
    // From here on resizing and new calibrations of the same file no longer refit the view, until
    // fitToWindow() clears the flag.
    userMoved_ = true;
    requestTile();
    update();
    refreshPointer();
}

void MapView::panBy(QPointF screenDelta) {
    view_ = view_.pannedBy(screenDelta.x(), screenDelta.y());
    userMoved_ = true;
    requestTile();
    update();
    refreshPointer();
}

// No mouse event arrives when the view moves under a resting pointer, so its position is asked
// for. Away from the widget nothing is sent, and the status line is not filled with a place nobody
// points at.
void MapView::refreshPointer() {
    if (underMouse())
        emit pointerMoved(placeText(toImage(mapFromGlobal(QCursor::pos()))));
}

// Waypoints and track points are counted together. The left and top edges belong to the map, the
// right and bottom do not: with right at 1000, 999.5 counts and 1000 does not. NaN fails each
// comparison, so points without a place are not counted.
std::size_t MapView::truthOnMap() const {
    const georef::Area map = contentArea();
    auto on = [&map](QPointF p) {
        return p.x() >= map.left && p.x() < map.right && p.y() >= map.top && p.y() < map.bottom;
    };
    std::size_t n = 0;
    for (const QPointF& p : waypointPixels_)
        n += on(p);
    for (const QPolygonF& t : trackPixels_)
        for (const QPointF& p : t)
            n += on(p);
    return n;
}

QPointF MapView::toScreen(QPointF image) const { return qt(view_.toScreen(pixel(image))); }
QPointF MapView::toImage(QPointF screen) const { return qt(view_.toImage(pixel(screen))); }
QRectF MapView::visibleImageRect() const {
    const georef::Area a = view_.visible(width(), height());
    return QRectF(QPointF(a.left, a.top), QPointF(a.right, a.bottom));
}

// While picking the view stays put but a tile is still requested, as the widget may now show more
// of the scan. Qt gives the first resize an invalid old size, from which no growth can be worked
// out.
void MapView::resizeEvent(QResizeEvent* e) {
    if (picked_) {
        // Corners are being clicked: the scan stays where it is under the pointer (a status
        // line that takes a second line must not move a corner away from a click).
    } else if (!userMoved_) {
        fitToWindow();
    } else if (e->oldSize().isValid()) {
        // what was in the middle stays there
        const QSize grown = e->size() - e->oldSize();
        view_ = view_.resizedBy(grown.width(), grown.height());
    }
    requestTile();
}

// ---- the pointer and the keys ----

QString MapView::placeText(QPointF image) const {
    // With an image but no model, a null model is passed on and the text has only the pixel to go
    // by.
    if (!model_ && !imageSize_.isValid())
        return {};
    return text(georef::placeText(model_ ? &*model_ : nullptr, pixel(image)));
}

void MapView::wheelEvent(QWheelEvent* e) {
    // Qt reports 120 for one notch of a common wheel. Two notches give 1.25 squared, about 1.56
    // times; a fine wheel's 60 gives half a step, about 1.12. A purely sideways turn gives 0 and
    // leaves the zoom alone.
    const double steps = e->angleDelta().y() / 120.0;
    if (steps != 0) {
        zoomBy(std::pow(1.25, steps), e->position());
        if (picked_) {
            // a corner zoomed into at the view's edge is brought in with the pointer, so that
            // what lies around it can be seen before the click
            const georef::Pixel at = pixel(e->position());
            // The image pixel under the pointer is found with the old view, then placed with the
            // new one, so this must be done before view_ is replaced. Moving the cursor there
            // keeps it on the same pixel of the scan.
            const georef::Viewport kept = view_.keeping(at, 100, width(), height());
            const QPointF goes = qt(kept.toScreen(view_.toImage(at)));
            view_ = kept;
            requestTile();
            update();
            if (goes != e->position())
                QCursor::setPos(mapToGlobal(goes.toPoint()));
        }
    }
    e->accept();
}

void MapView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        dragged_ = false;
        dragFrom_ = e->pos();
        // a found corner's mark is taken up, not the scan
        grabbed_ = cornerNear(where(e));
        if (grabbed_ >= 0)
            grabbedFrom_ = (*picked_)[grabbed_];
    }
    setFocus(Qt::MouseFocusReason);
}

void MapView::mouseMoveEvent(QMouseEvent* e) {
    // The corner follows the pointer unrounded and unchecked; the release does both. The review is
    // checked again because a key pressed during the drag may have emptied picked_, and the index
    // would then point at nothing.
    if (dragging_ && grabbed_ >= 0 && reviewingCorners()) {
        dragged_ = true;
        (*picked_)[grabbed_] = toImage(where(e));
        update();
    } else if (dragging_) {
        const QPoint d = e->pos() - dragFrom_;
        // Small jitter remains a click: 2 across and 1 down makes 3 and does not count, 2 and 2
        // makes 4 and starts a drag. After that dragFrom_ moves along, so each event pans only by
        // what is new.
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
    // a corner let go away from where it was taken up, moves seen on the way or not
    if (grabbed_ >= 0 && reviewingCorners() &&
        (dragged_ || (e->pos() - dragFrom_).manhattanLength() > 3)) {
        // the corner goes where it was let go, if the four still make a frame
        const int k = std::exchange(grabbed_, -1);
        (*picked_)[k] = grabbedFrom_;
        moveCorner(k, toImage(where(e)));
        return;
    }
    grabbed_ = -1;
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
        // 0.8 is 1/1.25, so one minus undoes one plus.
        zoomBy(0.8, centre);
        break;
    case Qt::Key_Left:
        // The arrows move the view, so the image goes the opposite way: Left shifts it 60 pixels
        // to the right.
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
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Outside a review Enter goes to the base class, which leaves the event for the parent
        // widget.
        if (reviewingCorners()) {
            acceptCorners();
            break;
        }
        QWidget::keyPressEvent(e);
        return;
    case Qt::Key_Backspace:
        // The review must be tested first: four found corners are also a list that is not empty,
        // and the next branch would take away only the last.
        if (reviewingCorners()) {
            askForCorners({}); // the found corners dropped: all four clicked
            break;
        }
        if (picked_ && !picked_->empty()) {
            picked_->pop_back();
            promptCorner();
            update();
            break;
        }
        QWidget::keyPressEvent(e);
        return;
    case Qt::Key_Escape:
        // Escape gives up one thing at a time, picking before measuring; with neither under way it
        // goes on to the base class.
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

// An empty text tells the status line that no place is under the pointer any more.
void MapView::leaveEvent(QEvent*) { emit pointerMoved(QString()); }

} // namespace dravolt
