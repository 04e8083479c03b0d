/*
 * Builds the pane around the map view, with buttons and a coordinate field above it and a position
 * read-out and legend below, and connects them. The view holds the state of an offset measurement;
 * the button and the field ask it for changes and then follow its signals. A typed ground point
 * goes through takeTypedGroundPoint, whether Enter or the measure button brings it there. Ground
 * truth goes from a GPX file through loadGroundTruth into the view. File errors are shown in
 * dialogs, while other news leaves through the view's message signal.
 */
#include "MapPane.h"

#include "MapView.h"
#include "model.h"
#include "numbers.h"
#include "overlay.h"
#include "textforms.h"
#include "uikit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QShortcut>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

namespace dravolt {

using uikit::u;

namespace {

// A one-line label for a place read-out (parts apart by georef::kPlaceSeparator): when it is too
// long, the parts between the first and the last go first, then the rest is cut with "…"; the
// whole text is the hint.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The whole text is kept apart from the shown one, so that a label made wider again gets back
    // the parts it had dropped. Text given straight to setText would be lost at the next resize.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        fit();
    }

private:
    // Of the parts A, B, C, D, first B goes and then C, until the rest fits; A and D stay and are
    // cut at the right end if they are still too long.
    void fit() {
        // Never negative, even for a label narrower than the two spare pixels.
        const int room = qMax(0, width() - 2);
        const QString gap = QString::fromUtf8(georef::kPlaceSeparator);
        QStringList parts = full_.split(gap);
        while (parts.size() > 2 && fontMetrics().horizontalAdvance(parts.join(gap)) > room)
            parts.removeAt(1);
        setText(fontMetrics().elidedText(parts.join(gap), Qt::ElideRight, room));
    }
    QString full_;
};

} // namespace

MapPane::MapPane(uikit::Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    setObjectName(u("MapPane"));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(4);
    // Each call adds its button to the bar at once, so the order of the calls is the order on the
    // screen.
    auto button = [this, bar](const char* name, const char* text, const char* hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(u(name));
        b->setText(u(text));
        b->setToolTip(u(hint));
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    FitButton = button("FitButton", "Вписать", "Показать снимок целиком (Home)");
    TruthButton = button("TruthButton", "GPX…",
                         "Загрузить наземные точки: путевые точки и треки из файла GPX (WGS 84)");
    GroundEdit = new QLineEdit(this);
    GroundEdit->setObjectName(u("GroundEdit"));
    GroundEdit->setPlaceholderText(u("Наземная точка WGS 84: 55.7512 37.6184"));
    GroundEdit->setToolTip(
        u("Координаты наземной точки в WGS 84: градусы с дробью (55.7512 37.6184) или градусы, "
          "минуты, секунды (55°45'04\"N 37°37'06\"E). Enter, затем щёлкните то же место на "
          "снимке"));
    GroundEdit->setClearButtonEnabled(true);
    uikit::leaveUndoToWindow(GroundEdit);
    // room for a typed place in degrees and minutes, however narrow the pane
    GroundEdit->setMinimumWidth(
        GroundEdit->fontMetrics().horizontalAdvance(u("55°45'04.3\"N 37°37'06.2\"E")) + 32);
    bar->addWidget(GroundEdit, 1);
    MeasureButton = button("MeasureButton", "Смещение по карте",
                           "Измерить смещение: наземная точка (путевая точка GPX или "
                           "координаты), затем то же место на снимке. Esc — отмена");
    MeasureButton->setCheckable(true);
    SheetButton = button("SheetButton", "Лист…", "");
    SheetButton->setToolTip(sheetButtonHint());

    View = new MapView(this);
    // Kept under its own type as well, because the connection to pointerMoved below needs
    // setFullText, which QLabel does not have.
    auto* position = new ElidedLabel(this);
    PositionLabel = position;
    PositionLabel->setObjectName(u("PositionLabel"));
    PositionLabel->setMinimumWidth(1); // a long place is cut, never widens the window
    LegendLabel = new QLabel(this);
    LegendLabel->setObjectName(u("LegendLabel"));
    LegendLabel->setStyleSheet(u("color: rgb(0, 80, 230)"));
    auto* status = new QHBoxLayout;
    status->setContentsMargins(4, 1, 4, 1);
    status->addWidget(PositionLabel, 1);
    status->addWidget(LegendLabel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(View, 1);
    layout->addLayout(status);

    connect(View, &MapView::pointerMoved, position, &ElidedLabel::setFullText);
    connect(View, &MapView::legendChanged, LegendLabel, &QLabel::setText);
    // Esc ends a measurement from the typed field too
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Works while the focus is in the pane or in a child of it, so Esc elsewhere in the window is
    // left alone.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, View, [this] {
        View->cancelCornerPicking();
        View->cancelMeasuring();
    });
    // Coordinates left in the field would be taken as the ground point the next time the measure
    // button is pressed.
    connect(View, &MapView::measuringCancelled, GroundEdit, &QLineEdit::clear);

    connect(FitButton, &QToolButton::clicked, View, &MapView::fitToWindow);
    connect(TruthButton, &QToolButton::clicked, this, [this] {
        const QString path = dialogs_.openGpxName(this, truthFolder_);
        if (!path.isEmpty())
            loadGroundTruth(path);
    });
    connect(GroundEdit, &QLineEdit::returnPressed, this, &MapPane::takeTypedGroundPoint);
    connect(MeasureButton, &QToolButton::toggled, this, [this](bool on) {
        // toggled also comes from setChecked in the code. When the button already agrees with the
        // view there is nothing to do, and this ends the circle of measuringChanged, setChecked
        // and toggled.
        if (on == (View->measuring() != MapView::Measure::Off))
            return;
        if (!on) {
            View->cancelMeasuring();
            return;
        }
        View->startMeasuring();
        // The view may not have started. The button then goes back up, which calls this handler
        // again with on false, and the check at its top returns.
        MeasureButton->setChecked(View->measuring() != MapView::Measure::Off);
        // coordinates typed before are the ground point
        if (View->measuring() != MapView::Measure::Off && !GroundEdit->text().trimmed().isEmpty())
            takeTypedGroundPoint();
    });
    // Keeps the button true to the view however the measurement began or ended. Once the ground
    // point is known, the field shows it as latitude and longitude, whichever way it was given;
    // setText does not emit returnPressed, so this does not lead back to takeTypedGroundPoint.
    connect(View, &MapView::measuringChanged, this, [this](MapView::Measure m) {
        MeasureButton->setChecked(m != MapView::Measure::Off);
        if (m == MapView::Measure::MapPoint && View->groundPoint()) {
            const georef::GroundPoint g = *View->groundPoint();
            GroundEdit->setText(QString::fromStdString(calibration::numberText(g.lat, 7) + " " +
                                                       calibration::numberText(g.lon, 7)));
        }
    });
}

// Returns false after an error box when the file does not open or is not readable as GPX. The view
// gets the new points only after readGpx has succeeded, so a bad file leaves the earlier ones in
// place.
bool MapPane::loadGroundTruth(const QString& path) {
    QFile f(path);
    const QString name = QDir::toNativeSeparators(path);
    if (!f.open(QIODevice::ReadOnly)) {
        dialogs_.error(this, u("Файл GPX «%1» не открывается: %2").arg(name, f.errorString()));
        return false;
    }
    // Remembered before the file is parsed, so the next open dialog gets this folder even if the
    // contents turn out to be unusable.
    truthFolder_ = QFileInfo(path).absolutePath();
    try {
        const QByteArray bytes = f.readAll();
        georef::GroundTruth truth =
            georef::readGpx(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        // Both counts are taken before truth is moved into the view. Track points are what remains
        // of the total: 120 points with 20 waypoints leave 100.
        const std::size_t waypoints = truth.waypoints.size();
        const std::size_t trackPoints = truth.size() - waypoints;
        View->setGroundTruth(std::move(truth));
        QStringList what;
        if (waypoints)
            what << QString::fromStdString(calibration::russianCount(
                waypoints, "путевая точка", "путевые точки", "путевых точек"));
        if (trackPoints)
            what << QString::fromStdString(calibration::russianCount(trackPoints, "точка трека",
                                                                     "точки трека", "точек трека"));
        QString text =
            u("Загружено из «%1»: %2").arg(QFileInfo(path).fileName(), what.join(u(", ")));
        // Said only when there is a calibration to place the points by; without a model, zero
        // points on the map would mean nothing.
        if (View->model() && View->truthOnMap() == 0)
            text += u(" — ни одна не попадает на эту карту");
        emit View->message(text);
        return true;
    } catch (const georef::GpxError& e) {
        dialogs_.error(this, u("Файл «%1» не загружен: %2").arg(name, QString::fromUtf8(e.what())));
        return false;
    }
}

// Reached by Enter in the field and by the measure button when the field is not empty. The steps
// go from refusal to action: measuring must be possible, the text must parse, and only then is a
// measurement started or its ground point set.
void MapPane::takeTypedGroundPoint() {
    if (!MeasureButton->isEnabled()) {
        // The reason is whatever follows this mark in the button's hint, so code that disables the
        // button has to write the hint with the same mark; without it the message ends with no
        // reason.
        emit View->message(u("Смещение по карте сейчас не измерить: ") +
                           MeasureButton->toolTip().section(u("Недоступно: "), 1));
        return;
    }
    const auto g = georef::parseCoordinates(GroundEdit->text().toStdString());
    if (!g) {
        // a ground point taken before is not silently kept in place of the typed one
        if (View->measuring() == MapView::Measure::MapPoint)
            View->startMeasuring();
        emit View->message(u("Координаты не распознаны: нужны широта и долгота в WGS 84, "
                             "например 55.7512 37.6184 или 55°45'04\"N 37°37'06\"E"));
        return;
    }
    // A measurement under way is not started again; the typed point goes straight into it.
    if (View->measuring() == MapView::Measure::Off)
        View->startMeasuring();
    // Checked again because the start may have been refused, and then there is no measurement to
    // take the point.
    if (View->measuring() != MapView::Measure::Off)
        View->setGroundPoint(*g);
}

QString MapPane::sheetButtonHint() {
    return u("Новая привязка по номенклатуре листа: снимок, имя листа (N-37-004), затем четыре "
             "угла рамки (рамка ищется на снимке сама)");
}

} // namespace dravolt
