#include "StatusLine.h"

#include <QPainter>
#include <QResizeEvent>

namespace uikit {

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
    connect(this, &QStatusBar::messageChanged, this, [this] { fitHeight(); });
}

QRect StatusLine::textArea() const {
    const int margin = fontMetrics().averageCharWidth();
    return rect().adjusted(margin, 0, -margin, 0);
}

void StatusLine::fitHeight() {
    const QString message = currentMessage();
    const int line = fontMetrics().height();
    const int needed = message.isEmpty()
                           ? 0
                           : fontMetrics()
                                 .boundingRect(QRect(0, 0, qMax(1, textArea().width()), 100 * line),
                                               Qt::TextWordWrap, message)
                                 .height();
    // one line as the status bar has it, more only while a message needs them
    setMinimumHeight(needed > line ? needed + line / 2 : 0);
    update();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    if (event->oldSize().width() != event->size().width())
        fitHeight();
}

void StatusLine::paintEvent(QPaintEvent* event) {
    const QString message = currentMessage();
    if (message.isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setPen(palette().windowText().color());
    p.drawText(textArea(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, message);
}

} // namespace uikit
