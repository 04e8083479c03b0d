// Dravolt's commands on the calibration text, and the link to OziExplorer.
#include "MainUnit.h"

#include "CalcUnit.h"
#include "NumericEdit.h"
#include "OziAPIDyn.h"

#include "commands.h"
#include "cp1251.h"
#include "fields.h"
#include "fileio.h"
#include "layout.h"
#include "textforms.h"
#include "uikit.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace dravolt {

using calibration::Document;
using namespace calibration::layout;
using uikit::u;

// The command gets a parsed copy of the text and returns a new document, so a command that throws
// leaves the text as it was. The result is false when the text cannot be parsed or the command
// throws, and true otherwise, even when nothing changed. Callers put their own message in the
// status bar only after true.
bool TMainForm::runCommand(const std::function<Document(const Document&)>& command) {
    Document doc;
    if (!memoDocument(doc))
        return false;
    try {
        const Document out = command(doc);
        // An equal result is not written back, so a command that changes nothing adds no undo
        // step.
        if (!(out == doc)) {
            inCommand_ = true;
            showDocument(out);
            inCommand_ = false;
            // Taken after the new text is in place, because the count then includes the command's
            // own step. undoText counts steps the same way.
            commandStep_ = MainMemo->document()->availableUndoSteps();
        }
        return true;
    } catch (const calibration::ConversionError& e) {
        // Caught apart from the general error because it may carry the line of the failing point,
        // which showCommandError adds to the message.
        showCommandError(e);
    } catch (const calibration::Error& e) {
        dialogs_.error(this, QString::fromUtf8(e.what()));
    }
    StatusBar->showMessage(u("Команда не выполнена, привязка не изменена"));
    return false;
}

// Undoes or redoes one step of the text, the view kept where it was unless the lines changed
// lie out of it, and says what was undone.
void TMainForm::undoText(bool redo) {
    QTextDocument* text = MainMemo->document();
    if (!(redo ? text->isRedoAvailable() : text->isUndoAvailable())) {
        StatusBar->showMessage(redo ? u("Повторять нечего") : u("Отменять нечего"));
        return;
    }
    // Taken before undoing, because a step is known by the count that includes it. With 3 steps
    // available, undo takes back step 3; redoing it raises the count from 2 to 3, so the count
    // after a redo names step 3 again.
    const int stepsBefore = text->availableUndoSteps();
    // The whole text is kept so that the changed lines can be found by comparing it with the text
    // afterwards.
    const QString before = MainMemo->toPlainText();
    QScrollBar* vertical = MainMemo->verticalScrollBar();
    // Read before the undo, which moves the cursor and may scroll the view. The vertical bar of a
    // QPlainTextEdit counts lines rather than pixels, so its value can be compared with line
    // numbers while lines are not wrapped.
    const int top = vertical->value(), left = MainMemo->horizontalScrollBar()->value();
    inUndo_ = true;
    redo ? MainMemo->redo() : MainMemo->undo();
    inUndo_ = false;
    const auto changed = uikit::changedLines(before, MainMemo->toPlainText());
    // the step undone, or redone: named by the steps available after it
    const int step = redo ? text->availableUndoSteps() : stepsBefore;
    // A step can leave the text equal to what it was; there is then no line to go to or to name.
    if (!changed) {
        StatusBar->clearMessage();
        return;
    }
    // the cursor at the start of the changed lines; the view where it was if they show there
    QTextCursor c(text->findBlockByNumber(changed->first));
    // Setting the cursor may scroll the view to it, so both scroll bars are set after this.
    MainMemo->setTextCursor(c);
    // At least 1, even for a very low window. A viewport 400 pixels high with 16-pixel lines shows
    // 25: with top at 10, a change at 30 leaves the view alone, one at 40 scrolls to 40 - 8 = 32,
    // and one at 5 gives -3, raised to 0.
    const int shown =
        qMax(1, MainMemo->viewport()->height() / MainMemo->fontMetrics().lineSpacing());
    vertical->setValue(changed->first >= top && changed->first < top + shown
                           ? top
                           : qMax(0, changed->first - shown / 3));
    MainMemo->horizontalScrollBar()->setValue(left);
    const QString lines = changed->first == changed->second
                              ? u("строка %1").arg(changed->first + 1)
                              : u("строки %1–%2").arg(changed->first + 1).arg(changed->second + 1);
    // A step without a name here is reported as a plain edit of the text.
    const auto name = stepNames_.find(step);
    if (name != stepNames_.end()) {
        // the command's own message, without what it said of undoing it
        const QString what = name->second.section(u(" (отменить:"), 0, 0);
        StatusBar->showMessage(
            (redo ? u("Повторено: %1 (%2)") : u("Отменено: %1 (%2)")).arg(what, lines));
    } else {
        StatusBar->showMessage(
            (redo ? u("Повторена правка текста (%1)") : u("Отменена правка текста (%1)"))
                .arg(lines));
    }
}

// The number error as the framework shows it, then where the field stands.
void TMainForm::showCommandError(const calibration::ConversionError& e) {
    QString text = QString::fromUtf8(e.what());
    if (e.line) {
        // The line is read from the text as it stands, so this must run before the text changes.
        // The index counts from 0, hence the 1 added in the message.
        const std::string line = memoLine(static_cast<int>(*e.line));
        const QString name =
            fromCp1251(calibration::trim(calibration::field(line, pointfield::name)));
        text = uikit::withFullStop(text) + u("\n(строка %1, %2)").arg(*e.line + 1).arg(name);
    }
    dialogs_.frameworkError(this, text);
}

// ---- commands ----

void TMainForm::ShiftButtonClick() {
    if (!stillAvailable(shiftAction_))
        return;
    // What is typed in the fields is interpreted before their values are read.
    NorthEdit->interpretText();
    EastEdit->interpretText();
    const long double north = NorthEdit->value(), east = EastEdit->value();
    // Only both being zero means no offset; a shift along one axis is valid.
    if (north == 0 && east == 0) {
        StatusBar->showMessage(u("Смещение не задано: введите North и East в угловых секундах"));
        return;
    }
    if (runCommand([&](const Document& d) { return OffsetShift(d, north, east); })) {
        rememberState();
        StatusBar->showMessage(
            u("Координаты сдвинуты на %1 N, %2 E (отменить: %3)")
                .arg(NumericEdit::offsetText(static_cast<double>(north)),
                     NumericEdit::offsetText(static_cast<double>(east)),
                     undoAction_->shortcut().toString(QKeySequence::NativeText)));
    }
}

void TMainForm::CornerButtonClick() {
    if (!stillAvailable(cornerAction_))
        return;
    if (runCommand(CornerRecalibration)) {
        // Rebuilt points are in degrees, which can make commands available that grid points had
        // ruled out.
        RefreshCommandStates(true);
        rememberState();
        StatusBar->showMessage(u("Точки привязки перестроены по четырём углам"));
    }
}

void TMainForm::WGSButtonClick() {
    changeDatum(wgsAction_, ConversionMethod::Usual, u("Координаты пересчитаны в WGS 84"));
}

void TMainForm::WGSGost2008Click() {
    changeDatum(gostAction_, ConversionMethod::Gost2008,
                u("Координаты пересчитаны в WGS 84 по ГОСТ Р 51794-2008"));
}

void TMainForm::changeDatum(QAction* action, ConversionMethod method, const QString& done) {
    if (!stillAvailable(action))
        return;
    // Without a converter for this method the command ends here, the text untouched.
    const ConverterChoice c = converter(method);
    if (!c.convert)
        return;
    if (runCommand(
            [&](const Document& d) { return DatumChangeToWGS84(d, *c.convert, c.concurrent); })) {
        // the text now names WGS 84: OziExplorer is asked about it, so that the waypoints
        // can go at once
        followText();
        rememberState();
        StatusBar->showMessage(done);
    }
}

void TMainForm::OziButtonClick() {
    Document doc;
    if (!commandDocument(oziAction_, doc))
        return;
    std::vector<Waypoint> points;
    const std::string datum = MapDatum;
    // Used only when the map is not already on WGS 84; the datum name is copied into the
    // converter.
    const DatumConverter throughOzi = [datum](double& lat, double& lon) {
        return ozilink::ConvertToWGS84(datum, lat, lon);
    };
    try {
        // every point converted before the first is sent: none goes out on the wrong datum
        points = WaypointsOnWgs84(doc, datum == ozilink::WGS84Name() ? nullptr : &throughOzi,
                                  "Точки не переданы");
    } catch (const calibration::ConversionError& e) {
        showCommandError(e);
        return;
    } catch (const DatumConversionError& e) {
        StatusBar->showMessage(u("Точки привязки не переданы"));
        dialogs_.error(this, QString::fromUtf8(e.what()));
        return;
    }
    int sent = 0;
    for (const Waypoint& p : points) {
        // Whole days since 30 December 1899, the day count of OLE dates: 1 January 1900 is 2.
        const double today = QDate(1899, 12, 30).daysTo(QDate::currentDate());
        // A negative result counts as refused, and the loop goes on to the remaining points.
        sent += ozilink::CreateWaypoint(p.name, 0, std::string(), p.lat, p.lon, -777.0, today) >= 0;
    }
    const auto count = [](std::size_t n) {
        return QString::fromStdString(calibration::russianCount(n, "точка", "точки", "точек"));
    };
    // Tested first, because with no points the count sent is also 0 and OziExplorer would be
    // blamed for not answering.
    if (points.empty())
        StatusBar->showMessage(u("Нет используемых точек привязки: передавать нечего"));
    else if (sent == 0)
        dialogs_.warning(this, u("OziExplorer не ответил: точки привязки не переданы."));
    else if (static_cast<std::size_t>(sent) < points.size())
        dialogs_.warning(this, u("В OziExplorer передано %1 из %2: остальные он не принял.")
                                   .arg(sent)
                                   .arg(points.size()));
    else
        StatusBar->showMessage(u("В OziExplorer передано: %1").arg(count(points.size())));
}

void TMainForm::GpxButtonClick() {
    Document doc;
    if (!commandDocument(gpxAction_, doc))
        return;
    std::optional<DatumConverter> convert;
    if (MapDatum != kWGS84Name)
        convert = converter(ConversionMethod::Usual).convert;
    std::string gpx;
    std::size_t count = 0;
    try {
        // The points are counted and the whole GPX text is built before a file name is asked for,
        // so a failed conversion or an empty list never reaches the save dialog.
        count = WaypointList(doc).size();
        gpx = PointsGpx(doc, convert ? &*convert : nullptr, "Dravolt 1.3");
    } catch (const calibration::ConversionError& e) {
        showCommandError(e);
        return;
    } catch (const calibration::Error& e) {
        dialogs_.error(this, QString::fromUtf8(e.what()));
        return;
    }
    if (count == 0) {
        dialogs_.warning(this, u("В привязке нет используемых точек: сохранять нечего."));
        return;
    }
    // Proposed beside the calibration, with only the last suffix replaced: "a.b.map" gives
    // "a.b.gpx".
    const QFileInfo shown(shownPath_);
    const QString path = dialogs_.saveGpxName(
        this,
        shownPath_.isEmpty()
            ? QString()
            : QDir::cleanPath(shown.absoluteDir().filePath(shown.completeBaseName() + u(".gpx"))));
    if (path.isEmpty())
        return;
    try {
        calibration::writeFileAtomically(uikit::toPath(path), gpx);
    } catch (const calibration::FileError& e) {
        dialogs_.frameworkError(this, uikit::fileErrorText(e));
        return;
    }
    StatusBar->showMessage(u("Сохранено точек привязки: %1, в WGS 84, в %2")
                               .arg(count)
                               .arg(QDir::toNativeSeparators(path)));
}

void TMainForm::CalcButtonClick() {
    if (!calcDlg_)
        return;
    // The same dialog is shown at each click; if it is already open behind other windows, the next
    // two calls bring it forward.
    calcDlg_->show();
    calcDlg_->raise();
    calcDlg_->activateWindow();
}

} // namespace dravolt
