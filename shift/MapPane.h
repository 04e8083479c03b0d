#pragma once
// The pane beside the text: the map view with its own small tool bar.

#include "Dialogs.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace dravolt {

class MapView;

class MapPane : public QWidget {
    Q_OBJECT
public:
    explicit MapPane(uikit::Dialogs& dialogs, QWidget* parent = nullptr);

    MapView* View;
    QToolButton* FitButton;
    QToolButton* TruthButton;
    QLineEdit* GroundEdit;
    QToolButton* MeasureButton;
    QToolButton* SheetButton; // a new calibration from a sheet's name and four clicks
    /// The sheet button's own tip (the last frame search's account is put after it).
    static QString sheetButtonHint();
    QLabel* PositionLabel; // the map's status line: the place under the pointer
    QLabel* LegendLabel;   // and the graticule's datum and spacing

    /// Reads a GPX file as ground truth; a file that does not read is reported and nothing of
    /// it is loaded. True when loaded.
    bool loadGroundTruth(const QString& path);
    /// Takes the typed ground point and waits for the click on the scan.
    void takeTypedGroundPoint();

private:
    uikit::Dialogs& dialogs_;
    QString truthFolder_;
};

} // namespace dravolt
