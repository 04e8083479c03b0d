#include "CalcUnit.h"
#include "MainUnit.h"
#include "OziAPIDyn.h"
#include "fileio.h"

#include "uikit.h"
#include <QApplication>
#include <QFileInfo>
#include <QLocale>

namespace {

const char* const kUsage =
    "Использование: dravolt [ФАЙЛ]\n"
    "Окно Dravolt: сдвиг, перепривязка по углам и пересчёт в WGS 84 привязки OziExplorer\n"
    "(.map); ФАЙЛ открывается сразу.\n"
    "  -h, --help  эта справка\n"
    "Те же команды без окна: dravolt-cli --help\n";

} // namespace

int main(int argc, char** argv) {
    // answered before any window: no display is needed for it
    if (const auto answered = uikit::answerCommandLine(argc, argv, "dravolt", kUsage))
        return *answered;
    ozilink::OziAPIDynLoad(); // before any window exists
    // an export under way when the program is killed leaves nothing beside its target
    calibration::removeTemporariesOnInterrupt();
    int status = 0;
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // sharp at 150 % and 200 % too, as Qt 6 is by default
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Dravolt"));
        // All number text is read and written with "." whatever the regional settings say.
        QLocale::setDefault(QLocale::c());
        uikit::installQtTranslations(app);
        uikit::QtDialogs dialogs;
        dravolt::TMainForm form(dialogs);
        dravolt::TCalcDlg calc(form.NorthEdit, form.EastEdit, &form);
        form.setCalcDialog(&calc);
        uikit::placeOnScreen(form, QSize(598, 360));
        form.show();
        // a file named on the command line opens as one chosen in the open dialog
        const QStringList args = QCoreApplication::arguments();
        if (args.size() > 1)
            form.openFile(QFileInfo(args.at(1)).absoluteFilePath());
        status = app.exec();
    }
    ozilink::OziAPIDynRelease();
    return status;
}
