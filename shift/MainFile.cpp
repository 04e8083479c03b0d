// Dravolt's window: opening, saving and dropping calibration files.
#include "MainUnit.h"

#include "CalcUnit.h"
#include "MapPane.h"
#include "MapView.h"
#include "NumericEdit.h"

#include "cp1251.h"
#include "fileio.h"
#include "uikit.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextDocument>
#include <QUrl>

namespace dravolt {

using calibration::Document;
using uikit::u;

namespace {

bool isMapFile(const QString& path) { return path.endsWith(u(".map"), Qt::CaseInsensitive); }

// The single local ".map" file of a drag, or empty.
QString droppedMapFile(const QMimeData* mime) {
    // Exactly one file is taken, since the window shows one document. toLocalFile gives an empty
    // string for a remote URL, and that fails the .map test.
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return {};
    const QString path = mime->urls().first().toLocalFile();
    return isMapFile(path) ? path : QString();
}

} // namespace

// ---- open and save ----

void TMainForm::OpenButtonClick() {
    // Asked before the file dialog; if the user cancels, the current document stays open.
    if (!maybeSaveChanges())
        return;
    const QString path = dialogs_.openFileName(this);
    if (!path.isEmpty())
        openFile(path);
}

void TMainForm::openFile(const QString& path) {
    Document doc;
    try {
        doc = Document::load(calibration::readFile(uikit::toPath(path)));
    } catch (const calibration::FileError& e) {
        // the document shown before stays, and stays usable
        dialogs_.frameworkError(this, QString::fromUtf8(e.what()));
        return;
    }
    MapPanel->View->cancelCornerPicking(); // a sheet's corners being picked: given up
    openedPath_ = path;
    history_.clear();
    forgetMeasuredOffset();
    MapPanel->GroundEdit->clear(); // a place typed for another map
    MapPanel->View->forgetImage(); // the image may have come or changed since
    MainMemo->setPlainText(documentText(doc));
    MainMemo->document()->setModified(false);
    shownPath_ = path;
    neverSaved_ = false;
    updateTitle();
    const QString name = QFileInfo(path).fileName();

    IsOziFile = isOziFile(doc);
    // Text that could never be saved is not offered for typing: no edit is lost
    // unasked.
    MainMemo->setReadOnly(!IsOziFile);
    if (!IsOziFile) {
        variant_ = CornerVariant::AfterOpen;
        applyCommandStates();
        rememberState();
        StatusBar->showMessage(
            u("«%1» открыт только для просмотра: это не привязка OziExplorer").arg(name));
        refreshMap();
        dialogs_.error(this, u("Открытый файл не является привязкой OziExplorer"));
        return;
    }
    HasGridPoints = hasGridPoints(doc);
    FourCorners = hasFourCorners(doc);
    if (HasGridPoints)
        dialogs_.warning(
            this, u("Имеются точки привязки в User Grid") +
                      u("\n\nСдвиг, пересчёт в WGS84, передача точек в OziExplorer и расчёт "
                        "смещения "
                        "работают только с точками в градусах и останутся недоступны.") +
                      (FourCorners ? u("\nКнопка «Перепривязать по углам» построит точки в "
                                       "градусах по "
                                       "четырём углам карты.")
                                   : u("\nПерепривязать карту по углам нельзя: в блоке углов "
                                       "не четыре "
                                       "угла.")));
    RefreshCommandStates();
    rememberState();
    refreshMap();
    StatusBar->showMessage(
        u("Открыта привязка «%1», датум %2").arg(name, fromCp1251(MapDatum).trimmed()));
}

// Asks for a name on each save, proposing openedPath_; an empty answer saves nothing.
void TMainForm::SaveButtonClick() {
    const QString path = dialogs_.saveFileName(this, openedPath_);
    if (!path.isEmpty())
        saveAs(path);
}

bool TMainForm::saveAs(const QString& path) {
    Document doc;
    if (!memoDocument(doc))
        return false;
    try {
        // Written beside the old file and put in its place only when complete.
        calibration::writeFileAtomically(uikit::toPath(path), doc.save());
    } catch (const calibration::FileError& e) {
        StatusBar->showMessage(u("Не сохранено"));
        dialogs_.frameworkError(this, uikit::fileErrorText(e));
        return false;
    }
    MainMemo->document()->setModified(false);
    shownPath_ = path;
    openedPath_ = path; // the next save proposes the name saved to
    neverSaved_ = false;
    updateTitle();
    StatusBar->showMessage(u("Сохранено: %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

bool TMainForm::maybeSaveChanges() {
    // Only a calibration that can be saved is worth asking about.
    if (!MainMemo->document()->isModified() || !saveAction_->isEnabled())
        return true;
    const QString name = QFileInfo(shownPath_).fileName();
    switch (dialogs_.askSaveChanges(
        this, neverSaved_
                  ? u("Привязка «%1» составлена и ещё не сохранена. Сохранить её?").arg(name)
                  : u("Привязка «%1» изменена. Сохранить изменения?").arg(name))) {
    case Dialogs::Answer::Save: {
        const QString path = dialogs_.saveFileName(this, openedPath_);
        return !path.isEmpty() && saveAs(path);
    }
    case Dialogs::Answer::Discard:
        return true;
    case Dialogs::Answer::Cancel:
        break;
    }
    return false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (maybeSaveChanges()) {
        cancelExport();
        cancelPrint();
        if (calcDlg_)
            calcDlg_->close();
        event->accept();
    } else {
        event->ignore();
    }
}

// The viewport is watched because a scroll area such as QPlainTextEdit gets its drag and drop
// events there. Returning true keeps the event from the editor, which could otherwise insert the
// dropped path as text.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // A ".map" file dropped on the text opens like one chosen in the dialog.
    if (watched == MainMemo->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (!droppedMapFile(e->mimeData()).isEmpty()) {
                e->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(event);
            const QString path = droppedMapFile(e->mimeData());
            if (!path.isEmpty()) {
                e->acceptProposedAction();
                if (maybeSaveChanges())
                    openFile(path);
                // Reported as handled even if the user kept the old document, so that the editor
                // does not take the drop as well.
                return true;
            }
        }
    }
    // Other events, such as a drag of plain text, are not held back here.
    return QWidget::eventFilter(watched, event);
}

} // namespace dravolt
