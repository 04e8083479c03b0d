#pragma once
// Shared by the map view's own files only: the image reader's thread and the conversions
// between Qt's points and the core's pixels.

#include "MapView.h"

#include <QMouseEvent>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QThread>

#include <optional>
#include <string>

namespace dravolt {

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

inline QString text(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }
inline QPointF qt(georef::Pixel p) { return {p.x, p.y}; }
inline georef::Pixel pixel(QPointF p) { return {p.x(), p.y()}; }

inline QPointF where(const QMouseEvent* e) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return e->position();
#else
    return e->localPos();
#endif
}

} // namespace dravolt
