// Dravolt's export of the open calibration's scan to GeoTIFF, MBTiles, SQLiteDB or KMZ, on a thread
// of its own behind a progress dialog that can cancel it.
#include "MainUnit.h"

#include "export.h"

#include "commands.h"
#include "uikit.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace dravolt {

using calibration::Document;
using uikit::u;

// What the export thread and the window share.
struct TMainForm::ExportRun {
    std::atomic<double> done{0};
    std::atomic<bool> cancel{false};
    georef::ExportReport report;
    std::string error; // empty when it worked
    bool cancelled = false;
    QThread* thread = nullptr;
};

void TMainForm::ExportButtonClick() {
    if (!stillAvailable(exportAction_) || exportRun_)
        return;
    Document doc;
    if (!memoDocument(doc))
        return;
    const ConverterChoice conversion =
        exportConverter(documentFacts(doc).datum, ConversionMethod::Usual);
    if (!conversion.convert) {
        dialogs_.error(
            this,
            u("Экспорт невозможен: %1").arg(QString::fromUtf8(conversion.unavailable.c_str())));
        return;
    }
    // proposed beside the calibration, in the format last chosen; a GeoTIFF under a name of
    // its own, since the map's name with ".tif" is often its scan
    const QFileInfo map(shownPath_);
    const QString path = dialogs_.saveExportName(
        this,
        map.absoluteDir().filePath(uikit::exportFileName(map.completeBaseName(), exportSuffix_)));
    if (path.isEmpty())
        return;
    georef::ExportOptions options;
    if (!georef::formatFromName(uikit::toPath(path), options.format)) {
        StatusBar->showMessage(u("Экспорт не начат"));
        dialogs_.error(this, u("Формат экспорта выбирается по расширению файла: .mbtiles, "
                               ".sqlitedb, .kmz или .tif, а у «%1» другое")
                                 .arg(QDir::toNativeSeparators(path)));
        return;
    }
    exportSuffix_ = options.format == georef::ExportFormat::GeoTiff    ? u("tif")
                    : options.format == georef::ExportFormat::Kmz      ? u("kmz")
                    : options.format == georef::ExportFormat::SQLiteDB ? u("sqlitedb")
                                                                       : u("mbtiles");

    auto run = std::make_shared<ExportRun>();
    georef::ExportSource source;
    source.file = uikit::toPath(shownPath_);
    source.doc = doc;
    source.toWgs84 = *conversion.convert;
    source.towgs84 = conversion.towgs84;
    options.progress = [run](double done) {
        run->done = done;
        return !run->cancel;
    };
    run->thread = QThread::create([run, source = std::move(source), options, path] {
        try {
            run->report = georef::exportMaps({source}, uikit::toPath(path), options);
        } catch (const georef::ExportCancelled&) {
            run->cancelled = true;
        } catch (const calibration::Error& e) {
            run->error = e.what();
        } catch (const std::exception& e) {
            run->error = e.what();
        }
    });
    run->thread->setParent(this); // gone with the window at the latest, after it ended
    exportRun_ = run;
    applyCommandStates();

    auto* progress = new QProgressDialog(u("Экспорт в %1…").arg(QFileInfo(path).fileName()),
                                         u("Отмена"), 0, 1000, this);
    progress->setObjectName(u("ExportProgress"));
    progress->setWindowTitle(u("Экспорт карты"));
    // room for the title and a long file name
    progress->setMinimumWidth(progress->fontMetrics().horizontalAdvance(u("x")) * 48);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, [run, progress] {
        run->cancel = true;
        progress->setLabelText(u("Отмена экспорта…"));
    });
    auto* tick = new QTimer(progress);
    connect(tick, &QTimer::timeout, progress,
            [run, progress] { progress->setValue(static_cast<int>(run->done * 1000)); });
    tick->start(100);
    StatusBar->showMessage(u("Экспорт в %1…").arg(QDir::toNativeSeparators(path)));
    connect(run->thread, &QThread::finished, this, [this, run, progress, tick, path] {
        run->thread->deleteLater();
        // gone before any message box: its timer would show it again over the box, whose
        // own loop runs the timer, and keep the box from its clicks
        tick->stop();
        delete progress;
        exportRun_.reset();
        applyCommandStates();
        const QString shown = QDir::toNativeSeparators(path);
        if (run->cancelled) {
            StatusBar->showMessage(u("Экспорт отменён: файл %1 не записан").arg(shown));
        } else if (!run->error.empty()) {
            StatusBar->showMessage(u("Экспорт не выполнен: файл %1 не записан").arg(shown));
            dialogs_.error(this,
                           u("Экспорт не выполнен: %1").arg(QString::fromUtf8(run->error.c_str())));
        } else {
            QStringList notes;
            for (const std::string& n : run->report.notes)
                notes << QString::fromUtf8(n.c_str());
            StatusBar->showMessage(
                u("Карта экспортирована в %1 (%2)").arg(shown, notes.join(u("; "))));
        }
        emit exportFinished();
    });
    run->thread->start();
}

TMainForm::~TMainForm() {
    // its end is not said: nobody is left to read it
    if (exportRun_) {
        exportRun_->cancel = true;
        exportRun_->thread->wait();
    }
}

// Closing waits for the export in hand, which stops at once when cancelled; its file is not
// written then.
void TMainForm::cancelExport() {
    if (!exportRun_)
        return;
    exportRun_->cancel = true;
    exportRun_->thread->wait();
    QCoreApplication::sendPostedEvents(); // the end of the run, said before the window goes
}

} // namespace dravolt
