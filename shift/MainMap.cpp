// Dravolt's window and its map: showing the scan, a calibration made from a sheet's name, an offset
// measured on the map.
#include "MainUnit.h"

#include "MapPane.h"
#include "MapView.h"
#include "NumericEdit.h"

#include "commands.h"
#include "cp1251.h"
#include "framefinder.h"
#include "nomenclature.h"
#include "textforms.h"
#include "uikit.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cmath>
#include <utility>

namespace dravolt {

using calibration::Document;
using uikit::u;

// ---- the map view ----

void TMainForm::MapButtonClick() {
    // isHidden tells whether the panel itself was put away, whatever the state of the window
    // around it, so the toggle works before the window is shown too. The text's width is taken
    // before any resize, so that the splitter can give it back below.
    const bool show = !!MapPanel->isHidden();
    const bool first = show && !mapSizedOnce_;
    const int memo = MainMemo->width();
    if (first) {
        // the first time, room for the scan beside the text, all of it on the screen
        mapSizedOnce_ = true;
        // With the text 590 wide in a window of 598 by 360, this asks for 1310 by 560: 720 for the
        // map beside the text.
        QSize wanted(qMax(width(), memo + 720), qMax(height(), 560));
        if (const QScreen* s = screen()) {
            const QRect free = s->availableGeometry();
            // The 16 and 48 pixels held back leave room for the window's frame and keep both
            // ranges below from turning inside out. At the full bounded width, free.right() -
            // width - 8 is still 7 pixels right of free.left(); the height works out the same with
            // 40.
            wanted = wanted.boundedTo(free.size() - QSize(16, 48));
            QPoint at = pos();
            at.setX(qBound(free.left(), at.x(), free.right() - wanted.width() - 8));
            at.setY(qBound(free.top(), at.y(), free.bottom() - wanted.height() - 40));
            move(at);
        }
        resize(wanted);
    }
    MapPanel->setVisible(show);
    // The sizes are shared out once the panel is visible, since a splitter gives a hidden child no
    // room.
    if (first)
        splitter_->setSizes({memo, qMax(300, width() - memo)});
    // The check mark is set before the states are applied, because the hint (show or hide) is
    // chosen from it. setChecked does not emit triggered, so this handler is not run again.
    mapAction_->setChecked(show);
    applyCommandStates();
    if (show) {
        // While the panel is hidden, edits start no redraw, so the map is brought up to the
        // present text here.
        MapPanel->View->forgetImage();
        refreshMap();
    }
}

// ---- a calibration from a sheet's name ----

// A search's result, on the window's thread.
struct TMainForm::FrameRun : QObject {
    using QObject::QObject;
    ~FrameRun() override {
        cancel = true;
        if (thread)
            thread->wait();
    }
    QThread* thread = nullptr;
    std::atomic<double> done{0};
    std::atomic<bool> cancel{false};
    std::optional<georef::FoundFrame> found;
    std::string why, details; // not found: what to say, and the search's own account
    bool clicksHelp = true;   // not found: whether corners clicked by hand would be right
    bool stopped = false;
};

void TMainForm::SheetButtonClick() {
    if (!maybeSaveChanges())
        return;
    const QString image = dialogs_.openImageName(this);
    if (image.isEmpty())
        return;
    // a scan that cannot be read is said before any name or corner is asked for
    std::optional<georef::Raster> raster;
    try {
        raster.emplace(georef::Raster::open(uikit::toPath(image)));
    } catch (const calibration::Error& e) {
        dialogs_.error(this, u("Снимок «%1» не читается: %2. Привязка по листу не начата")
                                 .arg(QDir::toNativeSeparators(QFileInfo(image).absoluteFilePath()),
                                      QString::fromUtf8(e.what())));
        return;
    }
    // the name the scan's file name starts with is proposed; asked again after a name that is
    // no sheet's, until one is or the user gives up
    QString name = QString::fromStdString(
        georef::sheetNameOfFile(QFileInfo(image).completeBaseName().toStdString()));
    for (;;) {
        name = dialogs_.askText(this, u("Привязка по листу"),
                                u("Номенклатура листа, например N-37-004,\nили рамка листа другой "
                                  "серии: юг, север, запад, восток в градусах и датум,\nнапример "
                                  "50 50,1 9 9,1667 Potsdam Rauenberg DHDN:"),
                                name);
        if (name.trimmed().isEmpty()) {
            StatusBar->showMessage(u("Привязка по листу не начата: номенклатура листа не задана"));
            return;
        }
        try {
            pickingSheet_ = geodesy::frameRequest(name.toStdString());
            break;
        } catch (const geodesy::NomenclatureError& e) {
            dialogs_.error(this, QString::fromUtf8(e.what()));
        }
    }
    pickingImage_ = image;
    if (MapPanel->isHidden())
        MapButtonClick();
    // The frame is looked for on the scan, shown meanwhile, off the window's thread: found
    // corners are offered to be taken or corrected; where none are found the four clicks are
    // asked for, saying why. Esc stops the search with the picking; a click starts the corners
    // by hand, and the search's end is then not waited for.
    stopFrameSearch();
    MapView* view = MapPanel->View;
    const QString searching =
        u("Поиск рамки листа %1 на снимке").arg(QString::fromStdString(pickingSheet_->sheet.name));
    view->startCornerPicking(image, searching); // (the prompt follows after a full stop)
    view->setFocus(Qt::OtherFocusReason);
    auto* run = new FrameRun(this);
    frameRun_ = run;
    run->thread =
        QThread::create([run, raster = std::make_shared<georef::Raster>(std::move(*raster)),
                         request = *pickingSheet_] {
            georef::FrameSearch search;
            search.progress = [run](double done) {
                run->done = done;
                return !run->cancel;
            };
            try {
                run->found = request.quadrangle
                                 ? georef::findQuadrangleFrame(*raster, *request.quadrangle,
                                                               request.semiMajorAxis,
                                                               request.inverseFlattening, 0, search)
                                 : georef::findSheetFrame(*raster, request.sheet, search);
            } catch (const georef::FrameSearchStopped&) {
                run->stopped = true;
            } catch (const georef::FrameNotFound& e) {
                run->why = e.what();
                run->details = e.details();
                run->clicksHelp = e.clicksHelp();
            } catch (const std::exception& e) {
                run->why = e.what(); // a damaged scan: nothing to click on
                run->clicksHelp = false;
            }
        });
    run->thread->setParent(run);
    auto* tick = new QTimer(run);
    connect(tick, &QTimer::timeout, this, [this, run, searching] {
        // said while nothing else is: not over a corner's prompt once one is clicked
        if (frameRun_ == run && MapPanel->View->pickingCorners() &&
            MapPanel->View->pickedCorners().empty())
            StatusBar->showMessage(u("%1… %2 %. Esc — отменить, или щёлкните северо-западный "
                                     "угол рамки сами")
                                       .arg(searching)
                                       .arg(int(run->done * 100)));
    });
    tick->start(150);
    connect(run->thread, &QThread::finished, this, [this, run] { frameSearchEnded(run); });
    run->thread->start();
}

void TMainForm::stopFrameSearch() {
    if (!frameRun_)
        return;
    frameRun_->cancel = true;
    frameRun_ = nullptr; // its end is no longer waited for
}

void TMainForm::frameSearchEnded(FrameRun* run) {
    run->deleteLater();
    if (frameRun_ != run)
        return; // stopped, or a new search began
    frameRun_ = nullptr;
    MapView* view = MapPanel->View;
    // given up meanwhile, the scan unreadable (said already), or the corners begun by hand
    if (!view->pickingCorners() || !pickingSheet_ || !view->pickedCorners().empty() || run->stopped)
        return;
    const QString sheet = QString::fromStdString(pickingSheet_->sheet.name);
    MapPanel->SheetButton->setToolTip(MapPanel->sheetButtonHint());
    if (!run->found) {
        // what was found and why it was not trusted stays for those who ask: the button's tip
        if (!run->details.empty())
            MapPanel->SheetButton->setToolTip(MapPanel->sheetButtonHint() +
                                              u("\n\nПоследний поиск рамки: ") +
                                              QString::fromUtf8(run->details.c_str()));
        const QString why = QString::fromUtf8(run->why.c_str());
        const QString said = why.left(1).toUpper() + why.mid(1);
        if (!run->clicksHelp) {
            // a mirrored or damaged scan: clicked corners would calibrate it wrongly, or nothing
            view->cancelCornerPicking();
            StatusBar->showMessage(said + u(": привязка по листу отменена"));
            dialogs_.error(this, said);
            return;
        }
        view->askForCorners(said + u(" — щёлкните четыре угла внутренней рамки"));
        return;
    }
    const std::string turn = georef::turnSaid(run->found->quarterTurns, run->found->turnDegrees);
    std::vector<QPointF> corners;
    for (const georef::ScanPoint& c : run->found->corners)
        corners.emplace_back(c.x, c.y);
    view->proposeCorners(
        corners,
        u("Рамка листа %1 найдена на снимке%2")
            .arg(sheet, turn.empty() ? QString() : u(" (%1)").arg(QString::fromStdString(turn))),
        run->found->quarterTurns);
}

void TMainForm::takeSheetCorners(const std::vector<QPointF>& c) {
    if (!pickingSheet_ || c.size() != 4)
        return;
    const geodesy::FrameRequest request = *std::exchange(pickingSheet_, std::nullopt);
    const geodesy::SheetFrame& sheet = request.sheet;
    const int turns = MapPanel->View->cornersQuarterTurns();
    const QSize size = MapPanel->View->imageSize();
    const QFileInfo image(pickingImage_);
    if (!size.isValid()) {
        dialogs_.error(this, u("Снимок «%1» не прочитан: привязка не составлена")
                                 .arg(QDir::toNativeSeparators(image.absoluteFilePath())));
        return;
    }
    // the calibration is proposed beside its image, which it names by its file name alone
    const Cp1251Result line = toCp1251(image.fileName());
    if (line.unencodable) {
        dialogs_.error(this, u("В имени снимка есть символ «%1», которого нет в кодировке "
                               "Windows-1251: переименуйте снимок")
                                 .arg(*line.unencodable));
        return;
    }
    Document doc;
    try {
        const std::array<ImagePixel, 4> at{{{c[0].x(), c[0].y()},
                                            {c[1].x(), c[1].y()},
                                            {c[2].x(), c[2].y()},
                                            {c[3].x(), c[3].y()}}};
        doc = request.quadrangle
                  ? FrameCalibration(sheet, request.datum, request.quadrangle->centralMeridian,
                                     request.quadrangle->falseEasting, at, line.bytes, size.width(),
                                     size.height(), turns)
                  : SheetCalibration(sheet, at, line.bytes, size.width(), size.height(), turns);
    } catch (const calibration::Error& e) {
        dialogs_.error(this, QString::fromUtf8(e.what()));
        return;
    }
    history_.clear();
    forgetMeasuredOffset();
    MainMemo->setReadOnly(false);
    MainMemo->setPlainText(documentText(doc));
    MainMemo->document()->setModified(true);
    // beside the scan under its name, as the command line writes it (a copy of a sheet's scan,
    // N-37-004_1985.tif, is not proposed the other scan's N-37-004.map)
    neverSaved_ = true;
    shownPath_ = openedPath_ = image.absoluteDir().filePath(image.completeBaseName() + u(".map"));
    updateTitle();
    variant_ = CornerVariant::AfterOpen;
    linkAskedFor_.clear();
    followText();
    rememberState();
    refreshMap();
    StatusBar->showMessage(
        u("Привязка листа %1 составлена по четырём углам рамки; сохраните её (%2)")
            .arg(QString::fromStdString(sheet.name),
                 saveAction_->shortcut().toString(QKeySequence::NativeText)));
}

void TMainForm::refreshMap() {
    mapTimer_->stop();
    // while a frame's corners are picked the view shows the scan alone; the text follows after
    if (!!MapPanel->isHidden() || MapPanel->View->pickingCorners())
        return;
    MapView* view = MapPanel->View;
    if (shownPath_.isEmpty()) {
        view->clear(u("Откройте привязку (Ctrl+O): здесь появится её снимок с точками привязки, "
                      "углами и сеткой. Или составьте новую по номенклатуре листа: «Лист…»"));
        return;
    }
    if (!IsOziFile) {
        view->clear(u("Открытый файл не является привязкой OziExplorer"));
        return;
    }
    const Cp1251Result r = memoBytes();
    if (r.unencodable) {
        view->clear(u("В тексте есть символ «%1», которого нет в кодировке Windows-1251")
                        .arg(*r.unencodable));
        return;
    }
    view->setCalibration(Document::load(r.bytes), shownPath_);
}

// Zeroes the fields only when they hold a measurement; an offset the user typed stays for the next
// map.
void TMainForm::forgetMeasuredOffset() {
    if (!offsetMeasured_)
        return;
    // measured on the map shown before: never to be applied to another one
    NorthEdit->setValue(0);
    EastEdit->setValue(0);
    offsetMeasured_ = false;
}

// Only fills in the fields; the shift itself waits for the user's command. An offset beyond the
// limit changes nothing, while an unlikely one is accepted with a question added to the message.
void TMainForm::takeMeasuredOffset(double northSeconds, double eastSeconds) {
    const MeasuredOffset verdict = judgeMeasuredOffset(northSeconds, eastSeconds);
    if (verdict == MeasuredOffset::None) {
        StatusBar->showMessage(u("Смещения нет: наземная точка и место на снимке совпадают"));
        return;
    }
    if (verdict == MeasuredOffset::BeyondLimit) {
        StatusBar->showMessage(u("Смещение по карте не принято"));
        dialogs_.warning(this,
                         u("Измеренное смещение %1\" N, %2\" E больше предела ±3600\": "
                           "поля North и East не изменены. То ли место выбрано?")
                             .arg(QString::fromStdString(calibration::numberText(northSeconds, 2)),
                                  QString::fromStdString(calibration::numberText(eastSeconds, 2))));
        return;
    }
    NorthEdit->setValue(northSeconds);
    EastEdit->setValue(eastSeconds);
    // Set after both fields are filled, because the fields' edited handler clears this flag.
    offsetMeasured_ = true;
    StatusBar->showMessage(
        u("Смещение по карте: %1 N, %2 E%3 — нажмите «Подтвердить смещение» (%4)")
            .arg(NorthEdit->text(), EastEdit->text(),
                 verdict == MeasuredOffset::Unlikely ? u(" (больше 5′ — то ли место выбрано?)")
                                                     : QString(),
                 shiftAction_->shortcut().toString(QKeySequence::NativeText)));
}

} // namespace dravolt
