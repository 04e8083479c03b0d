#pragma once
// The map view: the scanned image of the calibration with its calibration points, corners and
// a graticule drawn through the georeferencing model; measures the offset for the shift by a
// ground point and a click on the scan.
//
// Pixels: image coordinates in the calibration points' convention (no half-pixel shift). What
// the status line says of a pixel and what a click on a frame's corner stores are one number:
// the nearest whole pixel, the one the calibration file holds.

#include "document.h"
#include "groundtruth.h"
#include "image.h"
#include "model.h"
#include "viewport.h"

#include <QImage>
#include <QPolygonF>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class QThread;

namespace dravolt {

using georef::GroundPoint;
using georef::GroundTruth;

class MapView : public QWidget {
    Q_OBJECT
public:
    explicit MapView(QWidget* parent = nullptr);
    ~MapView() override;

    /// Shows a calibration: the model and everything drawn through it are rebuilt; the image is
    /// looked for again and read off the interface thread when its name or folder changed.
    void setCalibration(const calibration::Document& doc, const QString& calibrationFile);
    /// The next calibration looks for its image again and reads it anew (a file opened again).
    void forgetImage() {
        imageKey_.clear();
        imagePath_.clear();
    }
    /// Nothing to show, with the reason.
    void clear(const QString& why);
    /// The ground truth drawn over the scan, on WGS 84.
    void setGroundTruth(GroundTruth truth);
    const GroundTruth& groundTruth() const { return truth_; }

    /// Scale and position so that the whole image (or all points) is in view.
    void fitToWindow();
    /// Screen pixels per image pixel.
    double zoom() const { return view_.scale; }
    /// Zooms by factor (kept within 1/256…32 screen pixels per image pixel), the image pixel
    /// under the screen point `around` staying there.
    void zoomBy(double factor, QPointF around);
    /// Moves the image with a drag of screenDelta screen pixels.
    void panBy(QPointF screenDelta);

    // Measuring the offset: a ground point, then the same feature on the scan.
    enum class Measure { Off, GroundPoint, MapPoint };
    void startMeasuring();
    void cancelMeasuring();
    Measure measuring() const { return measure_; }
    /// The ground point, on WGS 84; the view then waits for the click on the scan.
    void setGroundPoint(const GroundPoint& p);
    std::optional<GroundPoint> groundPoint() const { return ground_; }
    /// What a click at an image pixel does while measuring (tests click through this too).
    void clickImage(QPointF imagePixel);

    // Picking a sheet's frame: the image alone, then its four corners clicked in turn
    // (north-west, north-east, south-east, south-west); Backspace takes back the last one.
    /// Shows the image without any calibration and waits for the first corner; `note`, when
    /// given, is said before the prompt (why no corners were found on the scan).
    void startCornerPicking(const QString& imagePath, const QString& note = QString());
    /// Offers corners found on the scan (NW, NE, SE, SW, image pixels) once picking has started:
    /// Enter takes them; a corner dragged, or a click that puts the nearest corner there (within
    /// a tenth of the frame's shorter side), corrects one; Backspace drops them all for the four
    /// clicks. `note` is said first.
    /// `quarterTurns`: the scan's quarter turns clockwise the corners were found at (a correction
    /// keeps to them; the calibration is made for them).
    void proposeCorners(const std::vector<QPointF>& found, const QString& note,
                        int quarterTurns = 0);
    /// The quarter turns of the corners under review or last taken; 0 for corners clicked.
    int cornersQuarterTurns() const { return cornerTurns_; }
    /// Asks for the four clicks once picking has started, after `note` (why none were found),
    /// which stays on the map, with the corner asked for, until the corners are taken.
    void askForCorners(const QString& note);
    /// What the map says over the scan while the corners are clicked; empty when nothing.
    QString pickingNote() const;
    /// Takes the four corners shown (Enter).
    void acceptCorners();
    void cancelCornerPicking();
    bool pickingCorners() const { return picked_.has_value(); }
    /// Corners found on the scan are shown for the user to accept or correct.
    bool reviewingCorners() const { return picked_ && picked_->size() == 4; }
    /// The corners clicked so far, image pixels.
    std::vector<QPointF> pickedCorners() const {
        return picked_ ? *picked_ : std::vector<QPointF>{};
    }
    /// The image's size in pixels once it is read; invalid before.
    QSize imageSize() const { return imageSize_; }

    const georef::Model* model() const { return model_ ? &*model_ : nullptr; }
    /// Why the calibration cannot be drawn, or empty.
    QString modelProblem() const { return modelProblem_; }
    /// Why the image is not shown (not found: the names tried; unreadable: the reason), or
    /// empty.
    QString imageProblem() const { return imageProblem_; }
    bool imageReady() const { return !tile_.isNull(); }
    /// A warning naming both sizes where the image's differs from the calibration's IWH line,
    /// else empty.
    QString sizeMismatch() const;

    struct GraticuleLine {
        bool meridian;   // a line of longitude; otherwise of latitude
        double degrees;  // its value on the map's datum
        QPolygonF image; // its course in image pixels
    };
    /// The graticule as drawn now, and its spacing in degrees.
    const std::vector<GraticuleLine>& graticule();
    double graticuleStep() const { return step_; }

    /// How many points of the ground truth fall on the map.
    std::size_t truthOnMap() const;

    /// An image pixel's place in the view, in screen pixels from its top-left corner, and back.
    QPointF toScreen(QPointF image) const;
    QPointF toImage(QPointF screen) const;
    /// The text for the status line about the place under an image pixel.
    QString placeText(QPointF imagePixel) const;

signals:
    /// The place under the pointer, for the status line; empty when there is none.
    void pointerMoved(const QString& text);
    /// The measured offset, ground minus map, in arc seconds.
    void offsetMeasured(double northSeconds, double eastSeconds);
    /// What the user should do next, or what just happened.
    void message(const QString& text);
    void measuringChanged(dravolt::MapView::Measure state);
    /// The graticule's datum and spacing, for the map's status line.
    void legendChanged(const QString& text);
    /// A measurement was given up (Esc).
    void measuringCancelled();
    /// The image was opened (or could not be) and a part of it is drawn.
    void imageChanged();
    /// The four corners of a sheet's frame were clicked: NW, NE, SE, SW, image pixels.
    void cornersPicked(const std::vector<QPointF>& corners);
    /// Picking the corners was given up.
    void cornerPickingCancelled();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    struct Worker;
    void openImage(const QString& path);
    void requestTile();
    void tileArrived(QImage image, QRectF source);
    void rebuildOverlay();
    void projectTruth();
    georef::Area contentArea() const; // what a fit shows whole, in image pixels
    QRectF visibleImageRect() const;
    void setMeasure(Measure m);
    void refreshPointer(); // the place under a pointer that stood still while the view moved

    // the calibration
    std::optional<georef::Model> model_;
    QString modelProblem_;
    std::vector<QPointF> corners_; // MMPXY, in image pixels
    std::vector<QPointF> points_;  // the model's points, in image pixels
    std::size_t worst_ = 0;        // the point farthest from the fit, or points_.size()

    // the image, read by the worker
    QString imageKey_; // the calibration's file and image line the image was looked for by
    QString imagePath_;
    QSize imageSize_;
    std::optional<georef::ImageSize> declaredSize_; // what the calibration's IWH line says
    QString imageProblem_;
    QImage tile_;
    QRectF tileSource_;
    std::unique_ptr<Worker> worker_;
    std::shared_ptr<std::atomic<int>> generation_;

    // the view
    georef::Viewport view_;
    bool userMoved_ = false; // zoomed or panned since the last fit
    QString calibrationFile_;
    QPoint dragFrom_;
    bool dragging_ = false;
    bool dragged_ = false;

    // graticule, cached for the area and spacing it was made for
    std::vector<GraticuleLine> graticule_;
    QRectF graticuleArea_;
    double step_ = 0;
    QString legend_;
    bool graticuleStale_ = true;

    // ground truth
    GroundTruth truth_;
    std::vector<QPointF> waypointPixels_;
    std::vector<QPolygonF> trackPixels_;
    std::optional<GroundPoint> ground_;
    Measure measure_ = Measure::Off;
    // while picking a frame's corners; four are found ones under review (the fourth click
    // takes the corners at once)
    std::optional<std::vector<QPointF>> picked_;
    int cornerTurns_ = 0; // the quarter turns the corners under review were found at
    QString askedWhy_;    // why the corners are clicked (what the search found), while they are
    int grabbed_ = -1;    // the found corner being dragged
    QPointF grabbedFrom_; // where it was before the drag
    /// Asks for the next corner, after the reason a click was refused when there is one, or
    /// after a note.
    void promptCorner(const QString& refused = QString(), const QString& note = QString());
    /// Tells how to take or correct the corners shown, after `before`.
    void promptReview(const QString& before);
    /// Ends the picking with the four corners picked, and gives them.
    void takeCorners();
    /// Puts corner k of the corners under review at an image pixel (the nearest whole one),
    /// unless the four then make no frame; says what was done.
    void moveCorner(int k, QPointF imagePixel);
    /// The corner under review whose mark is within reach of a screen point, or -1.
    int cornerNear(QPointF screen) const;
};

} // namespace dravolt
