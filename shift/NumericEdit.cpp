/*
 * Turns typed text into a bounded number and a number back into text with two decimals and an
 * arc-second sign. Typing passes through validate, which lets numbers beyond the limits stand;
 * valueFromText clamps them and textFromValue formats the result. Both readers go through bare, so
 * text the field wrote itself can be read back.
 */
#include "NumericEdit.h"

#include "uikit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

#include <cmath>

namespace dravolt {

NumericEdit::NumericEdit(QWidget* parent) : QDoubleSpinBox(parent) {
    // Enough decimals that the spin box never rounds the value a double holds.
    setDecimals(15);
    setRange(-3600.0, 3600.0);
    setSingleStep(1.0);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setValue(0.0);
    connect(lineEdit(), &QLineEdit::textEdited, this, &NumericEdit::edited);
    uikit::leaveUndoToWindow(this);
}

QString NumericEdit::bare(QString text) {
    // Trimming comes last so that a space before the sign goes too: -5,50 " becomes -5.50.
    text.remove(QChar('"'));
    text.replace(QChar(','), QChar('.'));
    return text.trimmed();
}

QString NumericEdit::textFromValue(double value) const {
    // two decimals, a half away from zero; 0 as an empty field
    return value == 0.0 ? QString() : offsetText(value);
}

QString NumericEdit::offsetText(double value) {
    if (value == 0.0)
        return QStringLiteral("0\"");
    // std::round takes halves away from zero: 0.125 gives 12.5, then 13, and shows as 0.13".
    const double rounded = std::round(value * 100.0) / 100.0;
    return QString::number(rounded, 'f', 2) + QChar('"');
}

double NumericEdit::valueFromText(const QString& text) const {
    const QString t = bare(text);
    if (t.isEmpty())
        return 0.0;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Unreadable text, such as a lone minus, keeps the current value instead of becoming 0.
    if (!ok || !std::isfinite(v))
        return value();
    return qBound(minimum(), v, maximum());
}

QValidator::State NumericEdit::validate(QString& input, int&) const {
    const QString t = bare(input);
    if (t.isEmpty())
        return QValidator::Acceptable;
    if (t == QLatin1String("-") || t == QLatin1String("+") || t == QLatin1String(".") ||
        t == QLatin1String("-."))
        return QValidator::Intermediate;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v) || t.contains(QChar('e'), Qt::CaseInsensitive))
        return QValidator::Invalid;
    // 4000 is accepted here; refusing it would stop the user before valueFromText could take it as
    // 3600.
    return QValidator::Acceptable;
}

void NumericEdit::wheelEvent(QWheelEvent* event) { event->ignore(); }

void NumericEdit::keyPressEvent(QKeyEvent* event) {
    QDoubleSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // the field shows the value taken, clamped to its limits
        interpretText();
        lineEdit()->setText(textFromValue(value()));
        emit returnPressed();
    }
}

void NumericEdit::fixup(QString& input) const { input = textFromValue(valueFromText(input)); }

} // namespace dravolt
