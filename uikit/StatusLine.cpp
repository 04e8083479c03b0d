/*
 * Shows the message painted by hand, elided to the present width, with the full text as tooltip
 * when it is cut. A new message and a resize both recompute the tooltip, since either can change
 * whether the text fits.
 */
#include "StatusLine.h"

#include <QPainter>
#include <QResizeEvent>

namespace uikit {

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
    connect(this, &QStatusBar::messageChanged, this, [this] {
        updateToolTip();
        update();
    });
}

QRect StatusLine::textArea() const {
    const int margin = fontMetrics().averageCharWidth();
    return rect().adjusted(margin, 0, -margin, 0);
}

QString StatusLine::shownText() const {
    // a message of several lines is read as one
    QString message = currentMessage();
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // In a very narrow window the margins can leave no width at all, so at least 1 is passed.
    return fontMetrics().elidedText(message, Qt::ElideRight, qMax(1, textArea().width()));
}

void StatusLine::updateToolTip() {
    const QString message = currentMessage();
    // Newlines become spaces here too, or a message of several lines would count as cut even when
    // it fits.
    setToolTip(shownText() == QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '))
                   ? QString()
                   : message);
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    updateToolTip();
}

void StatusLine::paintEvent(QPaintEvent* event) {
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setPen(palette().windowText().color());
    p.drawText(textArea(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace uikit
