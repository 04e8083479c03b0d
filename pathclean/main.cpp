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
    return app.exec();
}
