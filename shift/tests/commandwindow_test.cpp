// The three calibration edits through the main window's buttons.

#include "NumericEdit.h"
#include "WindowFixture.h"
#include "commands.h"
#include "uikit.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

using namespace dravolt;
using namespace testing_support;
using uikit::u;

namespace {

// Resolves a fixture's file name against the directory the build passes in as MCT_FIXTURES_DIR.
QString fixture(const char* name) { return QDir(MCT_FIXTURES_DIR).filePath(name); }

// Reads the file from disk independently of the window, so an expected result never depends on
// what the text area holds. The view passed to load points into b, which is destroyed when this
// function returns.
calibration::Document loadDocument(const QString& path) {
    const QByteArray b = Files::read(path);
    return calibration::Document::load(std::string_view(b.constData(), b.size()));
}

// Serialises a document to bytes so that it can be compared with text(). Most expectations are
// built this way: load the same file, apply the edit function directly, save, and require the
// window's text to match byte for byte.
QByteArray saved(const calibration::Document& d) { return QByteArray::fromStdString(d.save()); }

} // namespace

class CommandWindowTest : public QObject, WindowUnderTest {
    Q_OBJECT

    void open(const QString& path) { openThroughButton(*form, *dialogs, path); }
    // The text area's content as bytes, with CRLF line ends. A character outside Latin-1 is lost
    // in the conversion, so a test that inserts one has to compare toPlainText() instead.
    QByteArray text() { return memoText(*form).toLatin1(); }

private slots:
    // Loads the library binding once for the whole run. If this check fails, Qt Test runs none of
    // the test functions.
    void initTestCase() { QVERIFY(loadBinding()); }
    void cleanupTestCase() { ozilink::OziAPIDynRelease(); }
    void init() { freshWindow({{"Local 1999", 0.5, -0.25}}); }

    // The shift must equal a direct OffsetShift of the file, leave a note line in the map, and
    // form a single undo step.
    void shiftRewritesAndUndoesInOneStep() {
        const QString path = fixture("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map");
        open(path);
        const QByteArray before = text();
        const QString states = enabledCommands(*form);
        // The two offsets differ in size and sign, so swapping them or dropping a sign would
        // change the result.
        form->NorthEdit->setValue(36);
        form->EastEdit->setValue(-18);
        form->ShiftButton->click();
        QCOMPARE(text(), saved(OffsetShift(loadDocument(path), 36, -18)));
        QVERIFY(text().contains("\r\nShifted,sec,36,N,-18,E\r\n"));
        // A shift alters neither the datum nor the kind of points, so the set of enabled commands
        // has to stay the same.
        QCOMPARE(enabledCommands(*form), states);
        QVERIFY(form->isWindowModified());
        // One undo must bring back every changed line. It must also return the document to its
        // unmodified state, which would fail if the shift were recorded as several steps.
        form->MainMemo->undo();
        QCOMPARE(text(), before);
        QVERIFY(!form->MainMemo->document()->isModified());
    }

    // The command must work on the edited text, not on the file on disk. The file has 55°45' and
    // the text is changed to 10°15'; adding 3600", which is one degree, gives 11°15'. Rereading
    // the file would give 56°45'.
    void shiftReadsWhatTheUserTyped() {
        open(files->write("t.map", sampleMap("WGS 84,WGS 84", {kDegreePoint})));
        // find() returns a cursor with the match selected, so insertText replaces it. The new text
        // has the same width, which keeps the columns of the point line in place.
        QTextCursor c = form->MainMemo->document()->find("  55, 45.0000");
        c.insertText("  10, 15.0000");
        form->NorthEdit->setValue(3600);
        form->EastEdit->setValue(0);
        form->ShiftButton->click();
        QVERIFY(text().contains("Point01,xy,  510,  226,in, deg,  11,15.000000,N"));
    }

    // The status line names both offsets taken, whatever was typed into the fields.
    void shiftSaysBothOffsets_data() {
        QTest::addColumn<QString>("north");
        QTest::addColumn<QString>("east");
        QTest::addColumn<QString>("said");
        // A zero offset is reported as a bare 0", while other values get two decimals.
        QTest::newRow("north typed 0") << "0"
                                       << "-5.5"
                                       << R"(на 0" N, -5.50" E)";
        // An empty field counts as zero and does not block the shift; 12.345 is rounded to 12.35
        // in the message.
        QTest::newRow("east left empty") << "12.345"
                                         << ""
                                         << R"(на 12.35" N, 0" E)";
        // A decimal comma and a trailing seconds mark are both accepted as typed: -1,5" is read as
        // -1.50.
        QTest::newRow("comma, quote") << "-1,5\""
                                      << "3600"
                                      << R"(на -1.50" N, 3600.00" E)";
    }
    void shiftSaysBothOffsets() {
        QFETCH(QString, north);
        QFETCH(QString, east);
        QFETCH(QString, said);
        open(files->write("t.map", sampleMap("WGS 84,WGS 84", {kDegreePoint})));
        // Each field is cleared first so that the typed characters are its whole content. For an
        // empty string no key is sent, and the field is still empty when the button is clicked.
        for (auto [edit, typed] : {std::pair{form->NorthEdit, north}, {form->EastEdit, east}}) {
            edit->clear();
            QTest::keyClicks(edit, typed);
        }
        form->ShiftButton->click();
        QVERIFY(form->MainMemo->document()->isModified());
        const QString status = form->StatusBar->currentMessage();
        QVERIFY2(status.startsWith(QString::fromUtf8("Координаты сдвинуты ") + said),
                 qPrintable(status));
    }

    // With both fields as a new window has them, the click must not even create an undo step or
    // mark the text modified, and it must not complain.
    void shiftWithZeroOffsetDoesNothing() {
        open(files->write("z.map", sampleMap("WGS 84,WGS 84", {kDegreePoint})));
        form->ShiftButton->click();
        QVERIFY(!form->MainMemo->document()->isModified());
        QVERIFY(dialogs->messages.isEmpty());
    }

    // Each row gives a map that opens with the command enabled but makes it fail partway, together
    // with the exact message expected. In the two rows with a bad degree point, a good point
    // precedes it, so a command that wrote its results as it went would leave the first point
    // changed.
    void failedCommandsChangeNothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        const QByteArray badDegrees =
            "Point02,xy,  510,  226,in, deg,  55.5, 45.0000,N,  37, 30.0000,E, grid,   ,,,N";
        QTest::newRow("shift")
            << sampleMap("Pulkovo 1942 (2),x", {kDegreePoint, badDegrees}) << "shift"
            << QString::fromUtf8(
                   "framework: '  55.5' is not a valid integer value.\n(строка 11, Point02)");
        // The degrees are made valid here and the minutes broken, so the failure comes from the
        // floating point field instead of the integer one.
        QTest::newRow("datum")
            << sampleMap("Pulkovo 1942 (2),x",
                         {kDegreePoint, QByteArray(badDegrees).replace("55.5, 45.0000", "55, 4x")})
            << "wgs"
            << QString::fromUtf8(
                   "framework: ' 4x' is not a valid floating point value.\n(строка 11, Point02)");
        // Corner numbers run from 1 to 4, so turning the fourth corner's 4 into 5 puts it just
        // past the range.
        QTest::newRow("corner number")
            << sampleMap("Pulkovo 1942 (2),x", {kGridPoint}).replace("MMPXY,4,", "MMPXY,5,")
            << "corner"
            << QString::fromUtf8("error: Номер угла 5 в строке 17 вне диапазона от 1 до 4. "
                                 "Привязка не изменена");
        // The point number is taken from two characters after "Point". In "Point1,xy" these are
        // "1,", which is the text the message quotes.
        QTest::newRow("corner field")
            << sampleMap("Pulkovo 1942 (2),x", {kGridPoint, "Point1,xy"}) << "corner"
            << QString::fromUtf8(
                   "framework: '1,' is not a valid integer value.\n(строка 11, Point1)");
    }
    void failedCommandsChangeNothing() {
        QFETCH(QByteArray, content);
        QFETCH(QString, button);
        QFETCH(QString, message);
        open(files->write("bad.map", content));
        // Opening a grid map may already have warned about User Grid points. The negative
        // lookahead drops only that warning; any other message from opening stays in the list and
        // fails the comparison below.
        dialogs->messages = dialogs->messages.filter(QRegularExpression(
            QString::fromUtf8("^(?!warning: Имеются точки привязки в User Grid)")));
        const QString states = enabledCommands(*form);
        const std::string datum = form->moduleState().mapDatum;
        // A zero shift returns without doing anything, so the shift row needs a nonzero offset to
        // reach the bad point.
        form->NorthEdit->setValue(1);
        QAbstractButton* b = button == "shift" ? static_cast<QAbstractButton*>(form->ShiftButton)
                             : button == "wgs" ? static_cast<QAbstractButton*>(form->WGSButton)
                                               : static_cast<QAbstractButton*>(form->CornerButton);
        // click() does nothing on a disabled button. Checking first separates a command that was
        // off from one that failed without a message.
        QVERIFY(b->isEnabled());
        b->click();
        QCOMPARE(dialogs->messages, QStringList{message});
        // A failure must leave no trace: the same text, no modified mark, the same enabled
        // commands and the same datum in the module state.
        QCOMPARE(text(), content);
        QVERIFY(!form->MainMemo->document()->isModified());
        QCOMPARE(enabledCommands(*form), states);
        QCOMPARE(form->moduleState().mapDatum, datum);
    }

    // A character the map's encoding cannot hold must stop the command with one error. The
    // comparison uses toPlainText() because text() would lose that very character.
    void unencodableTextStopsACommand() {
        open(files->write("u.map", sampleMap("WGS 84,WGS 84", {kDegreePoint})));
        QTextCursor(form->MainMemo->document()).insertText(QString::fromUtf8("中"));
        const QString before = form->MainMemo->toPlainText();
        form->NorthEdit->setValue(1);
        form->ShiftButton->click();
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY(dialogs->messages[0].startsWith("error: "));
        QCOMPARE(form->MainMemo->toPlainText(), before);
    }

    // A map with only grid points offers just save and corner. Rebuilding the points from the
    // corners gives them degrees, so shift and datum change come on, and corner goes off because
    // no grid points remain.
    void cornerRecalibrationOfAGridMap() {
        const QString path = fixture("pulkovo42-2_tmerc_gridonly_4pts_4corners_crlf.map");
        open(path);
        QCOMPARE(enabledCommands(*form), QString("save corner"));
        const QByteArray before = text();
        form->CornerButton->click();
        QCOMPARE(text(), saved(CornerRecalibration(loadDocument(path))));
        QVERIFY(!form->moduleState().hasGridPoints);
        QCOMPARE(enabledCommands(*form), QString("save shift wgs"));
        form->MainMemo->undo();
        QCOMPARE(text(), before);
    }

    // The enabled commands must be worked out afresh after the recalibration, including the ones
    // that depend on OziExplorer: calc and ozi come on only once the points are in degrees.
    void cornerVariantAsksOziExplorerAgain() {
        if (!withStandin())
            QSKIP("needs the stand-in library");
        open(files->write("g.map", sampleMap("Local 1999,x", {kGridPoint})));
        QCOMPARE(enabledCommands(*form), QString("save corner"));
        form->CornerButton->click();
        QCOMPARE(enabledCommands(*form), QString("save calc shift wgs ozi"));
    }

    // Pulkovo 1942 is converted by the built-in formulas, as the expected text shows by using
    // pulkovoToWgs84.
    void datumChangeByFormulas() {
        const QString path = fixture("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map");
        open(path);
        QVERIFY(form->WGSButton->isEnabled());
        form->WGSButton->click();
        QCOMPARE(text(), saved(DatumChangeToWGS84(loadDocument(path), pulkovoToWgs84)));
        QCOMPARE(form->moduleState().mapDatum, std::string("WGS 84"));
        QVERIFY(!form->WGSButton->isEnabled());
        // A refresh recomputes the states from the current text, so this shows that the button is
        // off because the map is now on WGS 84 and not merely because it was just clicked.
        form->RefreshCommandStates();
        QVERIFY(!form->WGSButton->isEnabled());
        form->MainMemo->undo();
        QVERIFY(text().contains("\r\nPulkovo 1942 (2),"));
    }

    // Undo and redo bring back the commands that went with each text.
    void undoRedoRestoreCommandStates_data() {
        // In both rows the command switches itself off by succeeding, so the before and after sets
        // differ and a state that was not restored shows up.
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("corners of a grid map")
            << "pulkovo42-2_tmerc_gridonly_4pts_4corners_crlf.map"
            << "corner"
            << "save corner"
            << "save shift wgs";
        QTest::newRow("datum change") << "pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map"
                                      << "wgs"
                                      << "save corner shift wgs"
                                      << "save corner shift";
    }
    void undoRedoRestoreCommandStates() {
        if (withStandin())
            standin::setRunning(false); // states as without OziExplorer, the same in both runs
        QFETCH(QString, fixtureName);
        QFETCH(QString, button);
        QFETCH(QString, before);
        QFETCH(QString, after);
        open(fixture(qPrintable(fixtureName)));
        const std::string datum = form->moduleState().mapDatum;
        QCOMPARE(enabledCommands(*form), before);
        (button == "wgs" ? static_cast<QAbstractButton*>(form->WGSButton) : form->CornerButton)
            ->click();
        QCOMPARE(enabledCommands(*form), after);
        const QByteArray changed = text();

        QVERIFY(!form->StatusBar->currentMessage().isEmpty());
        // Kept because the undo and redo messages must quote the command's own status text after
        // their prefix. The undo check ends at "(строк", the part common to the singular and
        // plural forms.
        const QString done = form->StatusBar->currentMessage();
        form->undoAction()->trigger();
        QCOMPARE(enabledCommands(*form), before);
        QCOMPARE(form->moduleState().mapDatum, datum);
        // says what was undone, nothing stale
        QVERIFY2(
            form->StatusBar->currentMessage().startsWith(u("Отменено: ") + done + u(" (строк")),
            qPrintable(form->StatusBar->currentMessage()));
        form->redoAction()->trigger();
        QCOMPARE(text(), changed);
        QCOMPARE(enabledCommands(*form), after);
        QVERIFY(form->StatusBar->currentMessage().startsWith(u("Повторено: ") + done));
        // the text area's own undo, as Ctrl+Z in it does
        form->MainMemo->undo();
        QCOMPARE(enabledCommands(*form), before);
        // a command undone, the shift still works on what is shown
        if (button == "corner") {
            // With the points back in User Grid, even a nonzero offset must not enable the shift.
            form->NorthEdit->setValue(1);
            QVERIFY(!form->ShiftButton->isEnabled());
        } else {
            // Running the command again after the undo must give the same text as the first run,
            // which shows that the module state went back along with the text.
            form->WGSButton->click();
            QCOMPARE(text(), changed);
            QVERIFY(dialogs->messages.isEmpty());
        }
    }

    // Undo and redo leave the text area where it was when the lines they change show there,
    // bring those lines into view when they do not, and say what was undone.
    void undoKeepsThePlaceAndSaysWhat() {
        open(fixture("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map"));
        // The window is made small so that the map does not fit and there is something to scroll.
        form->resize(600, 300);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QScrollBar* bar = form->MainMemo->verticalScrollBar();
        QVERIFY(bar->maximum() > 20);
        // The number of whole lines that fit in the view. The scroll bar of a QPlainTextEdit
        // counts lines, so this can be added directly to its value.
        const int shown =
            form->MainMemo->viewport()->height() / form->MainMemo->fontMetrics().lineSpacing();
        QVERIFY(shown > 4);
        form->NorthEdit->setValue(1);
        form->EastEdit->setValue(2);
        // the first line changed (line 7, where the shift is noted) in view, below the top
        bar->setValue(4);
        form->ShiftButton->click();
        QCOMPARE(bar->value(), 4);
        form->undoAction()->trigger();
        const QString undone = form->StatusBar->currentMessage();
        QCOMPARE(bar->value(), 4);
        QVERIFY2(
            undone.startsWith(u("Отменено: Координаты сдвинуты на 1.00\" N, 2.00\" E (строки 7–")),
            qPrintable(undone));
        QVERIFY(!undone.contains(u("отменить:")));
        // The cursor is placed on the first changed line; the message counts lines from 1,
        // blockNumber() from 0.
        QCOMPARE(form->MainMemo->textCursor().blockNumber(), 6);
        // scrolled away from the changed lines: redo brings them into view
        bar->setValue(bar->maximum());
        // Makes sure block 6 really is above the view; otherwise the redo would have nothing to
        // bring back.
        QVERIFY(bar->value() > 6);
        form->redoAction()->trigger();
        QVERIFY2(bar->value() <= 6 && 6 < bar->value() + shown,
                 qPrintable(QString::number(bar->value())));
        QVERIFY(form->StatusBar->currentMessage().startsWith(u("Повторено: Координаты сдвинуты")));
        // a typed edit, undone by Ctrl+Z in the text area
        form->MainMemo->setFocus();
        // Block 2 is the third line, which the undo message below has to name.
        QTextCursor c(form->MainMemo->document()->findBlockByNumber(2));
        c.movePosition(QTextCursor::EndOfBlock);
        form->MainMemo->setTextCursor(c);
        QTest::keyClicks(form->MainMemo, "x");
        bar->setValue(bar->maximum());
        // The view was scrolled to the end after typing, so the undo has to scroll up until block
        // 2 is visible again.
        QTest::keyClick(form->MainMemo, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(form->StatusBar->currentMessage(), u("Отменена правка текста (строка 3)"));
        QVERIFY(bar->value() <= 2);
        // nothing left to redo but the typing; nothing to undo at the start
        while (form->MainMemo->document()->isUndoAvailable())
            form->undoAction()->trigger();
        // One more undo on an empty history must be harmless and say so, instead of leaving the
        // previous message standing.
        form->undoAction()->trigger();
        QCOMPARE(form->StatusBar->currentMessage(), u("Отменять нечего"));
    }

    void keyboard() {
        const QString path = fixture("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map");
        open(path);
        const QByteArray before = text();
        form->show();
        form->activateWindow();
        // A widget only reports hasFocus() in the active window, so the focus checks below need
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Enter in North goes on to East; Enter in East runs the shift with both, once. A value
        // beyond the limit is taken as the limit, and the field shows it.
        form->NorthEdit->setFocus();
        QTest::keyClicks(form->NorthEdit, "5000");
        QTest::keyClick(form->NorthEdit, Qt::Key_Return);
        QCOMPARE(form->NorthEdit->text(), QString("3600.00\""));
        // Enter in North only moves the focus; if it ran the shift too, the next Enter would apply
        // the offset twice.
        QCOMPARE(text(), before);
        QVERIFY(form->EastEdit->hasFocus());
        QTest::keyClick(form->EastEdit, Qt::Key_Return);
        QCOMPARE(text(), saved(OffsetShift(loadDocument(path), 3600, 0)));
        // Ctrl+Z in the field undoes the text, not the field
        QTest::keySequence(form->NorthEdit, QKeySequence::Undo);
        QCOMPARE(text(), before);
        QTest::keyClick(form->EastEdit, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(text(), saved(OffsetShift(loadDocument(path), 3600, 0)));
        // The shift has already been redone, so there is nothing more to redo and the text must
        // stay shifted. If Ctrl+Shift+Z were taken for Ctrl+Z, the text would go back to the
        // unshifted one.
        QTest::keyClick(form->EastEdit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(text(), saved(OffsetShift(loadDocument(path), 3600, 0)));
        // a command's key pressed in the text area is the command's, never the text area's own
        // (Ctrl+K would delete the rest of the line there), also while the command is off
        const QString grid = fixture("pulkovo42-2_tmerc_gridonly_4pts_4corners_crlf.map");
        open(grid);
        QVERIFY(form->CornerButton->isEnabled());
        form->CornerButton->click();
        // The button's result serves as the reference for the key press. The next check makes sure
        // it differs from the file, or a key that did nothing would pass.
        const QByteArray rebuilt = text();
        QVERIFY(rebuilt != Files::read(grid));
        open(grid);
        form->MainMemo->setFocus();
        // At the start of the text there is a whole line after the cursor, so the text area's own
        // Ctrl+K would visibly delete something.
        form->MainMemo->moveCursor(QTextCursor::Start);
        QTest::keyClick(form->MainMemo, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(text(), rebuilt);
        // Here the corner command is off. The key must still be swallowed and not fall through to
        // the text area.
        open(fixture("malformed_truncated_point_lines_lf.map"));
        const QByteArray untouched = text();
        QVERIFY(!form->CornerButton->isEnabled());
        form->MainMemo->setFocus();
        form->MainMemo->moveCursor(QTextCursor::Start);
        QTest::keyClick(form->MainMemo, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(text(), untouched);
    }

    void datumChangeByOziExplorersList() {
        // OziExplorer is not asked for a datum it does not know: the list's parameters convert
        const QString path = fixture("nad27_latlon_deg_9pts_lf.map");
        open(path);
        QVERIFY(form->WGSButton->isEnabled());
        // False means OziExplorer does not know the datum, yet the button is enabled because the
        // list has parameters for it.
        QVERIFY(!form->moduleState().datumKnown);
        form->WGSButton->click();
        QCOMPARE(text(),
                 saved(DatumChangeToWGS84(loadDocument(path), *formulaConverter("NAD27 Central"))));
        QVERIFY(text().contains("\r\nWGS 84,WGS 84,"));
        QVERIFY(!form->WGSButton->isEnabled());
        // a datum in no list stays off, and its hint says why
        dialogs->answers << RecordingDialogs::Answer::Discard;
        open(files->write("b.map", sampleMap("Bogus 1999,WGS 84", {kDegreePoint})));
        QVERIFY(!form->WGSButton->isEnabled());
        QVERIFY2(form->WGSButton->toolTip().contains(
                     QString::fromUtf8("нет в списке датумов OziExplorer")),
                 qPrintable(form->WGSButton->toolTip()));
    }

    // The button's menu offers a second conversion for Pulkovo 1942. It must give the result of
    // pulkovoToWgs84Gost2008, not that of pulkovoToWgs84, which a plain click uses.
    void datumChangeByGost2008FromTheButtonsMenu() {
        const QString path = fixture("pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map");
        open(path);
        QCOMPARE(form->WGSButton->actions().size(), 1);
        QAction* gost = form->WGSButton->actions().first();
        QVERIFY(gost->isEnabled());
        QVERIFY(form->WGSButton->toolTip().contains(QString::fromUtf8("ГОСТ Р 51794-2008")));
        gost->trigger();
        QCOMPARE(text(), saved(DatumChangeToWGS84(loadDocument(path), pulkovoToWgs84Gost2008)));
        // the status line says which conversion ran
        QVERIFY(
            form->StatusBar->currentMessage().endsWith(QString::fromUtf8("по ГОСТ Р 51794-2008")));
        // The menu action follows the datum as the button does: off on WGS 84, on again after the
        // undo.
        QVERIFY(!gost->isEnabled()); // on WGS 84 now
        form->undoAction()->trigger();
        QVERIFY(gost->isEnabled());
        // only Pulkovo 1942 is converted so
        dialogs->answers << RecordingDialogs::Answer::Discard;
        open(fixture("nad27_latlon_deg_9pts_lf.map"));
        QVERIFY(form->WGSButton->isEnabled());
        QVERIFY(!gost->isEnabled());
    }

    void pointsAsGpx() {
        const QString path = fixture("nad27_latlon_deg_9pts_lf.map");
        open(path);
        QVERIFY(form->GpxButton->isEnabled());
        const QString gpx = files->path("points.gpx");
        // Queued before the click, since the save dialog takes its answer from this list.
        dialogs->saveNames << gpx;
        form->GpxButton->click();
        // The proposed name is the map's own path with its extension changed to .gpx.
        QCOMPARE(dialogs->proposedSaveNames.last(),
                 QFileInfo(path).dir().filePath("nad27_latlon_deg_9pts_lf.gpx"));
        // Held in a variable because PointsGpx takes the converter by address. The program name
        // passed to it is part of the compared output, so it must agree with the one the window
        // writes.
        const DatumConverter nad27 = *formulaConverter("NAD27 Central");
        QCOMPARE(Files::read(gpx),
                 QByteArray::fromStdString(PointsGpx(loadDocument(path), &nad27, "Dravolt 1.3")));
        QVERIFY(form->StatusBar->currentMessage().contains("points.gpx"));
        // a grid map has no points in degrees to write
        dialogs->answers << RecordingDialogs::Answer::Discard;
        open(fixture("pulkovo42-2_tmerc_gridonly_4pts_4corners_crlf.map"));
        QVERIFY(!form->GpxButton->isEnabled());
    }

    // 55°45' plus 0.5° gives 56°15', and 37°30' minus 0.25° gives 37°15'.
    void datumChangeThroughOziExplorer() {
        if (!withStandin())
            QSKIP("needs the stand-in library");
        open(files->write("k.map", sampleMap("Local 1999,WGS 84", {kDegreePoint})));
        QVERIFY(form->moduleState().datumKnown);
        form->WGSButton->click();
        // the stand-in adds 0.5° north and -0.25° east
        QVERIFY(
            text().contains("Point01,xy,  510,  226,in, deg,  56,15.000000,N,  37,15.000000,E"));
        // The corners are converted along with the points. Longitude comes first here: 37 and 56
        // become 36.75 and 56.5.
        QVERIFY(text().contains("MMPLL,1,  36.750000,  56.500000"));
        QVERIFY(text().contains("\r\nWGS 84,WGS 84\r\n"));
    }

    void datumChangeFailsCleanlyWhenOziExplorerIsGone() {
        if (!withStandin())
            QSKIP("needs the stand-in library");
        const QByteArray content = sampleMap("Local 1999,WGS 84", {kDegreePoint});
        open(files->write("k.map", content));
        // Stopped only after the map is open, so the button was enabled while OziExplorer still
        // answered and the failure happens inside the command.
        standin::setRunning(false);
        form->WGSButton->click();
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY(
            dialogs->messages[0].startsWith(QString::fromUtf8("error: Не удалось пересчитать")));
        QCOMPARE(text(), content);
        QCOMPARE(form->moduleState().mapDatum, std::string("Local 1999"));
        // The button stays on, so the user can try again once OziExplorer is running.
        QVERIFY(form->WGSButton->isEnabled());
    }
};

QTEST_MAIN(CommandWindowTest)
#include "commandwindow_test.moc"
