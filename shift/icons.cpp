/*
 * Paints the program's icons in code, so no image files are needed. Each public function passes
 * draw a painting routine laid out on a 16 by 16 grid, and draw runs it once per size and derives
 * the disabled look from the result. Shapes painted later cover earlier ones, so the order of
 * calls within a routine matters. QPixmap needs a running QGuiApplication, so these functions
 * cannot be called before it exists.
 */
#include "icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace dravolt::icons {

namespace {

// The routine runs twice, each time on a fresh painter, so it must set its own pen and brush and
// keep nothing between runs.
QIcon draw(const std::function<void(QPainter&)>& paint) {
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pm(size, size);
        // A new pixmap's contents are undefined, so it is cleared before anything is drawn.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // Pen widths grow with the shapes: at size 32 the factor is 2 and a 0.8 pen covers 1.6
        // pixels.
        p.scale(size / 16.0, size / 16.0);
        paint(p);
        p.end();
        icon.addPixmap(pm);
        // faded by hand: a style's own greying leaves dark grey ink as it was
        QPixmap faded(size, size);
        faded.fill(Qt::transparent);
        QPainter f(&faded);
        f.setOpacity(0.3);
        // No scaling here, as pm already has its final size.
        f.drawPixmap(0, 0, pm);
        f.end();
        icon.addPixmap(faded, QIcon::Disabled);
    }
    return icon;
}

const QColor kInk(40, 40, 40);

} // namespace

QIcon open() {
    return draw([](QPainter& p) {
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(1.5, 4.5, 12, 9));
        p.setBrush(QColor(250, 220, 120));
        // The flap leans right, its top edge reaching 15.0 while the back ends at 13.5, which
        // makes the folder look open.
        QPolygonF flap({{3.5, 7.5}, {15.0, 7.5}, {13.0, 13.5}, {1.5, 13.5}});
        p.drawPolygon(flap);
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(1.5, 3.0, 5, 1.5));
    });
}

QIcon save() {
    return draw([](QPainter& p) {
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(QColor(60, 90, 170));
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 1.5, 8, 5));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRectF(4, 9.5, 8, 5));
    });
}

QIcon corners() {
    return draw([](QPainter& p) {
        p.setPen(QPen(QColor(120, 120, 120), 0.8, Qt::DotLine));
        p.setBrush(QColor(225, 240, 220));
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        p.setPen(QPen(QColor(200, 30, 30), 1.6));
        for (QPointF c :
             {QPointF(2.5, 2.5), QPointF(13.5, 2.5), QPointF(13.5, 13.5), QPointF(2.5, 13.5)}) {
            // The signs turn each stroke inward: from x = 2.5 it runs to 6.5, from 13.5 back to
            // 9.5.
            const double sx = c.x() < 8 ? 1 : -1, sy = c.y() < 8 ? 1 : -1;
            p.drawLine(c, c + QPointF(4 * sx, 0));
            p.drawLine(c, c + QPointF(0, 4 * sy));
        }
    });
}

QIcon calc() {
    return draw([](QPainter& p) {
        p.setPen(QPen(kInk, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(4.5, 11.5), 2.5, 2.5);
        p.setPen(QPen(QColor(200, 30, 30), 1.0));
        p.drawEllipse(QPointF(11.5, 4.5), 2.5, 2.5);
        p.setPen(QPen(QColor(30, 100, 200), 1.2, Qt::DashLine));
        // The ends sit on the circles' rims: 2.5 · 0.707 is about 1.8, so 4.5 + 1.8 = 6.3 and 11.5
        // - 1.8 = 9.7.
        p.drawLine(QPointF(6.3, 9.7), QPointF(9.7, 6.3));
    });
}

QIcon shift() {
    return draw([](QPainter& p) {
        p.setPen(QPen(QColor(20, 130, 40), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(2.5, 13.5), QPointF(12.5, 3.5));
        p.drawPolyline(QPolygonF({{7.0, 3.5}, {12.5, 3.5}, {12.5, 9.0}}));
    });
}

QIcon waypoints() {
    return draw([](QPainter& p) {
        QPainterPath pin;
        pin.moveTo(8, 15);
        pin.cubicTo(3, 9, 3, 7, 3, 6);
        // Starts at (3, 6), where the curve before it ended. The negative sweep goes clockwise
        // over the top to (13, 6); a positive one would pass underneath.
        pin.arcTo(QRectF(3, 1, 10, 10), 180, -180);
        pin.cubicTo(13, 7, 13, 9, 8, 15);
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(QColor(220, 60, 50));
        p.drawPath(pin);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 6), 2, 2);
    });
}

QIcon pointsFile() {
    return draw([](QPainter& p) {
        // a sheet with a folded corner, two points on it
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({{2.5, 1.5}, {10.5, 1.5}, {13.5, 4.5}, {13.5, 14.5}, {2.5, 14.5}}));
        p.drawPolyline(QPolygonF({{10.5, 1.5}, {10.5, 4.5}, {13.5, 4.5}}));
        // Without a pen the dots keep their exact radius and get no dark outline.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 60, 50));
        p.drawEllipse(QPointF(6, 8), 1.6, 1.6);
        p.drawEllipse(QPointF(10, 11.5), 1.6, 1.6);
    });
}

QIcon mapView() {
    return draw([](QPainter& p) {
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(QColor(235, 225, 190));
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setPen(QPen(QColor(0, 80, 230), 0.9));
        for (double x : {5.5, 10.5})
            p.drawLine(QPointF(x, 2.5), QPointF(x + 0.8, 13.5));
        for (double y : {6.5, 10.0})
            p.drawLine(QPointF(1.5, y), QPointF(14.5, y - 0.6));
        p.setPen(QPen(QColor(220, 0, 0), 1.2));
        // The circle stays hollow so that the grid lines show through it.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
    });
}

} // namespace dravolt::icons
