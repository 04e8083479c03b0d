#pragma once
// Shared set-up for the window tests: sample calibrations, files in a temporary folder, and
// which OziExplorer library this run was given.

#include "MainUnit.h"
#include "OziAPIDyn.h"
#include "RecordingDialogs.h"
#include "standin/standin_control.h"

#include <QByteArray>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QToolButton>

#include <initializer_list>
#include <memory>
#include <tuple>

namespace testing_support {

/// The run was started with the stand-in on the library path.
inline bool withStandin() { return qEnvironmentVariable("MCT_OZI") == QLatin1String("standin"); }

/// A calibration: header lines 0 to 8 with the given datum line, Point lines, a corner block.
inline QByteArray sampleMap(const QByteArray& datumLine, const QList<QByteArray>& points,
                            const QByteArray& mmpnum = "MMPNUM,4", const QByteArray& eol = "\r\n") {
    QList<QByteArray> lines = {"OziExplorer Map Data File Version 2.2",
                               "Sheet",
                               "C:\\Maps\\sheet.png",
                               "1 ,Map Code,",
                               datumLine,
                               "Reserved 1",
                               "Reserved 2",
                               "Magnetic Variation,,,E",
                               "Map Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No"};
    lines += points;
    lines += {"Projection Setup,,,,,,,,,,",
              "Map Feature = MF ; Map Comment = MC",
              mmpnum,
              "MMPXY,1,0,0",
              "MMPXY,2,4000,0",
              "MMPXY,3,4000,3000",
              "MMPXY,4,0,3000",
              "MMPLL,1,  37.000000,  56.000000",
              "MMPLL,2,  37.500000,  56.000000",
              "MMPLL,3,  37.500000,  55.750000",
              "MMPLL,4,  37.000000,  55.750000",
              "MM1B,4.0"};
    return lines.join(eol) + eol;
}

inline const QByteArray kDegreePoint =
    "Point01,xy,  510,  226,in, deg,  55, 45.0000,N,  37, 30.0000,E, grid,   ,           ,"
    "           ,N";
inline const QByteArray kGridPoint =
    "Point01,xy,  294, 3126,in, deg,    ,        ,N,    ,        ,E, grid,   ,       4000,"
    "       4000,N";
inline const QByteArray kUnusedPoint =
    "Point02,xy,     ,     ,in, deg,    ,        ,N,    ,        ,E, grid,   ,           ,"
    "           ,N";

class Files {
public:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    static QByteArray read(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QTemporaryDir dir_;
};

/// Enabled commands, in tool-bar order, as one readable text.
inline QString enabledCommands(const dravolt::TMainForm& f) {
    QStringList on;
    if (f.SaveButton->isEnabled())
        on << "save";
    if (f.CornerButton->isEnabled())
        on << "corner";
    if (f.CalcButton->isEnabled())
        on << "calc";
    if (f.ShiftButton->isEnabled())
        on << "shift";
    if (f.WGSButton->isEnabled())
        on << "wgs";
    if (f.OziButton->isEnabled())
        on << "ozi";
    return on.join(' ');
}

inline QString memoText(const dravolt::TMainForm& f) {
    calibration::Document d;
    const_cast<dravolt::TMainForm&>(f).memoDocument(d);
    return QString::fromLatin1(QByteArray::fromStdString(d.save()));
}

/// What every window test has: the binding loaded as the run was started, and before each
/// test a fresh window, its dialogs answered from queues, and a folder for files.
struct WindowUnderTest {
    std::unique_ptr<RecordingDialogs> dialogs;
    std::unique_ptr<dravolt::TMainForm> form;
    std::unique_ptr<Files> files;

    /// True when the binding found the library exactly when the run was given the stand-in.
    static bool loadBinding() {
        ozilink::OziAPIDynLoad();
        return ozilink::LinkLoaded() == withStandin();
    }
    /// A fresh window; with the stand-in, a running OziExplorer that converts these datums by
    /// adding (dlat, dlon) degrees.
    void freshWindow(std::initializer_list<std::tuple<const char*, double, double>> datums) {
        if (withStandin()) {
            standin::reset();
            for (const auto& [name, dlat, dlon] : datums)
                standin::addDatum(name, dlat, dlon);
        }
        dialogs = std::make_unique<RecordingDialogs>();
        form = std::make_unique<dravolt::TMainForm>(*dialogs);
        files = std::make_unique<Files>();
    }
};

/// Opens path through the open button, answering the dialog.
inline void openThroughButton(dravolt::TMainForm& f, RecordingDialogs& d, const QString& path) {
    d.openNames.enqueue(path);
    f.OpenButton->click();
}

} // namespace testing_support
