// The main window through its real widgets: start, open, command states, save.

#include "NumericEdit.h"
#include "WindowFixture.h"
#include "cp1251.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QLayout>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#endif

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace dravolt;
using namespace testing_support;

class MainFormTest : public QObject, WindowUnderTest {
    Q_OBJECT

private slots:
    // Qt Test runs none of the other tests if this fails, so they can all count on the binding
    // being loaded.
    void initTestCase() { QVERIFY(loadBinding()); }
    void cleanupTestCase() { ozilink::OziAPIDynRelease(); }

    void init() {
        freshWindow({{"Pulkovo 1942 (2)", -0.0001, -0.002}, {"Local 1999", 0.003, -0.004}});
    }
    void cleanup() {
        // The window goes first, because it puts its questions to dialogs and must not outlive
        // them.
        form.reset();
        dialogs.reset();
    }

    void mapButtonShowsTheMap() {
        // Needs no open file. startState expects an empty string from enabledCommands in the same
        // fresh window, so that string does not cover this button.
        QVERIFY(form->MapButton->isEnabled());
        QVERIFY(!form->MapButton->toolTip().contains(QString::fromUtf8("Недоступно")));
    }

    void startState() {
        QCOMPARE(form->windowTitle(), QString("Dravolt V-1.3"));
        // wider only where the fonts need more for the whole tool bar
        QCOMPARE(form->size(), QSize(598, 360).expandedTo(form->minimumSize()));
        QCOMPARE(enabledCommands(*form), QString());
        QVERIFY(form->OpenButton->isEnabled());
        QVERIFY(form->NorthEdit->isEnabled() && form->EastEdit->isEnabled());
        QCOMPARE(form->NorthEdit->value(), 0.0);
        // An untouched field is blank though its value is 0, so the text can't be used to read the
        // offset.
        QCOMPARE(form->NorthEdit->text(), QString());

        const QStringList lines = form->MainMemo->toPlainText().split('\n');
        QCOMPARE(lines.size(), 19);
        for (int empty : {8, 11, 16})
            QCOMPARE(lines[empty], QString());
        QCOMPARE(lines[12], QString::fromUtf8("Кнопка \"WGS84\" позволяет поменять датум карты с "
                                              "\"Pulkovo 1942\" на \"WGS84\""));
        QCOMPARE(lines[13], QString::fromUtf8("с перерасчетом всех точек привязки. "));
        QCOMPARE(lines[18],
                 QString::fromUtf8("чтобы проверить, находятся ли они там, где должны быть."));

        const QList<std::pair<QWidget*, const char*>> hints = {
            {form->OpenButton, "Открыть файл привязки"},
            {form->SaveButton, "Сохранить привязку"},
            {form->CornerButton, "Перепривязать по углам"},
            {form->CalcButton, "Рассчитать смещение по точкам"},
            {form->NorthEdit, "Смещение по широте"},
            {form->EastEdit, "Смещение по долготе"},
            {form->ShiftButton, "Подтвердить смещение"},
            {form->WGSButton, "Пересчитать координаты в WGS84"},
            {form->OziButton, "Передать точки привязки в OziExplorer"}};
        // each command's hint names its shortcut; a disabled one says why it is off
        for (const auto& [w, hint] : hints) {
            // The hint only has to start with this text, since the shortcut and the reason for
            // being off follow it.
            QVERIFY2(w->toolTip().startsWith(QString::fromUtf8(hint)), qPrintable(w->toolTip()));
            // The offset fields are no commands: they have no shortcut and stay enabled without a
            // file, so the checks below don't apply to them.
            if (w == form->NorthEdit || w == form->EastEdit)
                continue;
            QVERIFY2(w->toolTip().contains(QRegularExpression("\\(Ctrl\\+.+\\)")),
                     qPrintable(w->toolTip()));
            if (w != form->OpenButton)
                QVERIFY2(
                    w->toolTip().contains(QString::fromUtf8("Недоступно: нет открытой привязки")),
                    qPrintable(w->toolTip()));
        }
        QVERIFY(form->WGSButton->font().bold());
        QCOMPARE(form->WGSButton->text(), QString("WGS84"));

        // keyboard order: every control of the tool bar in turn, then the text
        const QList<QWidget*> order = {form->OpenButton,  form->SaveButton, form->CornerButton,
                                       form->CalcButton,  form->NorthEdit,  form->EastEdit,
                                       form->ShiftButton, form->WGSButton,  form->OziButton,
                                       form->GpxButton,   form->MapButton,  form->MainMemo};
        // Walks Qt's circular focus chain past the widget's own children and anything that Tab
        // does not stop at. It looks at the focus policy and not at the enabled state, so the
        // order can be checked while most buttons are off.
        auto nextStop = [](QWidget* w) {
            QWidget* next = w->nextInFocusChain();
            while (w->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus))
                next = next->nextInFocusChain();
            return next;
        };
        for (int i = 0; i + 1 < order.size(); ++i)
            QCOMPARE(nextStop(order[i]), order[i + 1]);
        // tool bar order, nothing overlapping, all of it inside the smallest window
        form->resize(form->minimumSize());
        // Positions and widths mean something only once the window is shown and both layouts have
        // been applied.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->layout()->activate();
        form->MainPanel->layout()->activate();
        int right = 0;
        // The last entry, the text area, is left out because it is not part of the tool bar row.
        // Each button has to start at or after the right edge of the one before it.
        for (QWidget* w : order.mid(0, order.size() - 1)) {
            QVERIFY2(w->x() >= right, qPrintable(w->objectName()));
            right = w->x() + w->width();
        }
        QVERIFY(right <= form->width());
        // an offset field shows its widest value whole, sign included
        form->NorthEdit->setValue(-3600);
        // -3600 is the lower limit and has a sign, so its text is the longest the field shows; 4
        // pixels are kept spare.
        QVERIFY(form->NorthEdit->fontMetrics().horizontalAdvance(form->NorthEdit->text()) <
                form->NorthEdit->width() - 4);
    }

    void openStates_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("withoutLibrary");
        QTest::addColumn<QString>("withOziExplorer");
        const QByteArray pulkovo = "Pulkovo 1942 (2),WGS 84,   0.0000,   0.0000,WGS 84";
        QTest::newRow("pulkovo, four corners")
            << sampleMap(pulkovo, {kDegreePoint, kUnusedPoint}) << ""
            << "save corner shift wgs"
            << "save corner calc shift wgs ozi";
        QTest::newRow("pulkovo with more text, no corners")
            << sampleMap("Pulkovo 1942 (1),x", {kDegreePoint}, "MMPNUM,3") << ""
            << "save shift wgs"
            << "save shift wgs";
        // Grid points leave only save and corner, with or without the library, and bring up a
        // warning.
        QTest::newRow("grid points") << sampleMap(pulkovo, {kGridPoint, kUnusedPoint})
                                     << "warning: Имеются точки привязки в User Grid"
                                     << "save corner"
                                     << "save corner";
        // Grid numbers on a point that is otherwise unused must not count as a grid point: no
        // warning appears and shift stays on.
        QTest::newRow("grid easting on an unused point")
            << sampleMap(pulkovo, {kUnusedPoint + "x", kUnusedPoint.left(70) + "4000,4000,N"}) << ""
            << "save corner shift wgs"
            << "save corner calc shift wgs ozi";
        QTest::newRow("wgs 84") << sampleMap("WGS 84,WGS 84,0,0,WGS 84", {kDegreePoint}) << ""
                                << "save corner shift"
                                << "save corner calc shift ozi";
        QTest::newRow("datum only OziExplorer knows")
            << sampleMap("Local 1999,WGS 84", {kDegreePoint}) << ""
            << "save corner shift"
            << "save corner calc shift wgs ozi";
        QTest::newRow("datum in OziExplorer's list")
            << sampleMap("NAD27 Central,WGS 84", {kDegreePoint}) << ""
            << "save corner shift wgs"
            << "save corner shift wgs";
        QTest::newRow("datum nobody knows") << sampleMap("Bogus,WGS 84", {kDegreePoint}) << ""
                                            << "save corner shift"
                                            << "save corner shift";
        QTest::newRow("pulkovo behind a space, found in OziExplorer's list")
            << sampleMap(" Pulkovo 1942 (2),WGS 84", {kDegreePoint}) << ""
            << "save corner shift wgs"
            << "save corner shift wgs";
        // "04" does not count as 4, so corner is off and nothing else changes. In the next row
        // blanks around the 4 do no harm.
        QTest::newRow("corners 04") << sampleMap(pulkovo, {kDegreePoint}, "MMPNUM,04") << ""
                                    << "save shift wgs"
                                    << "save calc shift wgs ozi";
        QTest::newRow("corners with spaces")
            << sampleMap(pulkovo, {kDegreePoint}, "MMPNUM, 4 ") << ""
            << "save corner shift wgs"
            << "save corner calc shift wgs ozi";
        // The header has to match from the very first byte: a leading space, a small letter or a
        // byte order mark each make the file a foreign one.
        for (const char* header : {" OziExplorer", "oziExplorer", "\xEF\xBB\xBFOziExplorer"})
            QTest::newRow(header) << QByteArray(header) + "\r\nrest\r\n"
                                  << "error: Открытый файл не является привязкой OziExplorer"
                                  << ""
                                  << "";
    }
    // The text area's columns line up on every system (under Wine too), and a disabled button
    // looks disabled whatever the style does with grey icons.
    void monospacedTextAndDisabledButtonsThatLookIt() {
        const QFont font = form->MainMemo->font();
        QVERIFY2(QFontInfo(font).fixedPitch(), qPrintable(QFontInfo(font).family()));
        const QFontMetrics m(font);
        // Eight narrow characters have to be as wide as eight broad ones, which tests the font
        // really in use and not just the flag it reports.
        QCOMPARE(m.horizontalAdvance(QStringLiteral("iiii,,..")),
                 m.horizontalAdvance(QStringLiteral("WWWWMMMM")));
        QCOMPARE(font.pointSizeF(), 9.0);

        // alpha of a pixmap, all pixels together
        auto ink = [](const QPixmap& pm) {
            // ARGB32 holds alpha that can be read directly from each pixel, whatever format the
            // platform's pixmap has.
            const QImage im = pm.toImage().convertToFormat(QImage::Format_ARGB32);
            double sum = 0;
            for (int y = 0; y < im.height(); ++y)
                for (int x = 0; x < im.width(); ++x)
                    sum += qAlpha(im.pixel(x, y));
            return sum;
        };
        int checked = 0;
        for (QToolButton* b : form->MainPanel->findChildren<QToolButton*>()) {
            if (b->icon().isNull())
                continue;
            const double on = ink(b->icon().pixmap(QSize(16, 16), QIcon::Normal));
            // Less than half the normal alpha in total counts as looking disabled. on > 0 rules
            // out an empty icon, for which the comparison would say nothing.
            const double off = ink(b->icon().pixmap(QSize(16, 16), QIcon::Disabled));
            QVERIFY2(on > 0 && off < 0.5 * on, qPrintable(b->objectName()));
            ++checked;
        }
        // At least five buttons with icons must have been measured, so that the loop can't pass by
        // skipping them all.
        QVERIFY(checked >= 5);
        const QPalette p = form->palette();
        for (const QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            QVERIFY(p.color(QPalette::Disabled, role) != p.color(QPalette::Active, role));
    }

    void openStates() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFETCH(QString, withoutLibrary);
        QFETCH(QString, withOziExplorer);
        const QString path = files->write("a.map", content);
        openThroughButton(*form, *dialogs, path);
        if (message.isEmpty()) {
            QCOMPARE(dialogs->messages, QStringList());
        } else {
            QCOMPARE(dialogs->messages.size(), 1);
            QVERIFY2(dialogs->messages[0].startsWith(message), qPrintable(dialogs->messages[0]));
        }
        // One data row serves both kinds of run; only the expected command list differs.
        QCOMPARE(enabledCommands(*form), withStandin() ? withOziExplorer : withoutLibrary);
        QCOMPARE(memoText(*form).toLatin1(), content); // the text stays visible, rejected or not
        // windowTitle returns the text with the [*] placeholder still in it; Qt turns that into
        // the modified mark only on display. The name appears in the title for rejected files as
        // well.
        QCOMPARE(form->windowTitle(), QString("Dravolt V-1.3 - a.map[*]"));
    }

    // Without the library the OziExplorer commands say what to get: on 64-bit Windows no
    // library helps, and the hint names the build that works with OziExplorer.
    void oziCommandsSayWhatThisBuildNeeds() {
        if (withStandin())
            QSKIP("needs a run without the library");
        openThroughButton(*form, *dialogs,
                          files->write("a.map", sampleMap("Pulkovo 1942 (1),WGS 84", {})));
        const QString hint = form->OziButton->toolTip();
#if defined(_WIN32) && defined(_WIN64)
        // The reason depends on how the program was built, so the expected text is chosen by the
        // same platform macros at compile time.
        const char* why = "Недоступно: библиотека OziExplorer (OziAPI.dll) 32-разрядная: с "
                          "OziExplorer работает 32-разрядная сборка Dravolt (win32)";
#else
        const char* why = "Недоступно: нужна OziAPI.dll, библиотека OziExplorer для Windows";
#endif
        QVERIFY2(hint.contains(QString::fromUtf8(why)), qPrintable(hint));
        QCOMPARE(form->CalcButton->toolTip().contains(QString::fromUtf8(why)), true);
    }

    void oziExplorerIsAskedAtEveryOpen() {
        if (!withStandin())
            QSKIP("needs the stand-in library");
        const QString path =
            files->write("p.map", sampleMap("Pulkovo 1942 (2),WGS 84", {kDegreePoint}));
        // The same file is opened twice and only the running state changes in between, so any
        // difference in the commands comes from asking OziExplorer again at each open.
        standin::setRunning(false);
        openThroughButton(*form, *dialogs, path);
        QCOMPARE(enabledCommands(*form), QString("save corner shift wgs"));
        QVERIFY(!form->moduleState().oziFound);
        standin::setRunning(true); // OziExplorer started before the second open
        openThroughButton(*form, *dialogs, path);
        QCOMPARE(enabledCommands(*form), QString("save corner calc shift wgs ozi"));
        QVERIFY(form->moduleState().oziFound && form->moduleState().datumKnown);
    }

    void failedOpenLeavesThePreviousDocumentWorking() {
        const QString good =
            files->write("good.map", sampleMap("Pulkovo 1942 (2),WGS 84", {kDegreePoint}));
        openThroughButton(*form, *dialogs, good);
        const QString before = form->MainMemo->toPlainText();
        const QString states = enabledCommands(*form);
        // Guards the comparison below: two empty strings would be equal without proving anything.
        QVERIFY(!states.isEmpty());

        const QString missing = files->path("missing.map");
        openThroughButton(*form, *dialogs, missing);
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY2(dialogs->messages[0].startsWith(
                     "framework: Cannot open file \"" +
                     QDir::toNativeSeparators(QFileInfo(missing).absoluteFilePath()) + "\". "),
                 qPrintable(dialogs->messages[0]));
        // The rest of the message is the system's own reason, which varies, so only its start and
        // the closing full stop are checked.
        QVERIFY(dialogs->messages[0].endsWith('.'));
        QCOMPARE(form->MainMemo->toPlainText(), before);
        QCOMPARE(enabledCommands(*form), states);
        QCOMPARE(form->windowTitle(), QString("Dravolt V-1.3 - good.map[*]"));

        // what is typed afterwards is asked about before it could be lost
        QTest::keyClicks(form->MainMemo, "x");
        QVERIFY(form->MainMemo->document()->isModified());
        dialogs->messages.clear();
        // No answer is queued, so the question goes unanswered and the window has to refuse to
        // close.
        QVERIFY(!form->close());
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY(dialogs->messages[0].startsWith("ask: "));
        // Queued for the next open, which would otherwise be stopped by the question about the
        // typed "x".
        dialogs->answers << RecordingDialogs::Answer::Discard;

        // a file that is no calibration is shown, but cannot be typed into
        dialogs->messages.clear();
        openThroughButton(*form, *dialogs, files->write("text.map", "hello\r\n"));
        QCOMPARE(enabledCommands(*form), QString());
        QVERIFY(!form->moduleState().isOziFile);
        QVERIFY(form->MainMemo->isReadOnly());
        QVERIFY(form->close()); // nothing typed can be lost, nothing is asked

        dialogs->messages.clear();
        // No file name is queued, so the open dialog behaves as if it had been cancelled.
        form->OpenButton->click(); // cancelled dialog: nothing changes
        QCOMPARE(form->MainMemo->toPlainText(), QString("hello\n"));
        QVERIFY(dialogs->messages.isEmpty());
        // Opening a real calibration has to lift the read-only state that the foreign file left
        // behind.
        openThroughButton(*form, *dialogs, good);
        QVERIFY(!form->MainMemo->isReadOnly());
    }

    void saveWritesCrLfAndProposesTheOpenedFile() {
        const QByteArray lf = sampleMap("WGS 84,WGS 84", {kDegreePoint}, "MMPNUM,4", "\n");
        const QString opened = files->write("lf.map", lf);
        openThroughButton(*form, *dialogs, opened);
        const QString other = files->path("other.map");
        // One name for each of the two clicks below, used in order. The second click writes over
        // the file that was opened first.
        dialogs->saveNames << other << opened;
        form->SaveButton->click();
        // The expected bytes are the LF original with each line end turned into CRLF, because
        // saving writes CRLF whatever the file had.
        QByteArray crlf = lf;
        crlf.replace("\n", "\r\n");
        QCOMPARE(Files::read(other), crlf);
        QCOMPARE(form->windowTitle(), QString("Dravolt V-1.3 - other.map[*]"));
        form->SaveButton->click();
        // after "save as" the next save proposes the name saved to
        QCOMPARE(dialogs->proposedSaveNames, QStringList({opened, other}));
        QCOMPARE(Files::read(opened), crlf);
        QCOMPARE(enabledCommands(*form),
                 QString(withStandin() ? "save corner calc shift ozi" : "save corner shift"));
    }

    void realFilesRoundTripByteForByte() {
        const QDir dir(MCT_FIXTURES_DIR);
        for (const QString& name : dir.entryList({"*.map"})) {
            const QByteArray bytes = Files::read(dir.filePath(name));
            // Saving writes CRLF, so a fixture without any could not come back byte for byte.
            if (!bytes.contains("\r\n"))
                continue;
            openThroughButton(*form, *dialogs, dir.filePath(name));
            const QString out = files->path("out-" + name);
            dialogs->saveNames << out;
            form->SaveButton->click();
            QVERIFY2(Files::read(out) == bytes, qPrintable(name));
        }
        // the Cyrillic title reads as Cyrillic
        openThroughButton(*form, *dialogs,
                          dir.filePath("pulkovo42-1_tmerc_cyrillic_ex_points_crlf.map"));
        QVERIFY(form->MainMemo->toPlainText().contains(QString::fromUtf8("Сычево")));
    }

    void everyHighByteRoundTrips() {
        QByteArray bytes = sampleMap("WGS 84,WGS 84", {kDegreePoint});
        QByteArray high;
        // b is an int because a char could never get past 0xFF to end the loop.
        for (int b = 0x80; b <= 0xFF; ++b)
            high += char(b);
        for (int b = 0; b < 0x20; ++b) // control characters but the line breaks
            if (b != '\r' && b != '\n')
                high += char(b);
        // Puts all these bytes into the title line, where the program keeps them as plain text.
        // They include 0x98, which has no character in Windows-1251 and still has to come back
        // unchanged.
        bytes.replace("Sheet", high);
        const QString path = files->write("high.map", bytes);
        openThroughButton(*form, *dialogs, path);
        dialogs->saveNames << files->path("high-out.map");
        form->SaveButton->click();
        QCOMPARE(Files::read(files->path("high-out.map")), bytes);
        // high starts at byte 0x80, so index 0x30 of the title is byte 0xB0, the degree sign
        // U+00B0. A table that was merely reversible but wrong would fail here.
        QCOMPARE(form->MainMemo->document()->findBlockByNumber(1).text().at(0x30), QChar(0x00B0));
    }

    void cp1251TableAgreesWithQt() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        QStringDecoder decoder("windows-1251");
        // Codecs beyond the Unicode ones and Latin-1 depend on how Qt was built, so a missing one
        // skips the test.
        if (!decoder.isValid())
            QSKIP("this Qt has no Windows-1251 codec");
        for (int b = 0; b < 256; ++b) {
            if (b == 0x98)
                continue; // no character in Windows-1251
            const char c = char(b);
            // One byte at a time, so a failure points to a single table entry.
            QCOMPARE(fromCp1251(std::string_view(&c, 1)), decoder.decode(QByteArray(1, c)));
        }
#else
        QSKIP("checked with Qt 6's decoder");
#endif
    }

    void unencodableCharacterIsRefusedAtSave() {
        const QString path = files->write("u.map", sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        openThroughButton(*form, *dialogs, path);
        const QByteArray before = Files::read(path);
        // The first character fits in one UTF-16 unit; the second lies beyond U+FFFF and takes two
        // in a QString.
        for (const QString& ch : {QString::fromUtf8("中"), QString::fromUtf8("😀")}) {
            dialogs->messages.clear();
            // A new cursor stands at the start of the text, so in the second round the emoji comes
            // before the character left from the first round, and the message has to name the
            // emoji.
            QTextCursor c(form->MainMemo->document());
            c.insertText(ch);
            dialogs->saveNames << path;
            form->SaveButton->click();
            QCOMPARE(dialogs->messages.size(), 1);
            QVERIFY2(dialogs->messages[0].startsWith("error: ") &&
                         dialogs->messages[0].contains(ch),
                     qPrintable(dialogs->messages[0]));
            QCOMPARE(Files::read(path), before);
        }
        // Checks the message of the second round: it gives the whole code point and not the
        // surrogate halves D83D and DE00.
        QVERIFY(dialogs->messages[0].contains("U+1F600"));
    }

    void failedSaveReportsAndKeepsTheOldFile() {
        const QString path = files->write("keep.map", sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        openThroughButton(*form, *dialogs, path);
        // The folder does not exist, so the file can't be created there.
        const QString bad = files->path("no-such-folder/keep.map");
        dialogs->saveNames << bad;
        form->MainMemo->appendPlainText("edited");
        form->SaveButton->click();
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY2(dialogs->messages[0].startsWith(
                     "framework: Cannot create file \"" +
                     QDir::toNativeSeparators(QFileInfo(bad).absoluteFilePath()) + "\". "),
                 qPrintable(dialogs->messages[0]));
        // A failed save must leave the text marked as modified, or closing the window would lose
        // the edit without asking.
        QVERIFY(form->MainMemo->document()->isModified());
        // The listing has to show the original alone, so no partly written file may stay behind.
        QCOMPARE(QDir(files->path("")).entryList({"*"}, QDir::Files), QStringList({"keep.map"}));

        // a file its user made read-only is never replaced, and the box says why in Russian
        const QByteArray before = Files::read(path);
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        dialogs->messages.clear();
        dialogs->saveNames << path;
        form->SaveButton->click();
        QCOMPARE(dialogs->messages,
                 QStringList("framework: Cannot create file \"" + QDir::toNativeSeparators(path) +
                             QString::fromUtf8("\". Файл только для чтения.")));
        QVERIFY(form->MainMemo->document()->isModified());
        QCOMPARE(Files::read(path), before);
        // Hidden files are listed too, so that a temporary file with a hidden name would also be
        // noticed.
        QCOMPARE(QDir(files->path("")).entryList({"*"}, QDir::Files | QDir::Hidden),
                 QStringList({"keep.map"}));
        // Windows does not delete read-only files, so write permission is given back before the
        // folder is cleaned up.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }

    void unsavedChangesAreAskedAbout() {
        const QString a = files->write("a.map", sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        const QString b = files->write("b.map", sampleMap("Pulkovo 1942 (2),x", {kDegreePoint}));
        openThroughButton(*form, *dialogs, a);
        openThroughButton(*form, *dialogs, b); // unchanged: nothing asked
        QVERIFY(dialogs->messages.isEmpty());

        form->MainMemo->appendPlainText("x");
        // The title string is the same for changed and unchanged text, so the modified flag is
        // checked separately.
        QCOMPARE(form->windowTitle(), QString("Dravolt V-1.3 - b.map[*]"));
        QVERIFY(form->isWindowModified());
        dialogs->answers << RecordingDialogs::Answer::Cancel;
        openThroughButton(*form, *dialogs, a);
        QCOMPARE(dialogs->messages.size(), 1);
        QVERIFY(dialogs->messages[0].startsWith(QString::fromUtf8("ask: Привязка «b.map»")));
        QVERIFY(form->MainMemo->toPlainText().endsWith("x"));
        // The cancelled open never took the name queued for it; left in place, it would be handed
        // to the next open dialog.
        dialogs->openNames.clear();

        dialogs->answers << RecordingDialogs::Answer::Save;
        // Answering Save leads to the save dialog, which needs a name of its own. Only after b.map
        // has been written does a.map open.
        dialogs->saveNames << b;
        openThroughButton(*form, *dialogs, a);
        QVERIFY(Files::read(b).endsWith("\r\nx"));
        // The datum belongs to a.map, which shows that the open went on after the save.
        QCOMPARE(form->moduleState().mapDatum, std::string("WGS 84"));

        form->MainMemo->appendPlainText("y");
        dialogs->answers << RecordingDialogs::Answer::Cancel;
        QVERIFY(!form->close());
        dialogs->answers << RecordingDialogs::Answer::Discard;
        QVERIFY(form->close());
        // The discarded "y" must not reach the disk, so a.map still ends with its original last
        // line.
        QVERIFY(Files::read(a).endsWith("MM1B,4.0\r\n"));
    }

    void shortcutsFollowTheButtons() {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The name stays queued through the first Ctrl+S, which does nothing while the save button
        // is off, and is used by the second one after a file has been opened.
        dialogs->saveNames << files->path("never.map");
        QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(dialogs->proposedSaveNames.size(), 0);
        dialogs->openNames << files->write("s.map", sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(form->moduleState().isOziFile);
        QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(dialogs->proposedSaveNames.size(), 1);
        QVERIFY(QFile::exists(files->path("never.map")));
    }

    void droppedMapFileOpens() {
        // The capital extension checks that dropped files are accepted whatever the case of
        // ".map".
        const QString path = files->write("D.MAP", sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        // The events go to the text area's viewport, the widget that gets a drop over the text, so
        // they must open the file there instead of pasting its address. The enter event has to be
        // accepted, because a real drag sends no drop otherwise.
        QApplication::sendEvent(form->MainMemo->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form->MainMemo->viewport(), &drop);
        QVERIFY(form->moduleState().isOziFile);
        QCOMPARE(form->windowTitle(), QString("Dravolt V-1.3 - D.MAP[*]"));
    }

    void offsetFieldsLimitAndShowTwoDecimals() {
        NumericEdit* n = form->NorthEdit;
        n->setValue(12.5);
        QCOMPARE(n->text(), QString("12.50\""));
        // -0.125 is exact in binary, so this pins the rounding of halves: away from zero, to -0.13
        // and not -0.12.
        n->setValue(-0.125);
        QCOMPARE(n->text(), QString("-0.13\""));
        QCOMPARE(n->value(), -0.125); // the display rounds, the value does not
        // Values outside -3600 to 3600 arc seconds, one degree either way, are cut to the nearer
        // limit and not refused.
        n->setValue(5000);
        QCOMPARE(n->value(), 3600.0);
        n->setValue(-1e9);
        QCOMPARE(n->value(), -3600.0);
        // Return ends the entry, so value() is read after the typed text has been taken over and
        // limited.
        auto type = [n](const QString& text) {
            n->clear();
            QTest::keyClicks(n, text);
            QTest::keyClick(n, Qt::Key_Return);
        };
        type("4000");
        QCOMPARE(n->value(), 3600.0);
        QCOMPARE(n->text(), QString("3600.00\""));
        type("-12.25");
        QCOMPARE(n->value(), -12.25);
        // Text that is no number leaves 0, not the -12.25 entered before it.
        type("x");
        QCOMPARE(n->value(), 0.0);
        type("");
        // One wheel notch (120 units) over a blank field must change nothing, so scrolling past it
        // can't set an offset by accident. The text has to stay blank too, not turn into a written
        // zero.
        QWheelEvent wheel(QPointF(5, 5), QPointF(n->mapToGlobal(QPoint(5, 5))), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(n, &wheel);
        QCOMPARE(n->value(), 0.0);
        QCOMPARE(n->text(), QString());
    }
};

// The class with Q_OBJECT is defined in this .cpp, so moc's output is included below, where the
// whole class is already known.
QTEST_MAIN(MainFormTest)
#include "mainform_test.moc"
