#include "MainUnit.h"
#include "uikit.h"

#include <QApplication>

int main(int argc, char** argv) {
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
