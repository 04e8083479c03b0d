// Dravolt's print of the open calibration's scan at a chosen scale: to a PDF on a thread of its
// own, or to a printer through the system's print dialog, behind a progress dialog that can
// cancel it.
#include "MainUnit.h"

#include "printout.h"

#include "uikit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace dravolt {

using calibration::Document;
using uikit::u;

// What the print's thread and the window share.
struct TMainForm::PrintRun {
    std::atomic<double> done{0};
    std::atomic<bool> cancel{false};
    std::string error; // empty when it worked
    bool cancelled = false;
    QThread* thread = nullptr;
};

namespace {

// Owns the print's thread and, gone with the window, stops it first: a thread is never
// destroyed running.
class PrintThreadOwner : public QObject {
public:
    PrintThreadOwner(QObject* parent, std::shared_ptr<std::atomic<bool>> cancel, QThread* thread)
        : QObject(parent), cancel_(std::move(cancel)), thread_(thread) {
        thread_->setParent(this);
    }
    ~PrintThreadOwner() override {
        *cancel_ = true;
        thread_->wait();
    }

private:
    std::shared_ptr<std::atomic<bool>> cancel_;
    QThread* thread_;
};

mapprint::PrintOptions optionsOf(const uikit::PrintRequest& r) {
    mapprint::PrintOptions o;
    o.scale = r.scale;
    o.paper = static_cast<mapprint::Paper>(qBound(0, r.paper, 4));
    o.landscape = r.landscape;
    o.overlapMm = r.overlapMm;
    o.grid = r.grid;
    return o;
}

QProgressDialog* progressDialog(QWidget* parent, const QString& label) {
    auto* progress = new QProgressDialog(label, u("Отмена"), 0, 1000, parent);
    progress->setObjectName(u("PrintProgress"));
    progress->setWindowTitle(u("Печать карты"));
    progress->setMinimumWidth(progress->fontMetrics().horizontalAdvance(u("x")) * 48);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    return progress;
}

QString utf8(const std::string& s) { return QString::fromUtf8(s.c_str()); }

} // namespace

void TMainForm::PrintButtonClick() {
    if (!stillAvailable(printAction_) || printRun_)
        return;
    Document doc;
    if (!memoDocument(doc))
        return;
    const std::vector<mapprint::PrintSource> sources{{uikit::toPath(shownPath_), doc}};
    std::shared_ptr<mapprint::PrintJob> job;
    try {
        job = std::make_shared<mapprint::PrintJob>(
            mapprint::PrintJob::prepare(sources, optionsOf(printRequest_)));
    } catch (const calibration::Error& e) {
        dialogs_.error(this, u("Печать невозможна: %1").arg(utf8(e.what())));
        return;
    }
    uikit::PrintRequest request = printRequest_;
    const auto summary = [job](const uikit::PrintRequest& r) {
        const mapprint::PrintOptions o = optionsOf(r);
        const int n = static_cast<int>(job->layoutFor(o).pages.size());
        return utf8(mapprint::scaleText(o.scale) + ": " +
                    mapprint::pagesText(n, o.paper, o.landscape) +
                    (n > 1 ? " и склейка листов" : ""));
    };
    if (!dialogs_.askPrint(this, request, summary))
        return;
    try {
        *job = mapprint::PrintJob::prepare(sources, optionsOf(request));
    } catch (const calibration::Error& e) {
        dialogs_.error(this, u("Печать невозможна: %1").arg(utf8(e.what())));
        return;
    }
    printRequest_ = request;
    const int pages = static_cast<int>(job->layout().pages.size());
    if (pages > mapprint::kPagesWithoutAsking &&
        !dialogs_.confirm(this, u("При масштабе 1:%1 карта займёт %2. Печатать их все?")
                                    .arg(utf8(mapprint::groupedNumber(request.scale)))
                                    .arg(utf8(mapprint::pagesText(pages, job->options().paper,
                                                                  request.landscape)))))
        return;

    QString pdf;
    std::unique_ptr<QPrinter> printer;
    if (request.toPdf) {
        const QFileInfo map(shownPath_);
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
            pdf = printer->outputFileName();
            printer.reset();
        }
    }

    auto run = std::make_shared<PrintRun>();
    printRun_ = run;
    applyCommandStates();
    const QString target = printer ? printer->printerName() : QDir::toNativeSeparators(pdf);
    auto* progress =
        progressDialog(this, u("Печать: %1…").arg(printer ? target : QFileInfo(pdf).fileName()));
    connect(progress, &QProgressDialog::canceled, this, [run, progress] {
        run->cancel = true;
        progress->setLabelText(u("Отмена печати…"));
    });
    StatusBar->showMessage(u("Печать: %1…").arg(target));
    const QString made = utf8(mapprint::pagesText(pages, job->options().paper, request.landscape) +
                              (job->hasIndex() ? " и склейка листов" : ""));
    const bool toPrinter = printer != nullptr;
    const auto finish = [this, run, progress, target, made, toPrinter] {
        progress->hide(); // before any message box: it would stand over it
        progress->deleteLater();
        printRun_.reset();
        applyCommandStates();
        const QString unwritten = toPrinter ? QString() : u(": файл %1 не записан").arg(target);
        if (run->cancelled) {
            StatusBar->showMessage(u("Печать отменена") + unwritten);
        } else if (!run->error.empty()) {
            StatusBar->showMessage(u("Печать не выполнена") + unwritten);
            dialogs_.error(this, u("Печать не выполнена: %1").arg(utf8(run->error)));
        } else {
            StatusBar->showMessage(u("Карта напечатана: %1 (%2)").arg(made, target));
        }
        emit printFinished();
    };

    if (printer) {
        // a printer is driven from the window's own thread; the window waits, its events go on
        const mapprint::Progress tell = [run, progress](double done) {
            progress->setValue(static_cast<int>(done * 1000));
            QCoreApplication::processEvents();
            return !run->cancel;
        };
        QPainter painter;
        try {
            if (!painter.begin(printer.get()))
                throw mapprint::PrintError("принтер не принял задание");
            mapprint::printPages(*job, painter, *printer, tell);
            if (!painter.end())
                throw mapprint::PrintError("принтер не принял задание");
        } catch (const calibration::Error& e) {
            // what was sent so far is withdrawn, not printed as a part
            printer->abort();
            if (painter.isActive())
                painter.end();
            if (dynamic_cast<const mapprint::PrintCancelled*>(&e))
                run->cancelled = true;
            else
                run->error = e.what();
        }
        finish();
        return;
    }

    auto cancel = std::shared_ptr<std::atomic<bool>>(run, &run->cancel);
    run->thread = QThread::create([run, job, pdf] {
        try {
            mapprint::writePdf(*job, uikit::toPath(pdf), [run](double done) {
                run->done = done;
                return !run->cancel;
            });
        } catch (const mapprint::PrintCancelled&) {
            run->cancelled = true;
        } catch (const calibration::Error& e) {
            run->error = e.what();
        } catch (const std::exception& e) {
            run->error = e.what();
        }
    });
    auto* owner = new PrintThreadOwner(this, cancel, run->thread);
    auto* tick = new QTimer(progress);
    connect(tick, &QTimer::timeout, progress,
            [run, progress] { progress->setValue(static_cast<int>(run->done * 1000)); });
    tick->start(100);
    connect(run->thread, &QThread::finished, this, [finish, owner] {
        finish();
        owner->deleteLater();
    });
    run->thread->start();
}

void TMainForm::cancelPrint() {
    if (!printRun_)
        return;
    printRun_->cancel = true;
    if (printRun_->thread)
        printRun_->thread->wait();
    QCoreApplication::sendPostedEvents(); // the end of the run, said before the window goes
}

} // namespace dravolt
