// Dravolt's print of the open calibration's scan at a chosen scale: to a PDF on a thread of its
// own, or to a printer through the system's print dialog, behind a progress dialog that can
// cancel it.
#include "MainUnit.h"

#include "printout.h"

#include "LongJob.h"
#include "uikit.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QStatusBar>

#include <memory>

namespace dravolt {

using calibration::Document;
using uikit::u;

namespace {

mapprint::PrintOptions optionsOf(const uikit::PrintRequest& r) {
    mapprint::PrintOptions o;
    o.scale = r.scale;
    // The stored index is clamped before the cast, so paper lies in 0 to 4 whatever the request
    // holds: 7 becomes 4 and -1 becomes 0.
    o.paper = static_cast<mapprint::Paper>(qBound(0, r.paper, 4));
    o.landscape = r.landscape;
    o.overlapMm = r.overlapMm;
    o.grid = r.grid;
    return o;
}

QString utf8(const std::string& s) { return QString::fromUtf8(s.c_str()); }

} // namespace

void TMainForm::PrintButtonClick() {
    Document doc;
    // The document comes from the text as it stands, unsaved edits included, and commandDocument
    // itself tells the user why it refuses. A print already running ends the call silently.
    if (!commandDocument(printAction_, doc) || printJob_)
        return;
    const std::vector<mapprint::PrintSource> sources{{uikit::toPath(shownPath_), doc}};
    // Shared, because the PDF thread goes on using the job after this function has returned.
    std::shared_ptr<mapprint::PrintJob> job;
    try {
        job = std::make_shared<mapprint::PrintJob>(
            mapprint::PrintJob::prepare(sources, optionsOf(printRequest_)));
    } catch (const calibration::Error& e) {
        dialogs_.error(this, u("Печать невозможна: %1").arg(utf8(e.what())));
        return;
    }
    // The dialog edits a copy, so backing out of it leaves printRequest_ as it was.
    uikit::PrintRequest request = printRequest_;
    // Lays the pages out for the options being tried in the dialog, not those the job was prepared
    // with. One page gives just the scale and page text; two or more add the index sheet.
    const auto summary = [job](const uikit::PrintRequest& r) {
        const mapprint::PrintOptions o = optionsOf(r);
        const int n = static_cast<int>(job->layoutFor(o).pages.size());
        return utf8(mapprint::scaleText(o.scale) + ": " +
                    mapprint::pagesText(n, o.paper, o.landscape) +
                    (n > 1 ? " и склейка листов" : ""));
    };
    if (!dialogs_.askPrint(this, request, summary))
        return;
    // Prepared again, since the dialog may have changed the scale, paper or overlap. Assigning
    // through the pointer keeps the one shared object.
    try {
        *job = mapprint::PrintJob::prepare(sources, optionsOf(request));
    } catch (const calibration::Error& e) {
        dialogs_.error(this, u("Печать невозможна: %1").arg(utf8(e.what())));
        return;
    }
    // Remembered only once the options have proved printable, yet before the question below, so
    // declining a long print still keeps the choices for next time.
    printRequest_ = request;
    const int pages = static_cast<int>(job->layout().pages.size());
    // A count equal to the limit goes ahead unasked; only one above it brings the question.
    if (pages > mapprint::kPagesWithoutAsking &&
        !dialogs_.confirm(this, u("При масштабе 1:%1 карта займёт %2. Печатать их все?")
                                    .arg(utf8(mapprint::groupedNumber(request.scale)))
                                    .arg(utf8(mapprint::pagesText(pages, job->options().paper,
                                                                  request.landscape)))))
        return;

    // From here a non-null printer means a real printer, and a null one means that pdf names the
    // file to write.
    QString pdf;
    std::unique_ptr<QPrinter> printer;
    if (request.toPdf) {
        const QFileInfo map(shownPath_);
        // Only the last suffix is replaced: area.v2.map suggests area.v2.pdf, in the map's own
        // folder.
        pdf = dialogs_.savePdfName(this,
                                   map.absoluteDir().filePath(map.completeBaseName() + u(".pdf")));
        if (pdf.isEmpty())
            return;
    } else {
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        mapprint::setPaper(*printer, job->options());
        printer->setFullPage(true);
        printer->setDocName(QFileInfo(shownPath_).completeBaseName());
        if (!dialogs_.choosePrinter(this, *printer))
            return;
        // a printer that prints into a PDF file: the file is written whole or not at all
        if (printer->outputFormat() == QPrinter::PdfFormat &&
            !printer->outputFileName().isEmpty()) {
            // The name is copied before reset destroys the printer that holds it. The null printer
            // then sends the job down the PDF path.
            pdf = printer->outputFileName();
            printer.reset();
        }
    }

    const QString target = printer ? printer->printerName() : QDir::toNativeSeparators(pdf);
    auto* run = new uikit::LongJob(
        this,
        {u("PrintProgress"), u("Печать карты"),
         u("Печать: %1…").arg(printer ? target : QFileInfo(pdf).fileName()), u("Отмена печати…")});
    // Marks a print as running, which makes a further PrintButtonClick return early and gives
    // cancelPrint its target.
    printJob_ = run;
    applyCommandStates();
    StatusBar->showMessage(u("Печать: %1…").arg(target));
    const QString made = utf8(mapprint::pagesText(pages, job->options().paper, request.landscape) +
                              (job->hasIndex() ? " и склейка листов" : ""));
    const bool toPrinter = printer != nullptr;
    // Captures values, since a PDF run ends after the locals here are gone. The existed flag is
    // taken now, before writing starts, so it tells of the earlier file and not of the new one.
    const auto ended = [this, target, made, toPrinter,
                        existed =
                            !toPrinter && QFileInfo::exists(pdf)](const uikit::LongJob::End& end) {
        // Cleared before the states are applied and before any error dialog, so the print command
        // can be offered again.
        printJob_ = nullptr;
        applyCommandStates();
        const QString unwritten = toPrinter
                                      ? QString()
                                      : u(": файл %1 не записан").arg(target) +
                                            (existed ? u(", прежний остался как был") : QString());
        if (end.cancelled) {
            StatusBar->showMessage(u("Печать отменена") + unwritten);
        } else if (!end.error.empty()) {
            StatusBar->showMessage(u("Печать не выполнена") + unwritten);
            dialogs_.error(this, u("Печать не выполнена: %1").arg(utf8(end.error)));
        } else {
            StatusBar->showMessage(u("Карта напечатана: %1 (%2)").arg(made, target));
        }
        // Sent on all three outcomes, when printJob_ is already null.
        emit printFinished();
    };

    if (!printer) {
        run->start<mapprint::PrintCancelled>(
            [job, pdf](const uikit::LongJob::Progress& p) {
                mapprint::writePdf(*job, uikit::toPath(pdf), p);
            },
            ended);
        return;
    }
    // a printer is driven from the window's own thread; the window waits, its events go on
    run->runHere<mapprint::PrintCancelled>(
        [job, &printer](const uikit::LongJob::Progress& p) {
            // The printer is captured by reference and is a local of PrintButtonClick, so this
            // relies on runHere returning only after the work is over.
            QPainter painter;
            try {
                if (!painter.begin(printer.get()))
                    throw mapprint::PrintError("принтер не принял задание");
                mapprint::printPages(*job, painter, *printer, p);
                // A failure may show only when the job is closed, so the result of end counts as
                // much as that of begin.
                if (!painter.end())
                    throw mapprint::PrintError("принтер не принял задание");
            } catch (...) {
                // what was sent so far is withdrawn, not printed as a part
                printer->abort();
                // The painter is still active if the pages failed, but not if begin did. The abort
                // comes first, so that ending the painter does not complete a partial job.
                if (painter.isActive())
                    painter.end();
                // Rethrown so that the run learns of the failure or the cancelling and passes it
                // on to ended.
                throw;
            }
        },
        ended);
}

// Does nothing when no print runs, as ended sets printJob_ back to null.
void TMainForm::cancelPrint() {
    if (printJob_)
        printJob_->cancelAndWait();
}

} // namespace dravolt
