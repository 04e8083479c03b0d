// Dravolt's export of the open calibration's scan to GeoTIFF, MBTiles, SQLiteDB or KMZ, on a thread
// of its own behind a progress dialog that can cancel it.
#include "MainUnit.h"

#include "export.h"

#include "LongJob.h"
#include "commands.h"
#include "uikit.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

#include <memory>

namespace dravolt {

using calibration::Document;
using uikit::u;

void TMainForm::ExportButtonClick() {
    Document doc;
    if (!commandDocument(exportAction_, doc) || exportJob_)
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

    georef::ExportSource source;
    source.file = uikit::toPath(shownPath_);
    source.doc = doc;
    source.toWgs84 = *conversion.convert;
    source.towgs84 = conversion.towgs84;
    auto report = std::make_shared<georef::ExportReport>();
    auto* job = new uikit::LongJob(this, {u("ExportProgress"), u("Экспорт карты"),
                                          u("Экспорт в %1…").arg(QFileInfo(path).fileName()),
                                          u("Отмена экспорта…")});
    exportJob_ = job;
    applyCommandStates();
    StatusBar->showMessage(u("Экспорт в %1…").arg(QDir::toNativeSeparators(path)));
    job->start<georef::ExportCancelled>(
        [report, source = std::move(source), options, path](const uikit::LongJob::Progress& p) {
            georef::ExportOptions withProgress = options;
            withProgress.progress = p;
            *report = georef::exportMaps({source}, uikit::toPath(path), withProgress);
        },
        [this, report, path, existed = QFileInfo::exists(path)](const uikit::LongJob::End& end) {
            exportJob_ = nullptr;
            applyCommandStates();
            const QString shown = QDir::toNativeSeparators(path);
            // (a file there before is left as it was: said, since its name is the one shown)
            const QString kept = existed ? u(", прежний остался как был") : QString();
            if (end.cancelled) {
                StatusBar->showMessage(u("Экспорт отменён: файл %1 не записан%2").arg(shown, kept));
            } else if (!end.error.empty()) {
                StatusBar->showMessage(
                    u("Экспорт не выполнен: файл %1 не записан%2").arg(shown, kept));
                dialogs_.error(
                    this, u("Экспорт не выполнен: %1").arg(QString::fromUtf8(end.error.c_str())));
            } else {
                QStringList notes;
                for (const std::string& n : report->notes)
                    notes << QString::fromUtf8(n.c_str());
                StatusBar->showMessage(
                    u("Карта экспортирована в %1 (%2)").arg(shown, notes.join(u("; "))));
            }
            emit exportFinished();
        });
}

TMainForm::~TMainForm() {
    // its end is not said: nobody is left to read it
    delete exportJob_.data();
    delete printJob_.data();
}

// Closing waits for the export in hand, which stops at once when cancelled; its file is not
// written then.
void TMainForm::cancelExport() {
    if (exportJob_)
        exportJob_->cancelAndWait();
}

} // namespace dravolt
