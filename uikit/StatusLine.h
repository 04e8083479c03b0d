#pragma once
// A window's status line that stays one line high whatever it says: a message wider than the
// line is cut at its end with an ellipsis, and the whole message is the line's tooltip, so that
// a long message never takes room from the rest of the window.

#include <QStatusBar>

namespace uikit {

class StatusLine : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    /// The message as the line shows it at its present width: whole, or cut with "…".
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The tooltip: the whole message while it is cut, none otherwise.
    void updateToolTip();
    QRect textArea() const;
};

} // namespace uikit
