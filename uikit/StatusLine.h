#pragma once
// A window's status line whose message wraps at word boundaries onto further lines where the
// window is too narrow for it (a large scale factor, a narrow screen), instead of being cut off
// in the middle of a word.

#include <QStatusBar>

namespace uikit {

class StatusLine : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The height the message needs at the present width, at least one line's.
    void fitHeight();
    QRect textArea() const;
};

} // namespace uikit
