// The map view's clicks that pick something: a ground point and its place on the scan, or a sheet's
// frame corners.
#include "MapViewParts.h"

#include "angles.h"
#include "commands.h"
#include "overlay.h"
#include "uikit.h"
#include "viewport.h"

#include <QCursor>
#include <QLineF>

#include <algorithm>
#include <array>
#include <cmath>

namespace dravolt {

using uikit::u;

// ---- measuring ----

void MapView::setMeasure(Measure m) {
    // The state is stored before measuringChanged goes out, so a slot that asks measuring()
    // already gets the new value.
    measure_ = m;
    setCursor(m == Measure::Off ? Qt::ArrowCursor : Qt::CrossCursor);
    emit measuringChanged(m);
    update();
}

// The states run Off, GroundPoint, MapPoint and back to Off. Without a model a click on the scan
// has no latitude and longitude, so the state stays as it was and the reason is told.
void MapView::startMeasuring() {
    if (!model_) {
        emit message(u("Смещение по карте измерить нельзя: ") + modelProblem_);
        return;
    }
    // A finished measurement leaves its ground point in place, so it is dropped here before a new
    // one is asked for.
    ground_.reset();
    setMeasure(Measure::GroundPoint);
    emit message(truth_.waypoints.empty()
                     ? u("Введите координаты наземной точки (WGS 84) или загрузите GPX")
                     : u("Щёлкните путевую точку GPX или введите координаты наземной точки"));
}

// Silent when nothing is being measured, which lets startCornerPicking() call it without a check
// of its own.
void MapView::cancelMeasuring() {
    if (measure_ == Measure::Off)
        return;
    ground_.reset();
    setMeasure(Measure::Off);
    emit measuringCancelled();
    emit message(u("Измерение смещения отменено"));
}

// It does not look at measure_: given a model, a call moves to MapPoint from any state and
// replaces an earlier ground point.
void MapView::setGroundPoint(const GroundPoint& p) {
    if (!model_)
        return;
    ground_ = p;
    setMeasure(Measure::MapPoint);
    const QString where = text(geodesy::dmsText(p.lat, geodesy::Dms::Latitude)) + u(" ") +
                          text(geodesy::dmsText(p.lon, geodesy::Dms::Longitude));
    // a place far off the map is more likely a typing slip than a large offset
    const bool far = georef::farOffTheMap(*model_, {p.lat, p.lon}, contentArea());
    emit message(
        u("Наземная точка %1%2%3. Теперь щёлкните то же место на снимке")
            .arg(where, p.name.empty() ? QString() : u(" (") + text(p.name) + u(")"),
                 far ? u(" — она далеко за краем карты, проверьте координаты") : QString()));
}

// ---- picking a sheet's frame ----

namespace {
// The same order as the entries of picked_: 0 is north-west, then clockwise round the sheet to 3,
// south-west.
const char* const kCornerNames[] = {"северо-западный", "северо-восточный", "юго-восточный",
                                    "юго-западный"};

// n counts the corners already picked, so with n = 1 the text asks for the north-east corner, "2
// из 4". It must be below 4, as the table is indexed unchecked; both callers see to that.
QString cornerAsked(std::size_t n) {
    return u("Щёлкните %1 угол рамки листа (%2 из 4)").arg(u(kCornerNames[n])).arg(n + 1);
}
} // namespace

// Measuring is cancelled first because that sets the arrow cursor, which the cross cursor further
// down then replaces.
void MapView::startCornerPicking(const QString& imagePath, const QString& note) {
    cancelMeasuring();
    model_.reset();
    modelProblem_.clear();
    imageProblem_.clear();
    declaredSize_.reset(); // the image stands alone, with no calibration's size to match
    points_.clear();
    corners_.clear();
    graticule_.clear();
    step_ = 0;
    // With no file remembered, the next calibration that comes from a file counts as another map
    // and starts whole in view.
    calibrationFile_.clear();
    imageKey_ = u("pick\n") + imagePath; // the calibration made from it finds it again
    userMoved_ = false;
    // An empty list, not an absent one, is what marks picking as begun. It has to exist before
    // promptCorner(), which reads its size without a check.
    picked_.emplace();
    cornerTurns_ = 0;
    askedWhy_.clear();
    setCursor(Qt::CrossCursor);
    openImage(imagePath);
    promptCorner({}, note);
    update();
}

void MapView::proposeCorners(const std::vector<QPointF>& found, const QString& note,
                             int quarterTurns) {
    // Proposals are dropped if picking has ended in the meantime. Exactly four are required, since
    // a list of four is what reviewingCorners() recognises; they replace any corners clicked so
    // far.
    if (!picked_ || found.size() != 4)
        return;
    *picked_ = found;
    cornerTurns_ = quarterTurns;
    askedWhy_.clear();
    promptReview(note);
    update();
}

void MapView::askForCorners(const QString& note) {
    if (!picked_)
        return;
    // Emptied but still present, so the review ends while picking goes on and clickImage()
    // collects corners again.
    picked_->clear();
    cornerTurns_ = 0; // clicked, they start from the north-west at the top left
    askedWhy_ = note;
    promptCorner({}, note);
    update();
}

// (said on the map too: a long reason leaves the status line's prompt cut at its end)
QString MapView::pickingNote() const {
    if (!picked_ || picked_->size() >= 4 || askedWhy_.isEmpty())
        return {};
    return askedWhy_ + u(".\n") + cornerAsked(picked_->size());
}

// The check matters: takeCorners() reads picked_ without one, and Enter must not hand over fewer
// than four corners.
void MapView::acceptCorners() {
    if (reviewingCorners())
        takeCorners();
}

// The corners are copied out and picking is ended before the signal, so a slot finds
// pickingCorners() false and may start something new. cornerTurns_ is left alone, because
// cornersQuarterTurns() still answers for the corners just taken.
void MapView::takeCorners() {
    const std::vector<QPointF> corners = *picked_;
    picked_.reset();
    unsetCursor();
    update();
    emit cornersPicked(corners);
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

// Needs picked_ to be present. A refusal takes precedence over a note, and Backspace is offered
// only once there is a corner to take back.
void MapView::promptCorner(const QString& refused, const QString& note) {
    const std::size_t n = picked_->size();
    if (n >= 4)
        return; // four corners are under review, not asked for
    const QString prompt =
        cornerAsked(n) + u(". Колесо — масштаб, перетаскивание и стрелки — сдвиг%1, Esc — отмена")
                             .arg(n ? u(", Backspace — заново предыдущий") : QString());
    // a refused click is said before the prompt, which stays
    if (!refused.isEmpty())
        emit message(refused + u(" — щёлчок не принят. ") + prompt);
    else if (!note.isEmpty())
        emit message(note + u(". ") + prompt);
    else
        emit message(prompt);
}

void MapView::promptReview(const QString& before) {
    emit message((before.isEmpty() ? QString() : before + u(". ")) +
                 u("Enter — принять углы; чтобы поправить угол, перетащите его или щёлкните, "
                   "где он на самом деле; Backspace — щёлкнуть все четыре заново, Esc — отмена"));
}

// Distance is measured on the screen, so the reach looks the same at any zoom: at 0.25 screen
// pixels per image pixel, 12 screen pixels span 48 image pixels.
int MapView::cornerNear(QPointF screen) const {
    if (!reviewingCorners())
        return -1;
    std::vector<georef::Pixel> marks;
    for (const QPointF& c : *picked_)
        marks.push_back(view_.toScreen(pixel(c)));
    const auto i = georef::nearestWithin(marks, pixel(screen), 12);
    return i ? static_cast<int>(*i) : -1;
}

// Needs four corners in picked_ and k from 0 to 3. The new place is tried in a copy and stored
// only if the four still make a frame. It is rounded first, so 1203.4, 877.6 is tested and stored
// as 1203, 878.
void MapView::moveCorner(int k, QPointF imagePixel) {
    const QPointF to(std::round(imagePixel.x()), std::round(imagePixel.y()));
    std::array<ImagePixel, 4> asPixels;
    for (int i = 0; i < 4; ++i) {
        const QPointF c = i == k ? to : (*picked_)[i];
        asPixels[i] = {c.x(), c.y()};
    }
    const std::string problem =
        FrameProblem(asPixels, imageSize_.width(), imageSize_.height(), cornerTurns_);
    if (!problem.empty()) {
        // The name and the reason go in through one two-argument arg(), so a percent sign in
        // either is not taken for a place marker.
        promptReview(u("Угол рамки %1 (%2) не перенесён: %3")
                         .arg(k + 1)
                         .arg(u(kCornerNames[k]), text(problem)));
        update();
        return;
    }
    (*picked_)[k] = to;
    promptReview(u("Угол рамки %1 (%2) перенесён на пиксель %3, %4")
                     .arg(k + 1)
                     .arg(u(kCornerNames[k]))
                     .arg(to.x())
                     .arg(to.y()));
    update();
}

// Picking comes before measuring: while picked_ is present, every path returns before the
// measuring code.
void MapView::clickImage(QPointF imagePixel) {
    if (picked_) {
        // Both frame checks need the image's width and height, which are unknown until it has been
        // read.
        if (!imageSize_.isValid()) {
            if (reviewingCorners())
                promptReview(u("Снимок ещё не прочитан"));
            else
                promptCorner(u("Снимок ещё не прочитан"));
            return;
        }
        if (reviewingCorners()) {
            // the found corner nearest the click goes there, if the click is near it at all: a
            // stray click does not bend the frame
            const std::vector<QPointF>& c = *picked_;
            // The search starts with the side from south-west to north-west, and the loop adds the
            // other three. For a 4000 by 3000 frame the shortest side is 3000, so a click up to
            // 300 pixels from its nearest corner moves it and one at 301 is refused.
            int nearest = 0;
            double shortest = QLineF(c[3], c[0]).length();
            for (int k = 1; k < 4; ++k) {
                if (QLineF(c[k], imagePixel).length() < QLineF(c[nearest], imagePixel).length())
                    nearest = k;
                shortest = std::min(shortest, QLineF(c[k - 1], c[k]).length());
            }
            const double away = QLineF(c[nearest], imagePixel).length();
            if (away > shortest / 10) {
                promptReview(u("Щелчок далеко от углов рамки (до ближайшего, %1, %2 пикс.): "
                               "поправьте угол щелчком рядом с ним")
                                 .arg(u(kCornerNames[nearest]))
                                 .arg(std::lround(away)));
                return;
            }
            moveCorner(nearest, imagePixel);
            return;
        }
        // the corner as the file will hold it: whole pixels
        const QPointF corner(std::round(imagePixel.x()), std::round(imagePixel.y()));
        // The new corner is judged together with those before it and joins picked_ only if
        // accepted; after a refusal the same corner is asked for again.
        std::vector<ImagePixel> asPixels;
        for (const QPointF& c : *picked_)
            asPixels.push_back({c.x(), c.y()});
        asPixels.push_back({corner.x(), corner.y()});
        const std::string problem =
            FrameCornerProblem(asPixels, imageSize_.width(), imageSize_.height());
        if (!problem.empty()) {
            promptCorner(text(problem));
            return;
        }
        picked_->push_back(corner);
        if (picked_->size() < 4) {
            promptCorner();
            update();
            return;
        }
        takeCorners();
        return;
    }
    if (measure_ == Measure::GroundPoint) {
        // within 12 screen pixels of a waypoint's mark
        std::vector<georef::Pixel> marks;
        // The marks keep the order and number of truth_.waypoints, so the index found here also
        // picks the waypoint.
        for (const QPointF& w : waypointPixels_)
            marks.push_back(view_.toScreen(pixel(w)));
        if (const auto i = georef::nearestWithin(marks, view_.toScreen(pixel(imagePixel)), 12))
            setGroundPoint(truth_.waypoints[*i]);
        else
            emit message(u("Здесь нет путевой точки GPX: щёлкните точку GPX или введите "
                           "координаты наземной точки"));
        return;
    }
    // An ordinary click with no measurement under way ends here and does nothing.
    if (measure_ != Measure::MapPoint || !ground_ || !model_)
        return;
    // If the conversion throws, the state is still MapPoint and the ground point is kept, so the
    // user can click again. The offset is ground minus map: a ground point lying north of the
    // clicked place gives a positive north part.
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
