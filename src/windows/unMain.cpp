/*
 * Builds the form's widgets on the window and deletes the form object.
 */
#include "unMain.h"

#include "ui_unMain.h"

TfrmMain::TfrmMain(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::TfrmMain)
{
    ui->setupUi(this);
}

TfrmMain::~TfrmMain()
{
    delete ui;
}
