#include "unMain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wattrove"));
    TfrmMain frmMain;
    frmMain.show();
    return app.exec();
}
