// The two features that talk to OziExplorer, with the stand-in playing it.

#include "CalcUnit.h"
#include "NumericEdit.h"
#include "WindowFixture.h"

#include <QDate>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

using namespace dravolt;
using namespace testing_support;

class OziWindowTest : public QObject, WindowUnderTest {
    Q_OBJECT

    std::unique_ptr<TCalcDlg> calc;

    void open(const QByteArray& content) {
        openThroughButton(*form, *dialogs, files->write("o.map", content));
    }
    // Matches by prefix, so a journal entry that carries more text after the call name still
    // counts.
    static int count(const char* call) {
        int n = 0;
        for (const auto& e : standin::journal())
            n += e.rfind(call, 0) == 0;
        return n;
    }

private slots:
    // A failure here makes Qt Test skip the test functions, so none runs against an unloaded
    // binding.
    void initTestCase() { QVERIFY(loadBinding()); }
    void cleanupTestCase() { ozilink::OziAPIDynRelease(); }
    void init() {
        if (!withStandin() && QString(QTest::currentTestFunction()) != "formatDms")
            QSKIP("needs the stand-in library");
        // The two numbers are the degrees added to latitude and longitude on the way to WGS 84:
        // 55.75, 37.5 becomes 55.25, 37.75.
        freshWindow({{"Pulkovo 1942 (2)", -0.5, 0.25}});
        calc = std::make_unique<TCalcDlg>(form->NorthEdit, form->EastEdit, form.get());
        form->setCalcDialog(calc.get());
    }
    void cleanup() {
        // The dialog was built on the form's edit fields and the form itself, so it has to go
        // while they still exist.
        calc.reset();
        form.reset();
    }

    void formatDms_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("text");
        QTest::newRow("55.75") << 55.75 << QString::fromUtf8("55°45'00.00\"");
        // 0.1234 degree is 7.404 minutes, and the remaining 0.404 minute is 24.24 seconds; the
        // minutes are padded to two digits.
        QTest::newRow("37.1234") << 37.1234 << QString::fromUtf8("37°07'24.24\"");
        QTest::newRow("55.5") << 55.5 << QString::fromUtf8("55°30'00.00\"");
        QTest::newRow("0") << 0.0 << QString::fromUtf8("0°00'00.00\"");
        // 0.999999 degree is 59.99994 minutes, which leaves 59.9964 seconds; rounded to two
        // decimals they print as 60.00, with no carry into the minutes.
        QTest::newRow("9.999999") << 9.999999 << QString::fromUtf8("9°59'60.00\"");
        QTest::newRow("-33.5") << -33.5 << QString::fromUtf8("-33°-29'-60.00\"");
    }
    void formatDms() {
        QFETCH(double, x);
        QFETCH(QString, text);
        QCOMPARE(FormatDMS(x), text);
    }

    void waypointsAreSentWithTheirNamesAndPositions() {
        const QByteArray south =
            "Point03,xy,  100,  100,in, deg,  33, 30.0000,S,  70, 15.0000,W, grid,   ,,,N";
        QByteArray content = sampleMap(
            "WGS 84,WGS 84",
            {"Point01 ,xy,  510,  226,in, deg,  55, 45.5000,N,  37, 30.0000,E, grid,   ,,,N",
             kUnusedPoint, south});
        content.replace("Reserved 1", "Point09,xy,1,1,in, deg,1,1,N,1,1,E"); // line 5: never sent
        open(content);
        QVERIFY(form->OziButton->isEnabled());
        form->OziButton->click();
        const auto wps = standin::waypoints();
        // Three point entries went in; the unused one is left out.
        QCOMPARE(int(wps.size()), 2);
        // The blank before the comma belongs to the name and is sent with it.
        QCOMPARE(QString(wps[0].name), QString("Point01 "));
        QCOMPARE(wps[0].lat, 55 + 45.5 / 60);
        QCOMPARE(wps[0].lon, 37.5);
        QCOMPARE(wps[0].altitude, -777.0);
        QCOMPARE(wps[0].symbol, 0);
        QCOMPARE(QString(wps[0].description), QString());
        // The date goes out as a whole number of days counted from 30 December 1899, the day zero
        // of Delphi dates.
        QCOMPARE(wps[0].date, double(QDate(1899, 12, 30).daysTo(QDate::currentDate())));
        // South and west become negative: 33 degrees 30 minutes S is -33.5, and 70 degrees 15
        // minutes W is -70.25.
        QCOMPARE(wps[1].lat, -33.5);
        QCOMPARE(wps[1].lon, -70.25);
        QCOMPARE(count("oziConvertDatum"), 1); // only the open's datum test
    }

    // The commands follow the text as it stands, not as it was opened.
    void commandsFollowAnEditedDatumLine() {
        open(sampleMap("Pulkovo 1942 (2),WGS 84", {kDegreePoint}));
        const QString opened = memoText(*form);
        QTextCursor c = form->MainMemo->document()->find("Pulkovo 1942 (2)");
        // The cursor returned by find has the match selected, so inserting replaces the old datum
        // name.
        c.insertText("WGS 84");
        // the buttons follow once typing pauses
        QTRY_VERIFY(!form->WGSButton->isEnabled());
        QVERIFY(form->WGSButton->toolTip().contains(QString::fromUtf8("датум карты уже WGS 84")));
        form->OziButton->click();
        auto wps = standin::waypoints();
        QCOMPARE(int(wps.size()), 1);
        QCOMPARE(wps[0].lat, 55.75); // sent as they stand, on WGS 84
        QCOMPARE(wps[0].lon, 37.5);

        // a command pressed before the pause already sees the edit
        standin::reset();
        // The reset also dropped the datum registered in init, so it has to be added again before
        // the conversion below.
        standin::addDatum("Pulkovo 1942 (2)", -0.5, 0.25);
        c = form->MainMemo->document()->find("WGS 84,WGS 84");
        c.insertText("Pulkovo 1942 (2),WGS 84");
        // Called directly because the button is still disabled from the previous edit, and a click
        // on a disabled button does nothing.
        form->WGSButtonClick();
        // 55.75 - 0.5 = 55.25 gives 55 degrees 15 minutes, and 37.5 + 0.25 = 37.75 gives 37
        // degrees 45 minutes.
        QVERIFY2(memoText(*form).contains("Point01,xy,  510,  226,in, deg,  55,15.000000,N,  "
                                          "37,45.000000,E"),
                 qPrintable(memoText(*form)));
        QVERIFY(memoText(*form).contains("\nWGS 84,WGS 84"));
        QVERIFY(opened != memoText(*form));
        // and once converted, not again
        c = form->MainMemo->document()->find("WGS 84,WGS 84");
        QVERIFY(!c.isNull());
        const QString converted = memoText(*form);
        form->WGSButtonClick();
        QCOMPARE(memoText(*form), converted);
        QVERIFY(form->StatusBar->currentMessage().contains(QString::fromUtf8("уже WGS 84")));
    }

    void waypointsCanGoRightAfterTheDatumChange() {
        standin::reset(); // converts only WGS 84 itself
        open(sampleMap("Pulkovo 1942 (2),WGS 84", {kDegreePoint}));
        QVERIFY(!form->OziButton->isEnabled()); // OziExplorer does not know the map's datum
        form->WGSButton->click();               // by the formulas
        QVERIFY(memoText(*form).contains("\nWGS 84,WGS 84"));
        QVERIFY(form->OziButton->isEnabled());
        form->OziButton->click();
        QCOMPARE(int(standin::waypoints().size()), 1);
    }

    void failedConversionSendsNothing() {
        open(sampleMap("Pulkovo 1942 (2),WGS 84", {kDegreePoint}));
        QVERIFY(form->OziButton->isEnabled());
        // The reset has to come after opening: done earlier, the button would be disabled and the
        // failure at sending time would never be reached.
        standin::reset(); // still running, but no longer knows the map's datum
        form->OziButton->click();
        QCOMPARE(int(standin::waypoints().size()), 0);
        QCOMPARE(dialogs->messages,
                 QStringList{QString::fromUtf8(
                     "error: Не удалось пересчитать точку «Point01» в WGS84: OziExplorer не "
                     "отвечает или больше не знает датум карты. Точки не переданы")});
        QCOMPARE(form->StatusBar->currentMessage(),
                 QString::fromUtf8("Точки привязки не переданы"));
    }

    void badFieldSendsNothing() {
        open(sampleMap("WGS 84,WGS 84",
                       {kDegreePoint, "Point02,xy,  1,  1,in, deg,  55.5, 1,N,  37, 1,E,,,,,N"}));
        form->OziButton->click();
        // The first point is well formed, yet it must not go out either: one unreadable field
        // holds back the whole set.
        QCOMPARE(int(standin::waypoints().size()), 0);
        QCOMPARE(dialogs->messages,
                 QStringList{QString::fromUtf8(
                     "framework: '  55.5' is not a valid integer value.\n(строка 11, Point02)")});
    }

    void offsetFromTwoPicks() {
        open(sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        QVERIFY(form->CalcButton->isEnabled());
        form->CalcButton->click();
        QVERIFY(calc->isVisible());
        QVERIFY(calc->EButton->isChecked());
        QCOMPARE(count("oziObjectClickON"), 1);

        QVERIFY(standin::click(55.75, 37.1234, "A"));
        QCOMPARE(calc->ELabel->text(), QString::fromUtf8("55°45'00.00\"N 37°07'24.24\"E  (A)"));
        // The first pick moves the dialog on to the map point by itself, so the next click fills
        // the other half.
        QVERIFY(calc->MButton->isChecked());
        QCOMPARE(calc->SLabel->text(), QString());

        // The second pick lies 1 second north and 2.5 seconds west of the first; the label shows
        // map point minus ground point.
        standin::click(55.75 + 1 / 3600.0, 37.1234 - 2.5 / 3600.0, "B");
        QCOMPARE(calc->SLabel->text(), QString("1.00 N  -2.50 E"));
        QVERIFY(!calc->MLabel->text().isEmpty());
        calc->OkBtn->click();
        QVERIFY(!calc->isVisible());
        QCOMPARE(count("oziObjectClickOFF"), 1);
        // Ok writes the offset with its sign reversed, since the shift must carry the map point
        // back to the ground point.
        QCOMPARE(form->NorthEdit->text(), QString("-1.00\""));
        QCOMPARE(form->EastEdit->text(), QString("2.50\""));

        // the shift then moves the calibration by the measured offset
        form->ShiftButton->click();
        // 45 minutes less 1 second is 44.983333, and 30 minutes plus 2.5 seconds is 30.041667.
        QVERIFY(memoText(*form).contains(
            "Point01,xy,  510,  226,in, deg,  55,44.983333,N,  37,30.041667,E"));
    }

    void longNamesAreCutShortAndShownWholeInTheHint() {
        open(sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        form->CalcButton->click();
        QVERIFY(calc->HelpLabel->text().contains(QString::fromUtf8("на местности")));
        const QString name =
            QString("Church of the Holy Trinity on the hill above the old mill pond").repeated(2);
        standin::click(55.75, 37.5, qPrintable(name));
        // The visible label ends in an ellipsis, while the tooltip keeps the full name in
        // brackets.
        QVERIFY(calc->ELabel->text().endsWith(QChar(0x2026)));
        QVERIFY(calc->ELabel->geometry().right() < calc->width());
        QVERIFY(calc->ELabel->toolTip().endsWith("(" + name + ")"));
    }

    void sendingWaypointsSaysWhatHappened() {
        open(sampleMap("WGS 84,WGS 84",
                       {kDegreePoint, "Point02,xy,  1,  1,in, deg,  55, 1,N,  37, 1,E,,,,,N"}));
        form->OziButton->click();
        QCOMPARE(form->StatusBar->currentMessage(),
                 QString::fromUtf8("В OziExplorer передано: 2 точки"));
        standin::setRunning(false);
        form->OziButton->click();
        // The list holds just this warning, so the successful send before it reported through the
        // status bar alone.
        QCOMPARE(dialogs->messages,
                 QStringList{QString::fromUtf8(
                     "warning: OziExplorer не ответил: точки привязки не переданы.")});
    }

    void picksAreConvertedFromTheMapShownInOziExplorer() {
        open(sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        standin::setMapDatum("Pulkovo 1942 (2)");
        form->CalcButton->click();
        standin::click(56.25, 37.0, "A");
        QCOMPARE(calc->pickedGround().lat, 55.75);
        QCOMPARE(calc->pickedGround().lon, 37.25);
    }

    void dialogEdgeCases() {
        open(sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        // Marker values that show below whether Ok wrote to the fields.
        form->NorthEdit->setValue(7);
        form->EastEdit->setValue(8);

        // one pick, then Ok: fields untouched
        form->CalcButton->click();
        standin::click(55, 37, "A");
        calc->OkBtn->click();
        QCOMPARE(form->NorthEdit->value(), 7.0);

        // the same object twice
        form->CalcButton->click();
        QCOMPARE(calc->ELabel->text(), QString()); // picks cleared on show
        standin::click(55, 37, "A");
        standin::click(55, 37, "A");
        calc->OkBtn->click();
        // Two picks of the same object give no offset, and the old value stays instead of becoming
        // zero.
        QCOMPARE(form->EastEdit->value(), 8.0);

        // a third click replaces the map point; more than a degree lands on the limits
        form->CalcButton->click();
        standin::click(55, 37, "G");
        standin::click(55.1, 37.1, "M1");
        standin::click(57, 35, "M2");
        QCOMPARE(calc->pickedGround().name, QString("G"));
        QCOMPARE(calc->pickedMap().name, QString("M2"));
        calc->OkBtn->click();
        // M2 is 2 degrees north and 2 degrees west of G. Reversed, that is -7200 and 7200 seconds,
        // cut to the limits of one degree, 3600 seconds, either way.
        QCOMPARE(form->NorthEdit->value(), -3600.0);
        QCOMPARE(form->EastEdit->value(), 3600.0);

        // an object without a name moves on to the map point but counts as not picked
        form->CalcButton->click();
        standin::click(55, 37, "");
        QVERIFY(calc->MButton->isChecked());
        QCOMPARE(calc->ELabel->text(), QString());
        standin::click(56, 38, "M");
        // The offset needs both picks, so it stays empty although a map point has now been
        // clicked.
        QCOMPARE(calc->SLabel->text(), QString());

        // closing by the close box writes nothing and stops the clicks
        const int offs = count("oziObjectClickOFF");
        calc->close();
        // Compared with a count taken just before, because the earlier rounds of this test have
        // already logged their own calls.
        QCOMPARE(count("oziObjectClickOFF"), offs + 1);
        QCOMPARE(form->NorthEdit->value(), -3600.0);
        QVERIFY(!standin::click(1, 1, "late"));

        // shown again: empty labels, ground button down
        form->CalcButton->click();
        QVERIFY(calc->EButton->isChecked());
        QCOMPARE(calc->MLabel->text(), QString());
    }

    void pressingMapButtonPicksTheMapPoint() {
        open(sampleMap("WGS 84,WGS 84", {kDegreePoint}));
        form->CalcButton->click();
        // Pressed before any pick, so the very first click goes to the map point and the ground
        // point stays empty.
        calc->MButton->click();
        QVERIFY(!calc->EButton->isChecked());
        standin::click(55, 37, "M");
        QCOMPARE(calc->pickedMap().name, QString("M"));
        QVERIFY(calc->pickedGround().name.isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// here, after the class.
QTEST_MAIN(OziWindowTest)
#include "oziwindow_test.moc"
