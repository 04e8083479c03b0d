#include "CalcUnit.h"
#include "MainUnit.h"
#include "OziAPIDyn.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv) {
    ozilink::OziAPIDynLoad(); // before any window exists
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Dravolt"));
        uikit::QtDialogs dialogs;
        dravolt::TMainForm form(dialogs);
        dravolt::TCalcDlg calc(form.NorthEdit, form.EastEdit, &form);
        form.setCalcDialog(&calc);
        const QRect screen = form.screen()->availableGeometry();
        form.move(screen.center() - form.rect().center());
        form.show();
        status = app.exec();
    }
    ozilink::OziAPIDynRelease();
    return status;
}
