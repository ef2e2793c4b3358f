#pragma once

#include "windows/TaskMessages.h"

#include <QObject>
#include <QString>

class QMessageBox;
struct DatabaseNotice;

// Shows the windows' messages as modal message boxes: the short text as the main instruction, the
// long text below it, the detail text behind a "Details" button, the footer at the bottom.
// Links written as <a href="...">text</a> in the texts are clickable and open in the browser.
class TaskDialog : public QObject, public MessageSink
{
    Q_OBJECT

public:
    explicit TaskDialog(QObject *parent = nullptr);
    ~TaskDialog() override;

    int showTaskMessage(const TaskMessage &message) override;
    void showSimpleMessage(const QString &text) override;

    // The box showTaskMessage would show, not yet shown; tests look at it without a modal loop.
    static QMessageBox *createMessageBox(const TaskMessage &message, TaskDialog *linkReceiver);
    // A plain text as rich text: escaped, line breaks kept, <a href> links left intact.
    static QString toRichText(const QString &text);

private:
    void linkClicked(const QString &link);
};

// What the database has to tell the user, as an error message.
void showDatabaseNotice(const DatabaseNotice &notice);

// Asks for the router password with masked entry; empty when cancelled.
QString askRouterPassword();
