// The map view's image: opened and read in tiles on the worker's thread.
#include "MapViewParts.h"

#include "uikit.h"

#include <QDir>

#include <cstring>

namespace dravolt {

using uikit::u;

// Starts opening the image at path and returns at once; the result comes back later from the
// worker. The size is emptied first, so until then requestTile returns before it counts the
// generation up, and the reply to this opening still finds its own number.
void MapView::openImage(const QString& path) {
    imagePath_ = path;
    imageSize_ = QSize();
    tile_ = QImage();
    tileSource_ = QRectF();
    const int generation = ++*generation_;
    // An empty path closes the image. The raster is dropped on the worker's thread, where it is
    // also opened and read, and the new generation discards the reply of an opening still under
    // way.
    if (path.isEmpty()) {
        QMetaObject::invokeMethod(worker_->context, [w = worker_.get()] { w->raster.reset(); });
        emit imageChanged();
        return;
    }
    const auto file = uikit::toPath(path);
    QMetaObject::invokeMethod(worker_->context, [this, w = worker_.get(), file, generation,
                                                 latest = generation_] {
        // Dropped before the opening is tried: if that throws, no raster is left and later tile
        // requests end at their check for one.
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
            if (!problem.isEmpty()) {
                imageProblem_ = u("Снимок «%1» не читается:\n%2")
                                    .arg(QDir::toNativeSeparators(imagePath_), problem);
                // said where the user reads what just happened, not only over the view
                if (!picked_)
                    emit message(QString(imageProblem_).replace(QChar('\n'), QChar(' ')));
            }
            // Has to follow the message above: with picked_ reset earlier, the user would get both
            // messages for one failure.
            if (!problem.isEmpty() && picked_) {
                // no corner can be clicked on a scan that is not there
                picked_.reset();
                unsetCursor();
                emit message(u("Снимок не читается (%1): привязка по листу отменена").arg(problem));
                emit cornerPickingCancelled();
            }
            // The view is fitted before the tile is asked for, because requestTile reads the part
            // of the image now visible.
            if (!userMoved_)
                fitToWindow();
            requestTile();
            // Only a failure is announced here; after a successful opening tileArrived emits the
            // signal, once there are pixels.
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
    // The tile is asked for in device pixels: a view of 800 by 600 at a ratio of 1.5 gives 1200 by
    // 900.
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
            // With w = 1200, row 2 starts at px[2400] and takes 4800 bytes.
            for (int r = 0; r < h; ++r)
                std::memcpy(image.scanLine(r), px.data() + std::size_t(r) * w, std::size_t(w) * 4);
        } catch (const calibration::Error& e) {
            problem = text(e.what());
        }
        QMetaObject::invokeMethod(this, [this, image, area, problem] {
            if (!problem.isEmpty()) {
                const bool first = imageProblem_.isEmpty();
                imageProblem_ = u("Снимок «%1» не читается:\n%2")
                                    .arg(QDir::toNativeSeparators(imagePath_), problem);
                if (first) // (a part of the scan may have been drawn: said once)
                    emit message(QString(imageProblem_).replace(QChar('\n'), QChar(' ')));
                update();
                return;
            }
            tileArrived(image, area);
        });
    });
}

// Tile and source area are replaced together: painting places the tile by its area, so one read
// for an earlier view still lands on its own part of the scan.
void MapView::tileArrived(QImage image, QRectF source) {
    tile_ = std::move(image);
    tileSource_ = source;
    update();
    emit imageChanged();
}

} // namespace dravolt
