#pragma once
// A numeric field for an offset in arc seconds: shows two decimals and the arc-second sign
// (12.50"), an empty box for 0, keeps the value at full precision, and takes a value outside
// its limits as the nearest limit.

#include <QDoubleSpinBox>

namespace dravolt {

class NumericEdit : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit NumericEdit(QWidget* parent = nullptr);

    QString textFromValue(double value) const override;
    /// An offset as the field shows it, with 0 (which the field shows as empty) written out:
    /// "-5.50\"", "0\"".
    static QString offsetText(double value);
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

signals:
    /// Enter or Return was pressed in the field, after its text was taken as the value.
    void returnPressed();
    /// The user changed the text (not setValue).
    void edited();

protected:
    /// The wheel scrolls the window, never the offset.
    void wheelEvent(QWheelEvent* event) override;
    /// (Undo and redo keys are left to the window, which undoes the calibration text.)
    void keyPressEvent(QKeyEvent* event) override;

private:
    static QString bare(QString text);
};

} // namespace dravolt
