/*
 * Declares a main window that owns its generated form by pointer.
 */
#pragma once

#include <QMainWindow>

namespace Ui {
class TfrmMain;
}

class TfrmMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

private:
    Ui::TfrmMain *ui;
};
