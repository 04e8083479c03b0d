// Printing from Dravolt's window, through the recording dialogs: the settings asked for with
// what they make, a PDF written behind the progress dialog, a cancel that leaves the old file,
// the question before more than 200 pages, a printer that prints into a file.
#include "WindowFixture.h"

#include "commands.h"
#include "nomenclature.h"

#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <gdal_priv.h>

#include "setup.h"

using namespace testing_support;

namespace {

// Sheet N-37-004 (1:100,000, about 31 × 37 km) on a blank scan of width × height pixels.
QByteArray sheetMap(const QString& image, int width, int height) {
    // The four corners are tied to pixels 50 in from the scan's edges, clockwise from the top
    // left. For 1600 × 1900 they are (50, 50), (1550, 50), (1550, 1850) and (50, 1850), so about
    // 31 km span 1500 pixels and the whole scan covers about 31 × 1600 / 1500 = 33 km across.
    const calibration::Document doc = dravolt::SheetCalibration(
        geodesy::sheetFromName("N-37-004"),
        {{{50, 50}, {width - 50.0, 50}, {width - 50.0, height - 50.0}, {50, height - 50.0}}},
        image.toStdString(), width, height);
    return QByteArray::fromStdString(doc.save());
}

uikit::PrintRequest request(long scale, bool toPdf = true) {
    uikit::PrintRequest r;
    r.scale = scale;
    r.toPdf = toPdf;
    return r;
}

} // namespace

// Each test queues its answers in dialogs before the click that uses them, then reads back what
// the dialogs recorded, what the status bar says and what lies on disk. QObject has to stay the
// first base, since moc requires it.
class PrintWindowTest : public QObject, WindowUnderTest {
    Q_OBJECT

    QString openSheet(const QString& image = QStringLiteral("sheet.png")) {
        // The picture is saved as sheet.png whatever image says; image goes just into the map's
        // text.
        QImage scan(1600, 1900, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so it is filled before saving.
        scan.fill(Qt::white);
        scan.save(files->path(QStringLiteral("sheet.png")));
        const QString path = files->write(QStringLiteral("sheet.map"), sheetMap(image, 1600, 1900));
        openThroughButton(*form, *dialogs, path);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(loadBinding()); }
    // Qt Test calls this before each test function. The cancel test counts on it, as it expects no
    // files in the folder but its own three.
    void init() { freshWindow({}); }

    void printsToPdfBehindTheProgressDialog() {
        QVERIFY(!form->PrintButton->isEnabled()); // nothing open yet
        openSheet();
        QVERIFY(form->PrintButton->isEnabled());
        QVERIFY2(form->PrintButton->toolTip().contains(
                     QKeySequence(QKeySequence::Print).toString(QKeySequence::NativeText)),
                 qPrintable(form->PrintButton->toolTip()));
        // wait() below returns at the next emission after it is called, so the print must still be
        // running by then; the printing() check comes first for that.
        QSignalSpy finished(form.get(), &dravolt::TMainForm::printFinished);
        // At 1:100,000 the scan's 33 × 39 km become about 33 × 39 cm. That is more than one A4
        // page (21 × 29.7 cm) each way, hence 2 × 2 = 4 pages.
        dialogs->printRequests << request(100000);
        dialogs->pdfNames << files->path(QStringLiteral("out.pdf"));
        form->PrintButton->click();
        QCOMPARE(dialogs->printSummaries.last(),
                 QStringLiteral("Масштаб 1:100 000, в 1 сантиметре 1 километр: 4 страницы A4 и "
                                "склейка листов"));
        // The proposal follows the map's own name, while the answer queued above is out.pdf, so
        // the two can be told apart.
        QCOMPARE(dialogs->proposedSaveNames.last(), files->path(QStringLiteral("sheet.pdf")));
        QVERIFY(form->printing());
        QVERIFY(!form->PrintButton->isEnabled()); // one at a time
        QVERIFY(finished.wait(30000));
        QCOMPARE(form->StatusBar->currentMessage(),
                 QStringLiteral("Карта напечатана: 4 страницы A4 и склейка листов (%1)")
                     .arg(QDir::toNativeSeparators(files->path(QStringLiteral("out.pdf")))));
        QVERIFY(Files::read(files->path(QStringLiteral("out.pdf"))).startsWith("%PDF"));
        QVERIFY(form->PrintButton->isEnabled());
        // QTRY_VERIFY keeps the event loop running while it retries, so the dialog may go away a
        // little after printFinished.
        QTRY_VERIFY(form->findChildren<QProgressDialog*>().isEmpty());

        // the settings come back as last printed; cancelled there, nothing happens
        form->PrintButton->click();
        // No request was queued for this second click, and the recording dialogs take that as a
        // cancel.
        QCOMPARE(dialogs->messages.last(), QStringLiteral("print settings"));
        QVERIFY(!form->printing());
    }

    void aCancelLeavesTheOldFile() {
        // a scan of 20,000 × 20,000 pixels, sparse, so that its pages take a while
        georef::initGdal();
        GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        const char* sparse[] = {"TILED=YES", "SPARSE_OK=YES", nullptr};
        // SPARSE_OK leaves unwritten blocks out of the file, so 1.2 GB of pixels take little disk
        // space. GDALClose finishes the file before the window opens it.
        GDALClose(gtiff->Create(files->path(QStringLiteral("big.tif")).toUtf8().constData(), 20000,
                                20000, 3, GDT_Byte, const_cast<char**>(sparse)));
        openThroughButton(*form, *dialogs,
                          files->write(QStringLiteral("big.map"),
                                       sheetMap(QStringLiteral("big.tif"), 20000, 20000)));
        const QString old = files->write(QStringLiteral("old.pdf"), "old print");
        QSignalSpy finished(form.get(), &dravolt::TMainForm::printFinished);
        // Paper area falls with the square of the scale: 304 pages at 1:10,000 shrink to roughly
        // 50 here. That is enough work to be interrupted, yet below the 200 that would bring up
        // the question.
        dialogs->printRequests << request(25000);
        dialogs->pdfNames << old;
        form->PrintButton->click();
        auto* progress = form->findChild<QProgressDialog*>(QStringLiteral("PrintProgress"));
        QVERIFY(progress);
        auto* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel && cancel->text() == QStringLiteral("Отмена"));
        cancel->click();
        // A cancelled print emits printFinished too, and the files are checked after it.
        QVERIFY(finished.wait(30000));
        QCOMPARE(form->StatusBar->currentMessage(),
                 QStringLiteral("Печать отменена: файл %1 не записан, прежний остался как был")
                     .arg(QDir::toNativeSeparators(old)));
        QCOMPARE(Files::read(old), QByteArray("old print"));
        // Hidden files are listed as well, so a leftover temporary file with a dot name would show
        // up. entryList sorts by name, which fixes the order expected here.
        QCOMPARE(QDir(files->path(".")).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"big.map", "big.tif", "old.pdf"}));

        // closing the window during a print cancels it and waits: nothing left beside it
        dialogs->printRequests << request(25000);
        dialogs->pdfNames << old;
        form->PrintButton->click();
        QVERIFY(form->printing());
        QVERIFY(form->close());
        // No event loop runs in the test between close() and this check, so the print has to be
        // over by the time close() returns.
        QVERIFY(!form->printing());
        QCOMPARE(Files::read(old), QByteArray("old print"));
        QCOMPARE(QDir(files->path(".")).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"big.map", "big.tif", "old.pdf"}));
    }

    void manyPagesAreAskedAbout() {
        openSheet();
        // the whole scan, about 33 × 39 km, at 1:10,000 on A4: 19 pages across, 16 down
        dialogs->printRequests << request(10000);
        // 19 × 16 = 304 pages is above 200, so the question comes, and it is answered with no.
        dialogs->confirmations << false;
        form->PrintButton->click();
        QCOMPARE(dialogs->messages.last(),
                 QStringLiteral("confirm: При масштабе 1:10 000 карта займёт 304 страницы A4. "
                                "Печатать их все?"));
        QVERIFY(!form->printing());
        // last() must not be called on an empty list, so isEmpty() is tested first. Either way no
        // PDF name was proposed: the question precedes the choice of file.
        QVERIFY(dialogs->proposedSaveNames.isEmpty() ||
                !dialogs->proposedSaveNames.last().endsWith(QStringLiteral(".pdf")));
    }

    void aPrinterIntoAFileWritesItWhole() {
        openSheet();
        QSignalSpy finished(form.get(), &dravolt::TMainForm::printFinished);
        const QString pdf = files->path(QStringLiteral("printed.pdf"));
        // With toPdf false the print goes through the printer dialog. At 1:200,000 the scan takes
        // about 16.5 × 19.5 cm, which fits one A4 page.
        dialogs->printRequests << request(200000, false);
        dialogs->printers << [pdf](QPrinter& p) {
            // the system's dialog was given the print's paper
            if (p.pageLayout().pageSize().id() != QPageSize::A4 || !p.fullPage())
                return false;
            // With PdfFormat QPrinter writes a PDF file itself, so the test needs no real printer.
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(pdf);
            return true;
        };
        form->PrintButton->click();
        QCOMPARE(dialogs->messages.last(), QStringLiteral("print dialog"));
        QVERIFY(finished.wait(30000));
        QVERIFY2(form->StatusBar->currentMessage().startsWith(
                     QStringLiteral("Карта напечатана: 1 страница A4")),
                 qPrintable(form->StatusBar->currentMessage()));
        QVERIFY(Files::read(pdf).startsWith("%PDF"));

        // a scan that is not there: said before any dialog, nothing written
        form->MainMemo->setPlainText(
            memoText(*form).replace(QStringLiteral("sheet.png"), QStringLiteral("gone.png")));
        // sheet.map on disk still names sheet.png; the name was changed in the memo alone. An
        // error that names gone.png therefore shows that printing goes by the edited text.
        dialogs->printRequests << request(200000);
        form->PrintButton->click();
        QVERIFY2(
            dialogs->messages.last().startsWith(QStringLiteral("error: Печать невозможна: ")) &&
                dialogs->messages.last().contains(QStringLiteral("gone.png")),
            qPrintable(dialogs->messages.last()));
        QVERIFY(!form->printing());
    }
};

// QTEST_MAIN creates the QApplication that widgets need. The moc output is included below because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(PrintWindowTest)
#include "printwindow_test.moc"
