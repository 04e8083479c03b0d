#include "Dialogs.h"

#include "uikit.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace uikit {

namespace {

// A filter on Linux compares letter case; calibration files copied from Windows are often
// *.MAP.
#ifdef Q_OS_WIN
const char* const kMapFilter = "OziExplorer Map Files (*.map)";
#else
// Each bracket pair matches one letter in either case. HideNameFilterDetails keeps the pattern out
// of the text the user sees.
const char* const kMapFilter = "OziExplorer Map Files (*.[mM][aA][pP])";
#endif

void box(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox m(icon, caption, text, QMessageBox::Ok, parent);
    m.exec();
}

// The dialog opens in the proposed file's folder with its name filled in (a whole path given
// to selectFile alone leaves Windows' own dialog in the current folder).
void startAt(QFileDialog& d, const QString& proposed) {
    // Without a proposal the dialog keeps its own starting folder; an empty path would otherwise
    // resolve to the current one.
    if (proposed.isEmpty())
        return;
    const QFileInfo f(proposed);
    d.setDirectory(f.absolutePath());
    d.selectFile(f.fileName());
}

} // namespace

QString QtDialogs::openFileName(QWidget* parent) {
    QFileDialog d(parent, QString(), QString(), QString::fromLatin1(kMapFilter));
    d.setFileMode(QFileDialog::AnyFile); // a typed name is tried even when it does not exist
    d.setOption(QFileDialog::HideNameFilterDetails);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    // With AnyFile the returned name may not exist, so the caller has to deal with a file that
    // cannot be opened.
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                         : QString();
}

QString QtDialogs::saveFileName(QWidget* parent, const QString& proposed) {
    QFileDialog d(parent, QString(), QString(), QString::fromLatin1(kMapFilter));
    d.setAcceptMode(QFileDialog::AcceptSave);
    // Added only to a name without an extension: "sheet" becomes "sheet.map".
    d.setDefaultSuffix(QStringLiteral("map"));
    d.setOption(QFileDialog::HideNameFilterDetails);
    // The option is a negative one, so false means that the dialog asks before an existing file is
    // replaced.
    d.setOption(QFileDialog::DontConfirmOverwrite, false);
    startAt(d, proposed);
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                         : QString();
}

QString QtDialogs::saveGpxName(QWidget* parent, const QString& proposed) {
    QFileDialog d(parent, QString(), QString(), QStringLiteral("GPX (*.gpx)"));
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix(QStringLiteral("gpx"));
    d.setOption(QFileDialog::DontConfirmOverwrite, false);
    startAt(d, proposed);
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                         : QString();
}

QString exportFileName(const QString& base, const QString& suffix) {
    return base + (suffix == QStringLiteral("tif") ? QStringLiteral("-geo.tif")
                                                   : QStringLiteral(".") + suffix);
}

QString exportNameForFilter(const QString& chosen, const QString& proposedBase,
                            const QString& filterSuffix) {
    const QFileInfo f(chosen);
    const QString suffix = f.suffix().toLower();
    const QString base = f.completeBaseName();
    const bool proposal = base == proposedBase || base == proposedBase + QStringLiteral("-geo");
    const bool tif = suffix == QStringLiteral("tif") || suffix == QStringLiteral("tiff");
    const bool known = tif || suffix == QStringLiteral("mbtiles") ||
                       suffix == QStringLiteral("sqlitedb") || suffix == QStringLiteral("kmz");
    // a GeoTIFF named as the map, as a native dialog makes it when the filter changes, is
    // often its scan's name
    const bool same = tif ? filterSuffix == QStringLiteral("tif") && base != proposedBase
                          : suffix == filterSuffix;
    if (proposedBase.isEmpty() || !proposal || !known || same)
        return chosen;
    return f.dir().filePath(exportFileName(proposedBase, filterSuffix));
}

QString QtDialogs::saveExportName(QWidget* parent, const QString& proposed) {
    const QStringList filters{QStringLiteral("MBTiles: телефоны (*.mbtiles)"),
                              QStringLiteral("SQLiteDB: OsmAnd, Locus (*.sqlitedb)"),
                              QStringLiteral("KMZ: навигаторы Garmin (*.kmz)"),
                              QStringLiteral("GeoTIFF: ГИС (*.tif *.tiff)")};
    const QStringList suffixes{QStringLiteral("mbtiles"), QStringLiteral("sqlitedb"),
                               QStringLiteral("kmz"), QStringLiteral("tif")};
    QFileDialog d(parent, QStringLiteral("Экспорт карты"));
    // Qt's own dialog, which shows the name that will be written as the type changes
    // (NAME-geo.tif): Windows' own turns a name set while it is open into a whole path with "/"
    // and then refuses it
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setNameFilters(filters);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setOption(QFileDialog::DontConfirmOverwrite, false);
    const QString suffix = QFileInfo(proposed).suffix().toLower();
    const int chosen = qMax(
        0, suffixes.indexOf(suffix == QStringLiteral("tiff") ? QStringLiteral("tif") : suffix));
    d.selectNameFilter(filters[chosen]);
    d.setDefaultSuffix(suffixes[chosen]);
    // Another filter, another extension, also for a name typed without one. A GeoTIFF is
    // proposed under a name of its own: the map's name with ".tif" is often its scan.
    const QString base = QFileInfo(proposed).completeBaseName().remove(QStringLiteral("-geo"));
    QObject::connect(
        &d, &QFileDialog::filterSelected, &d,
        [&d, filters, suffixes, base, last = filters[chosen]](const QString& f) mutable {
            if (f == last)
                return; // a native dialog names its first filter as it opens
            last = f;
            const QString suffix = suffixes.value(filters.indexOf(f), suffixes[0]);
            d.setDefaultSuffix(suffix);
            // the name for the filter shown at once, as it will be written (NAME-geo.tif
            // for a GeoTIFF); it is checked again when the dialog closes
            if (!base.isEmpty())
                d.selectFile(exportFileName(base, suffix));
        });
    startAt(d, proposed);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return QString();
    return exportNameForFilter(
        d.selectedFiles().first(), base,
        suffixes.value(filters.indexOf(d.selectedNameFilter()), suffixes[0]));
}

QString QtDialogs::openGpxName(QWidget* parent, const QString& start) {
    return QFileDialog::getOpenFileName(parent, QString(), start,
                                        QStringLiteral("GPX (*.gpx *.GPX);;* (*)"));
}

QString QtDialogs::chooseFolder(QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, caption, start);
}

QString QtDialogs::openImageName(QWidget* parent) {
    // Each extension is listed in lower and upper case for systems that compare case. A mixed one
    // such as "a.Tif" can still be reached there through the second filter, which shows all files.
    return QFileDialog::getOpenFileName(
        parent, QStringLiteral("Снимок листа"), QString(),
        QStringLiteral("Снимки (*.tif *.tiff *.jpg *.jpeg *.png *.bmp *.gif *.kap *.ozf2 *.ozfx3 "
                       "*.TIF *.TIFF *.JPG *.JPEG *.PNG *.BMP *.GIF *.KAP *.OZF2 *.OZFX3);;* (*)"));
}

QString QtDialogs::askText(QWidget* parent, const QString& caption, const QString& label,
                           const QString& proposed) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, caption, label, QLineEdit::Normal, proposed, &ok);
    // Cancel and an entry of blanks alone both come back empty, so a caller that tests for
    // emptiness treats them alike.
    return ok ? text.trimmed() : QString();
}

void QtDialogs::error(QWidget* parent, const QString& text) {
    box(parent, QMessageBox::Critical, QStringLiteral("Error"), text);
}

void QtDialogs::warning(QWidget* parent, const QString& text) {
    box(parent, QMessageBox::Warning, QStringLiteral("Warning"), text);
}

void QtDialogs::frameworkError(QWidget* parent, const QString& text) {
    box(parent, QMessageBox::Critical, QCoreApplication::applicationName(), withFullStop(text));
}

Dialogs::Answer QtDialogs::askSaveChanges(QWidget* parent, const QString& text) {
    QMessageBox m(QMessageBox::Question, QCoreApplication::applicationName(), text,
                  QMessageBox::NoButton, parent);
    // The message box owns its buttons, so these pointers are valid only while m exists, which
    // covers the comparisons after exec.
    QPushButton* save = m.addButton(QString::fromUtf8("Сохранить"), QMessageBox::AcceptRole);
    QPushButton* discard =
        m.addButton(QString::fromUtf8("Не сохранять"), QMessageBox::DestructiveRole);
    QPushButton* cancel = m.addButton(QString::fromUtf8("Отмена"), QMessageBox::RejectRole);
    m.setDefaultButton(save);
    // Escape and the window's close button count as a click on this button, so dismissing the
    // question never discards changes.
    m.setEscapeButton(cancel);
    m.exec();
    if (m.clickedButton() == save)
        return Answer::Save;
    if (m.clickedButton() == discard)
        return Answer::Discard;
    // Whatever is neither of the other two buttons counts as Cancel, the answer that loses
    // nothing.
    return Answer::Cancel;
}

bool QtDialogs::confirm(QWidget* parent, const QString& text) {
    QMessageBox m(QMessageBox::Question, QCoreApplication::applicationName(), text,
                  QMessageBox::NoButton, parent);
    QPushButton* yes = m.addButton(QString::fromUtf8("Да"), QMessageBox::YesRole);
    QPushButton* no = m.addButton(QString::fromUtf8("Нет"), QMessageBox::NoRole);
    // Enter confirms, while Escape or closing the window answers no, so yes always takes a
    // deliberate key or click.
    m.setDefaultButton(yes);
    m.setEscapeButton(no);
    m.exec();
    return m.clickedButton() == yes;
}

} // namespace uikit
