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
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <utility>

namespace dravolt {

using calibration::Document;
using uikit::u;

// ---- the map view ----

void TMainForm::MapButtonClick() {
    const bool show = !!MapPanel->isHidden();
    const bool first = show && !mapSizedOnce_;
    const int memo = MainMemo->width();
    if (first) {
        // the first time, room for the scan beside the text, all of it on the screen
        mapSizedOnce_ = true;
        QSize wanted(qMax(width(), memo + 720), qMax(height(), 560));
        if (const QScreen* s = screen()) {
            const QRect free = s->availableGeometry();
            wanted = wanted.boundedTo(free.size() - QSize(16, 48));
            QPoint at = pos();
            at.setX(qBound(free.left(), at.x(), free.right() - wanted.width() - 8));
            at.setY(qBound(free.top(), at.y(), free.bottom() - wanted.height() - 40));
            move(at);
        }
        resize(wanted);
    }
    MapPanel->setVisible(show);
    if (first)
        splitter_->setSizes({memo, qMax(300, width() - memo)});
    mapAction_->setChecked(show);
    applyCommandStates();
    if (show) {
        MapPanel->View->forgetImage();
        refreshMap();
    }
}

// ---- a calibration from a sheet's name ----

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
                                u("Номенклатура листа, например N-37-004:"), name);
        if (name.trimmed().isEmpty()) {
            StatusBar->showMessage(u("Привязка по листу не начата: номенклатура листа не задана"));
            return;
        }
        try {
            pickingSheet_ = geodesy::sheetFromName(name.toStdString());
            break;
        } catch (const geodesy::NomenclatureError& e) {
            dialogs_.error(this, QString::fromUtf8(e.what()));
        }
    }
    pickingImage_ = image;
    if (MapPanel->isHidden())
        MapButtonClick();
    // The frame is looked for on the scan, shown meanwhile: found corners are offered to be
    // taken or corrected; where none are found the four clicks are asked for, saying why.
    MapView* view = MapPanel->View;
    view->startCornerPicking(image, u("Поиск рамки листа на снимке…"));
    view->setFocus(Qt::OtherFocusReason);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // the dialog gone and the message shown before a second or two of work on a large scan
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::optional<georef::FoundFrame> found;
    QString why;
    try {
        found = georef::findSheetFrame(*raster, *pickingSheet_);
    } catch (const calibration::Error& e) {
        why = QString::fromUtf8(e.what());
    }
    QApplication::restoreOverrideCursor();
    if (!view->pickingCorners() || !pickingSheet_)
        return; // the scan turned out unreadable meanwhile: said already
    if (!found) {
        view->askForCorners(why.left(1).toUpper() + why.mid(1));
        return;
    }
    std::vector<QPointF> corners;
    for (const georef::ScanPoint& c : found->corners)
        corners.emplace_back(c.x, c.y);
    const double turn = std::round(found->turnDegrees * 10) / 10;
    view->proposeCorners(
        corners,
        u("Рамка листа %1 найдена на снимке%2")
            .arg(QString::fromStdString(pickingSheet_->name),
                 turn == 0 ? QString()
                           : u(" (снимок повёрнут на %1°)")
                                 .arg(QString::fromStdString(calibration::numberText(turn, 1)))));
}

void TMainForm::takeSheetCorners(const std::vector<QPointF>& c) {
    if (!pickingSheet_ || c.size() != 4)
        return;
    const geodesy::SheetFrame sheet = *std::exchange(pickingSheet_, std::nullopt);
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
        doc = SheetCalibration(sheet,
                               {{{c[0].x(), c[0].y()},
                                 {c[1].x(), c[1].y()},
                                 {c[2].x(), c[2].y()},
                                 {c[3].x(), c[3].y()}}},
                               line.bytes, size.width(), size.height());
    } catch (const calibration::Error& e) {
        dialogs_.error(this, QString::fromUtf8(e.what()));
        return;
    }
    history_.clear();
    forgetMeasuredOffset();
    MainMemo->setReadOnly(false);
    MainMemo->setPlainText(documentText(doc));
    MainMemo->document()->setModified(true);
    const QString name = QString::fromStdString(sheet.name);
    shownPath_ = openedPath_ = image.absoluteDir().filePath(name + u(".map"));
    updateTitle();
    variant_ = CornerVariant::AfterOpen;
    linkAskedFor_.clear();
    followText();
    rememberState();
    refreshMap();
    StatusBar->showMessage(
        u("Привязка листа %1 составлена по четырём углам рамки; сохраните её (%2)")
            .arg(name, saveAction_->shortcut().toString(QKeySequence::NativeText)));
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

void TMainForm::forgetMeasuredOffset() {
    if (!offsetMeasured_)
        return;
    // measured on the map shown before: never to be applied to another one
    NorthEdit->setValue(0);
    EastEdit->setValue(0);
    offsetMeasured_ = false;
}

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
    offsetMeasured_ = true;
    StatusBar->showMessage(
        u("Смещение по карте: %1 N, %2 E%3 — нажмите «Подтвердить смещение» (%4)")
            .arg(NorthEdit->text(), EastEdit->text(),
                 verdict == MeasuredOffset::Unlikely ? u(" (больше 5′ — то ли место выбрано?)")
                                                     : QString(),
                 shiftAction_->shortcut().toString(QKeySequence::NativeText)));
}

} // namespace dravolt
