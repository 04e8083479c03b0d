#pragma once
// The offset dialog: the user clicks a point on the ground and the same point on the map in
// OziExplorer; "Ok" puts the offset that moves the map onto the ground into the main window.

#include "ozicall.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;

namespace dravolt {

class NumericEdit;

class TCalcDlg : public QDialog {
    Q_OBJECT
public:
    /// north and east: the offset fields that "Ok" fills.
    TCalcDlg(NumericEdit* north, NumericEdit* east, QWidget* parent = nullptr);
    ~TCalcDlg() override;

    QLabel* HelpLabel;
    QToolButton* EButton;
    QToolButton* MButton;
    QLabel* ELabel;
    QLabel* MLabel;
    QLabel* STLabel;
    QLabel* SLabel;
    QPushButton* OkBtn;

    /// A point clicked in OziExplorer, on WGS 84 (decimal degrees).
    struct PickedPoint {
        QString name; // empty: not picked
        double lat = 0, lon = 0;
    };
    const PickedPoint& pickedGround() const { return groundPoint; }
    const PickedPoint& pickedMap() const { return mapPoint; }

    /// A click in OziExplorer, in the datum of the map shown there.
    void ObjectClicked(double lat, double lon, const QString& name);
    void RefreshPickedPoints();
    void OKBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void FormClose();

    PickedPoint groundPoint, mapPoint;
    // degrees, map minus ground as the dialog shows it; Ok writes its opposite, ground minus
    // map in arc seconds, into the offset fields (the map view measures the same quantity)
    double offsetNorth = 0, offsetEast = 0;
    NumericEdit* north_;
    bool placed_ = false;
    NumericEdit* east_;
};

/// Degrees, minutes and seconds: 55.75 gives 55°45'00.00".
QString FormatDMS(double x);

} // namespace dravolt
