// Linked with the program's own entry into fault_window: the program starts as a user starts
// it, and this script plays the custodian at its real main window. It logs in through the
// login dialog, waits until the docked handheld has been read, runs one command (Import,
// Prepare or Clear) and answers its questions Yes, and tells on standard output what it saw,
// one line an event, so that the fault campaigns can kill it, undock under it and look at what
// it showed:
//   login | state <state> key=<key> commands=<IPCR> scans=<distinct> | ready | command <name>
//   asked <text> | importing | imported | message <text> | error <text> | done | quit
// Set by the environment: VARROWBY_FAULT_USER and VARROWBY_FAULT_PASSWORD (the login),
// VARROWBY_FAULT_COMMAND (import, prepare, clear or none), VARROWBY_FAULT_ACCEPT (how many
// wrong-location rows to accept with Update Location before an import), VARROWBY_FAULT_GO (a
// file that must exist before the command runs) and VARROWBY_FAULT_QUIT (a file whose
// appearance ends the program; without it the program ends when the command is done).
#include "access/dialogs/fmLoginDialog.h"
#include "app/fmPocketPCInv.h"
#include "inventory/dmInventory.h"
#include "platform/data/VirtualTable.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

void Say(const QString& ALine) {
    QString line = ALine;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString StateName(TPocketPCState AState) {
    switch (AState) {
    case ppNoDevice:
        return QStringLiteral("nodevice");
    case ppSynchronizing:
        return QStringLiteral("synchronizing");
    case ppReady:
        return QStringLiteral("ready");
    case ppNotInstalled:
        return QStringLiteral("notinstalled");
    }
    return QStringLiteral("?");
}

class TScript : public QObject {
public:
    TScript() {
        FCommand = qEnvironmentVariable("VARROWBY_FAULT_COMMAND", QStringLiteral("none"));
        FAccept = qEnvironmentVariableIntValue("VARROWBY_FAULT_ACCEPT");
        FGo = qEnvironmentVariable("VARROWBY_FAULT_GO");
        FQuit = qEnvironmentVariable("VARROWBY_FAULT_QUIT");
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer.start(5);
    }

private:
    void Tick() {
        AnswerDialogs();
        TfrmVarrowby* w = frmVarrowby;
        if (!w || !w->Started()) {
            return;
        }
        ReportState(w);
        if (FQuitting || (!FQuit.isEmpty() && QFileInfo::exists(FQuit)) ||
            (FQuit.isEmpty() && FCommandDone)) {
            if (!FQuitting) {
                Say(QStringLiteral("quit"));
            }
            FQuitting = true;
            w->close();
            return;
        }
        if (FCommandStarted || FCommand == QLatin1String("none") || OpenBox()) {
            return;
        }
        QAction* action = FCommand == QLatin1String("import")    ? w->acImport
                          : FCommand == QLatin1String("prepare") ? w->acPrepare
                                                                 : w->acClear;
        if (w->PocketPCState() != ppReady || !action->isEnabled()) {
            return;
        }
        if (FAcceptPending ||
            (FCommand == QLatin1String("import") && FAccepted < FAccept && AcceptNext(w))) {
            return;
        }
        if (!FReady) {
            FReady = true;
            Say(QStringLiteral("ready"));
        }
        if (!FGo.isEmpty() && !QFileInfo::exists(FGo)) {
            return;
        }
        FCommandStarted = true;
        Say(QStringLiteral("command ") + FCommand);
        // Queued, so that this timer keeps answering while the command's questions are open.
        QMetaObject::invokeMethod(
            this,
            [this, action] {
                action->trigger();
                Say(QStringLiteral("done"));
                FCommandDone = true;
            },
            Qt::QueuedConnection);
    }

    // Moves to the next row found away from its recorded location and accepts it there.
    bool AcceptNext(TfrmVarrowby* AWindow) {
        TVirtualTable* items = dtmInventory->tblItems;
        while (FAcceptRow < items->RecordCount()) {
            items->SetRecNo(++FAcceptRow);
            const TItemStatus status = dtmInventory->GetItemStatus(items);
            // Accepted by an earlier run on the same scans and kept with them: it counts, so a
            // run after a killed one accepts the same rows, not more.
            if (status == isLocationUpdated) {
                if (++FAccepted >= FAccept) {
                    return false;
                }
                continue;
            }
            if (status == isWrongLocation) {
                ++FAccepted;
                // One row at a time: the next is looked for once this one's question is answered.
                FAcceptPending = true;
                QMetaObject::invokeMethod(
                    this,
                    [this, AWindow] {
                        AWindow->acUpdateLocation->trigger();
                        FAcceptPending = false;
                    },
                    Qt::QueuedConnection);
                return true;
            }
        }
        FAccepted = FAccept; // fewer such rows than asked for
        return false;
    }

    bool OpenBox() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && qobject_cast<QDialog*>(widget)) {
                return true;
            }
        }
        return false;
    }

    void ReportState(TfrmVarrowby* AWindow) {
        const auto bit = [](const QAction* AAction) { return AAction->isEnabled() ? '1' : '0'; };
        const QString state = QStringLiteral("state %1 key=%2 commands=%3%4%5%6 scans=%7")
                                  .arg(StateName(AWindow->PocketPCState()), AWindow->InventoryKey())
                                  .arg(QChar::fromLatin1(bit(AWindow->acImport)))
                                  .arg(QChar::fromLatin1(bit(AWindow->acPrepare)))
                                  .arg(QChar::fromLatin1(bit(AWindow->acClear)))
                                  .arg(QChar::fromLatin1(bit(AWindow->acRefresh)))
                                  .arg(dtmInventory ? dtmInventory->DistinctScannedItems() : 0);
        if (state != FLastState) {
            FLastState = state;
            Say(state);
        }
    }

    void AnswerDialogs() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->property("faultAnswered").toBool()) {
                continue;
            }
            if (auto* login = qobject_cast<TfrmLoginDialog*>(widget)) {
                widget->setProperty("faultAnswered", true);
                Say(QStringLiteral("login"));
                login->edtUserName->setText(qEnvironmentVariable("VARROWBY_FAULT_USER"));
                login->edtPassword->setText(qEnvironmentVariable("VARROWBY_FAULT_PASSWORD"));
                QMetaObject::invokeMethod(
                    login, [login] { login->btnLogin->click(); }, Qt::QueuedConnection);
            } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                widget->setProperty("faultAnswered", true);
                Answer(box);
            } else if (widget->inherits("TErrorDialog")) {
                widget->setProperty("faultAnswered", true);
                QStringList texts;
                for (QLabel* label : widget->findChildren<QLabel*>()) {
                    if (label->isVisible() && !label->text().isEmpty() &&
                        label->pixmap().isNull()) {
                        texts.append(label->text());
                    }
                }
                Say(QStringLiteral("error ") + texts.join(QLatin1String(" | ")));
                if (auto* button = widget->findChild<QPushButton*>(QStringLiteral("Continue"))) {
                    QMetaObject::invokeMethod(
                        button, [button] { button->click(); }, Qt::QueuedConnection);
                }
            }
        }
    }

    void Answer(QMessageBox* ABox) {
        const QString text = ABox->text();
        QAbstractButton* button = nullptr;
        if (ABox->button(QMessageBox::Yes)) {
            Say(QStringLiteral("asked ") + text);
            button = ABox->button(QMessageBox::Yes);
            if (text.startsWith(QLatin1String("Import ")) && text.endsWith(QLatin1Char('?'))) {
                Say(QStringLiteral("importing"));
            }
        } else {
            if (text.startsWith(QLatin1String("Import successful!"))) {
                Say(QStringLiteral("imported"));
            } else if (ABox->icon() == QMessageBox::Critical ||
                       ABox->icon() == QMessageBox::Warning) {
                Say(QStringLiteral("error ") + text);
            } else {
                Say(QStringLiteral("message ") + text);
            }
            button = ABox->button(QMessageBox::Ok);
        }
        if (button) {
            QPointer<QAbstractButton> target(button);
            QMetaObject::invokeMethod(
                ABox,
                [target] {
                    if (target) {
                        target->click();
                    }
                },
                Qt::QueuedConnection);
        }
    }

    QTimer FTimer;
    QString FCommand;
    int FAccept = 0;
    int FAccepted = 0;
    int FAcceptRow = 0;
    bool FAcceptPending = false;
    QString FGo;
    QString FQuit;
    QString FLastState;
    bool FReady = false;
    bool FCommandStarted = false;
    bool FCommandDone = false;
    bool FQuitting = false;
};

void InstallScript() {
    new TScript; // lives as long as the process
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallScript)
