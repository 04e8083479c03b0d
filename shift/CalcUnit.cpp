/*
 * Works out how far a map is displaced from the ground, using two points clicked in OziExplorer,
 * and hands the opposite offset to two edit fields given by the caller. Showing the dialog starts
 * listening for clicks, and closing it stops that. Each click is stored as the ground or the map
 * point, depending on which button is down, and a refresh then recomputes the offset and the
 * labels. Offsets are held in degrees and turned into arc seconds for display and for the fields.
 */
#include "CalcUnit.h"

#include "NumericEdit.h"
#include "OziAPIDyn.h"
#include "angles.h"
#include "cp1251.h"
#include "longitude.h"
#include "textforms.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

#include <cmath>

namespace dravolt {

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Delphi-style picture formats: at least `digits` integer digits and `decimals` decimals,
// a half rounded away from zero, no minus sign on a value that shows as zero.
QString formatNumber(double v, int digits, int decimals) {
    // numberText takes the decimals before the digits, the reverse of the order here. With digits
    // 1 and decimals 2, 0.5 gives 0.50.
    return QString::fromStdString(
        calibration::numberText(v, decimals, digits, calibration::Half::AwayFromZero));
}

QString pointText(const TCalcDlg::PickedPoint& p) {
    if (p.name.isEmpty())
        return {};
    return FormatDMS(p.lat) + u("N ") + FormatDMS(p.lon) + u("E  (") + p.name + u(")");
}

} // namespace

QString FormatDMS(double x) {
    return QString::fromStdString(geodesy::dmsText(x, geodesy::Dms::Picked));
}

// north and east are kept as plain pointers and written to on Ok, so both fields must still exist
// then.
TCalcDlg::TCalcDlg(NumericEdit* north, NumericEdit* east, QWidget* parent)
    : QDialog(parent), north_(north), east_(east) {
    setObjectName(u("CalcDlg"));
    setWindowTitle(u("Укажите в OziExplorer точку:"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setModal(false);
    // the controls stand below a short instruction
    constexpr int kTop = 44;
    QFont bold = font();
    bold.setBold(true);
    // wide enough for a picked point with a short name, whatever the font
    const int pointWidth = QFontMetrics(bold).horizontalAdvance(
        u("00\u00B000'00.00\"N 000\u00B000'00.00\"E  (Point00)"));
    // Point labels start at 128 and may run to 8 pixels from the right edge, so the sample text
    // fits uncut. At the minimum width of 393 that leaves 257 pixels.
    setFixedSize(qMax(393, 128 + pointWidth + 16), 105 + kTop);
    auto speedButton = [&](const char* name, const char* text, int top) {
        auto* b = new QToolButton(this);
        b->setObjectName(u(name));
        b->setText(u(text));
        b->setFont(bold);
        b->setCheckable(true);
        // the button that is down says which point the next click sets: make it plain to see
        b->setStyleSheet(u("QToolButton:checked { background-color: palette(highlight); "
                           "color: palette(highlighted-text); }"));
        b->setGeometry(8, top + kTop, 105, 25);
        return b;
    };
    auto label = [&](const char* name, const char* text, int left, int top) {
        auto* l = new QLabel(u(text), this);
        l->setObjectName(u(name));
        l->setFont(bold);
        l->move(left, top + kTop);
        l->adjustSize();
        return l;
    };
    HelpLabel =
        new QLabel(u("Щёлкните в OziExplorer точку на местности (путевую точку), затем ту же "
                     "точку на карте. «Ok» перенесёт смещение в поля North и East."),
                   this);
    HelpLabel->setObjectName(u("HelpLabel"));
    HelpLabel->setWordWrap(true);
    HelpLabel->setGeometry(8, 4, width() - 16, kTop - 6);
    EButton = speedButton("EButton", "на местности", 8);
    MButton = speedButton("MButton", "на карте       ", 40);
    auto* group = new QButtonGroup(this);
    // Checking one button releases the other; ObjectClicked relies on this and tests EButton
    // alone.
    group->setExclusive(true);
    group->addButton(EButton);
    group->addButton(MButton);
    EButton->setChecked(true);
    ELabel = label("ELabel", "", 128, 16);
    MLabel = label("MLabel", "", 128, 48);
    STLabel = label("STLabel", "Смещение (сек.)", 8, 80);
    SLabel = label("SLabel", "", 128, 80);
    OkBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), u("Ok"), this);
    OkBtn->setObjectName(u("OkBtn"));
    OkBtn->setFont(bold);
    OkBtn->setGeometry(width() - 81, 72 + kTop, 75, 25);
    // With this off, Enter does not press Ok, as it would for an ordinary push button in a
    // QDialog.
    OkBtn->setAutoDefault(false);
    connect(OkBtn, &QPushButton::clicked, this, &TCalcDlg::OKBtnClick);
}

TCalcDlg::~TCalcDlg() {
    // The click callback holds this, so a dialog destroyed while still shown must stop the clicks.
    if (isVisible())
        ozilink::StopObjectClicks();
}

void TCalcDlg::showEvent(QShowEvent* event) {
    // Centred on the first show; later shows leave the window where the user put it.
    if (!placed_ && screen()) {
        move(screen()->availableGeometry().center() - rect().center());
        placed_ = true;
    }
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example on restoring a minimised
    // window, and must not wipe the points already picked.
    if (!event->spontaneous())
        FormShow();
}

void TCalcDlg::FormShow() {
    // An empty name marks a point as not picked, so the old coordinates can stay: the refresh
    // ignores them.
    groundPoint.name.clear();
    mapPoint.name.clear();
    RefreshPickedPoints();
    EButton->setChecked(true);
    ozilink::StartObjectClicks([this](double lat, double lon, const std::string& name) {
        ObjectClicked(lat, lon, fromCp1251(name));
    });
}

void TCalcDlg::ObjectClicked(double lat, double lon, const QString& name) {
    // Changes lat and lon in place, so both points are stored in one datum and can be compared.
    ozilink::ConvertFromOziMapDatum(lat, lon);
    if (EButton->isChecked()) {
        groundPoint = {name, lat, lon};
        // The next click sets the map point. Further clicks replace that one until the user
        // presses EButton again.
        MButton->setChecked(true);
    } else {
        mapPoint = {name, lat, lon};
    }
    RefreshPickedPoints();
}

void TCalcDlg::RefreshPickedPoints() {
    // a long name is cut short, and shown whole in the hint
    for (auto [label, point] : {std::pair{ELabel, &groundPoint}, std::pair{MLabel, &mapPoint}}) {
        const QString full = pointText(*point);
        const int room = width() - label->x() - 8;
        label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, room));
        label->setToolTip(full);
        label->adjustSize();
    }
    // Zero in both offsets stands for nothing to transfer: SLabel goes blank and Ok leaves the
    // fields alone.
    if (groundPoint.name.isEmpty() || mapPoint.name.isEmpty()) {
        offsetNorth = offsetEast = 0;
    } else {
        const geodesy::Displacement d =
            geodesy::displacement(groundPoint.lat, groundPoint.lon, mapPoint.lat, mapPoint.lon);
        offsetNorth = d.north;
        offsetEast = d.east;
    }
    if (offsetNorth == 0 && offsetEast == 0)
        SLabel->clear();
    else
        SLabel->setText(formatNumber(offsetNorth * 3600, 1, 2) + u(" N  ") +
                        formatNumber(offsetEast * 3600, 1, 2) + u(" E"));
    SLabel->adjustSize();
}

void TCalcDlg::OKBtnClick() {
    if (offsetNorth != 0 || offsetEast != 0) {
        // An offsetNorth of 0.001 degrees is shown as 3.60 N and written here as -3.6.
        north_->setValue(-offsetNorth * 3600);
        east_->setValue(-offsetEast * 3600);
    }
    close();
}

void TCalcDlg::closeEvent(QCloseEvent* event) {
    FormClose();
    QDialog::closeEvent(event);
}

void TCalcDlg::FormClose() { ozilink::StopObjectClicks(); }

} // namespace dravolt
