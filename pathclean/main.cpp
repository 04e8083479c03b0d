#include "MainUnit.h"
#include "uikit.h"

#include <QApplication>

namespace {

const char* const kUsage =
    "Использование: kalvex [ПАПКА]\n"
    "Окно Kalvex: находит привязки OziExplorer (.map) в ПАПКЕ и её подпапках и убирает\n"
    "папки из путей к их снимкам; ПАПКА просматривается сразу.\n"
    "  -h, --help  эта справка\n"
    "То же без окна: kalvex-cli --help\n";

} // namespace

int main(int argc, char** argv) {
    // answered before any window: no display is needed for it
    if (const auto answered = uikit::answerCommandLine(argc, argv, "kalvex", kUsage))
        return *answered;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // sharp at 150 % and 200 % too, as Qt 6 is by default
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvex"));
    uikit::installQtTranslations(app);
    uikit::QtDialogs dialogs;
    kalvex::TMainForm form(dialogs);
    uikit::placeOnScreen(form, QSize(710, 438));
    form.show();
    // a folder named on the command line is scanned as one chosen in the dialog
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1)
        form.DirectoryEdit->choose(args.at(1));
    return app.exec();
}
