#pragma once
// The tool bar's pictures, drawn at run time; Qt greys them for disabled buttons.

#include <QIcon>

namespace dravolt::icons {

QIcon open();
QIcon save();
QIcon corners();
QIcon calc();
QIcon shift();
QIcon waypoints();
/// The calibration points as a file.
QIcon pointsFile();
/// The scan with a graticule: the map view.
QIcon mapView();

} // namespace dravolt::icons
