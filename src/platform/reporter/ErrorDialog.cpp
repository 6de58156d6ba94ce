/*
 * Builds the modal error dialog from a TDialogRequest and turns what the user did into a
 * TDialogAnswer. The constructor lays out the message, the consent text, the optional screenshot
 * and note fields and the button row. Each button records FChoice or FTerminateChosen before
 * closing the dialog. A one-second timer drives Tick, which counts FSecondsLeft down and rejects
 * the dialog at zero, and an event filter on every widget stops that countdown at the first touch.
 * Answer reads the checkbox and note widgets directly, so it is meant to be called after the
 * dialog has closed.
 */
#include "platform/reporter/ErrorDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Falls back to a generic subject when no display name was set, so the title and the heading
// sentences still read properly.
QString ApplicationTitle() {
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("The program") : name;
}

} // namespace

TErrorDialog::TErrorDialog(const TDialogRequest& ARequest, QWidget* AParent) : QDialog(AParent) {
    const TErrorInfo& info = *ARequest.Info;
    const TReportOptions& o = info.Options;
    // Kept as members because Answer and the button handlers need them after the constructor has
    // returned.
    FEarlierCrash = ARequest.EarlierCrash;
    FSendWithoutAsking = o.SendWithoutAsking;
    setObjectName(QStringLiteral("ErrorDialog"));
    setWindowTitle(ApplicationTitle() + QStringLiteral(" - Error"));
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (o.DialogOnTop) {
        flags |= Qt::WindowStaysOnTopHint;
    }
    setWindowFlags(flags);
    setModal(true);

    auto* icon = new QLabel;
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    auto* heading = new QLabel(
        FEarlierCrash
            ? QStringLiteral("%1 ended unexpectedly the last time it ran.").arg(ApplicationTitle())
            : QStringLiteral("An error occurred in %1.").arg(ApplicationTitle()));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setWordWrap(true);

    auto* message = new QLabel(info.Message);
    message->setObjectName(QStringLiteral("Message"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setMinimumWidth(420);

    auto* kind = new QLabel(info.ClassName);
    kind->setObjectName(QStringLiteral("ErrorClass"));
    kind->setEnabled(false);

    auto* texts = new QVBoxLayout;
    texts->addWidget(heading);
    texts->addWidget(message);
    texts->addWidget(kind);

    // An earlier crash always offers sending, whatever the options say; for a current error only
    // ShowSendReportOption decides.
    const bool offerSend = FEarlierCrash || o.ShowSendReportOption;
    // Whether the report goes is said before anything else the user might act on.
    const QString decline =
        FEarlierCrash ? QStringLiteral("Discard") : QStringLiteral("Don't send");
    QString consent;
    if (FSendWithoutAsking) {
        consent = QStringLiteral("This site sends error reports to support: the report is sent "
                                 "when this window closes");
        // When no Send button is shown there is no decline button to name, so the sentence simply
        // ends.
        consent +=
            offerSend ? QStringLiteral(", unless you press %1.").arg(decline) : QStringLiteral(".");
    } else if (FEarlierCrash) {
        consent = QStringLiteral("A report of that crash was kept on this computer. It is sent to "
                                 "support only if you press Send report; Discard deletes it.");
    } else {
        consent = offerSend ? QStringLiteral("A report of this error is kept on this computer. It "
                                             "is sent to support only if you press Send report.")
                            : QStringLiteral("A report of this error is kept on this computer.");
    }
    auto* consentLabel = new QLabel(consent);
    consentLabel->setObjectName(QStringLiteral("Consent"));
    consentLabel->setWordWrap(true);
    QString contents = ARequest.Contents;
    if (o.ShowDetailsButton) {
        contents += QStringLiteral(" Details shows the whole report.");
    }
    // Trimming removes the leading space of the details sentence when Contents is empty.
    auto* contentsLabel = new QLabel(contents.trimmed());
    contentsLabel->setObjectName(QStringLiteral("ReportContents"));
    contentsLabel->setWordWrap(true);
    texts->addSpacing(6);
    texts->addWidget(consentLabel);
    texts->addWidget(contentsLabel);

    // The screenshot and note widgets exist only for a current error; for an earlier crash
    // FScreenshot and FReproduce stay null, which Answer checks.
    if (!FEarlierCrash) {
        FScreenshot = new QCheckBox(QStringLiteral("Attach screenshot"));
        FScreenshot->setObjectName(QStringLiteral("AttachScreenshot"));
        // The box is ticked only when a screenshot really exists, whatever AttachScreenshotChecked
        // says.
        FScreenshot->setChecked(o.AttachScreenshotChecked && ARequest.HasScreenshot);
        // Without a way to send there is nothing to attach the screenshot to.
        FScreenshot->setVisible(o.ShowAttachScreenshotOption && ARequest.HasScreenshot &&
                                (offerSend || FSendWithoutAsking));
        texts->addWidget(FScreenshot);
        if (o.AskHowToReproduce) {
            auto* ask = new QLabel(
                QStringLiteral("What were you doing when the error occurred? (optional)"));
            FReproduce = new QPlainTextEdit;
            FReproduce->setObjectName(QStringLiteral("HowToReproduce"));
            FReproduce->setTabChangesFocus(true);
            // The box is three text lines tall plus a fixed 12 pixels: with a line spacing of 16
            // that makes 60 pixels.
            FReproduce->setFixedHeight(fontMetrics().lineSpacing() * 3 + 12);
            texts->addSpacing(6);
            texts->addWidget(ask);
            texts->addWidget(FReproduce);
        }
    }

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(8);
    top->addLayout(texts, 1);

    FDetails = new QPushButton(QStringLiteral("Details >>"));
    FDetails->setObjectName(QStringLiteral("Details"));
    FDetails->setAutoDefault(false);
    FDetails->setVisible(o.ShowDetailsButton);
    connect(FDetails, &QPushButton::clicked, this, &TErrorDialog::ToggleDetails);

    FCountdown = new QLabel;
    FCountdown->setObjectName(QStringLiteral("Countdown"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FDetails);
    buttons->addSpacing(12);
    buttons->addWidget(FCountdown, 1);
    FSend = new QPushButton(QStringLiteral("Send report"));
    FSend->setObjectName(QStringLiteral("SendReport"));
    // Enter never sends: the report goes only when the button itself is pressed.
    FSend->setAutoDefault(false);
    FSend->setVisible(offerSend);
    connect(FSend, &QPushButton::clicked, this, [this] {
        FChoice = TChoice::Send;
        accept();
    });
    // For an earlier crash, Discard rejects with TChoice::Discard and no Terminate button is made,
    // so FTerminate stays null.
    if (FEarlierCrash) {
        FContinue = new QPushButton(QStringLiteral("Discard"));
        FContinue->setObjectName(QStringLiteral("Discard"));
        connect(FContinue, &QPushButton::clicked, this, [this] {
            FChoice = TChoice::Discard;
            reject();
        });
        buttons->addWidget(FContinue);
    } else {
        FContinue =
            new QPushButton(offerSend ? QStringLiteral("Don't send") : QStringLiteral("Continue"));
        FContinue->setObjectName(QStringLiteral("Continue"));
        // Continue is the default button, so Enter closes the dialog without sending, unless the
        // site sends without asking and sending is not offered.
        FContinue->setDefault(true);
        connect(FContinue, &QPushButton::clicked, this, [this, offerSend] {
            // Without the offer to send, Continue says nothing about the report.
            FChoice = offerSend ? TChoice::DontSend : TChoice::None;
            accept();
        });
        // Terminate leaves FChoice at None, so the report goes only when the site sends without
        // asking.
        FTerminate = new QPushButton(QStringLiteral("Terminate"));
        FTerminate->setObjectName(QStringLiteral("Terminate"));
        FTerminate->setAutoDefault(false);
        FTerminate->setVisible(ARequest.ShowTerminate);
        connect(FTerminate, &QPushButton::clicked, this, [this] {
            FTerminateChosen = true;
            accept();
        });
        buttons->addWidget(FTerminate);
        buttons->addWidget(FContinue);
    }
    buttons->addWidget(FSend);
    // The full report goes into the layout but starts hidden; ToggleDetails shows it.
    FDetailsText = new QPlainTextEdit(ARequest.ReportText);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->addWidget(FDetailsText);
    FDetailsText->setObjectName(QStringLiteral("ReportText"));
    FDetailsText->setReadOnly(true);
    FDetailsText->setLineWrapMode(QPlainTextEdit::NoWrap);
    FDetailsText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    FDetailsText->setMinimumHeight(fontMetrics().lineSpacing() * 16);
    // The box is about 90 characters of the fixed font wide, so report lines need less horizontal
    // scrolling.
    FDetailsText->setMinimumWidth(
        QFontMetrics(FDetailsText->font()).horizontalAdvance(QLatin1Char('x')) * 90);
    FDetailsText->hide();

    // An earlier crash waits for the user's decision; an error closes itself without a choice.
    FSecondsLeft = FEarlierCrash ? 0 : o.AutoCloseSecs;
    // An AutoCloseSecs of zero or less creates no timer, so CountingDown stays false and the
    // countdown label stays empty.
    if (FSecondsLeft > 0) {
        FTimer = new QTimer(this);
        FTimer->setInterval(1000);
        connect(FTimer, &QTimer::timeout, this, &TErrorDialog::Tick);
        FTimer->start();
    }
    // This sets the first text, for example "This window closes in 10 s." when AutoCloseSecs is
    // 10.
    ShowCountdown();
    // Only widgets that already exist get the filter, so a widget added after this call would not
    // stop the countdown.
    WatchForTouches(this);
    setSizeGripEnabled(true);
}

TDialogAnswer TErrorDialog::Answer() const {
    TDialogAnswer answer;
    // Closing without a choice (Escape, close button, Terminate, countdown) sends only when the
    // site sends without asking; Don't send and Discard never send.
    answer.Send = FChoice == TChoice::Send || (FChoice == TChoice::None && FSendWithoutAsking);
    answer.Discard = FChoice == TChoice::Discard;
    answer.Terminate = FTerminateChosen;
    // A ticked but hidden box attaches nothing. For example, AttachScreenshotChecked with no way
    // to send ticks the box but keeps it hidden.
    answer.AttachScreenshot =
        answer.Send && FScreenshot && FScreenshot->isChecked() && !FScreenshot->isHidden();
    answer.HowToReproduce = FReproduce ? FReproduce->toPlainText() : QString();
    return answer;
}

void TErrorDialog::Tick() {
    // After the countdown has stopped, whether by a touch or by reaching zero, further calls do
    // nothing. From 2, the first call shows 1 and the second shows an empty label and rejects.
    if (!CountingDown()) {
        return;
    }
    --FSecondsLeft;
    ShowCountdown();
    if (FSecondsLeft <= 0) {
        StopCountdown();
        // The dialog rejects with FChoice still None, so Answer treats it like the close button.
        reject();
    }
}

// False both when no timer was ever made and when the timer was stopped.
bool TErrorDialog::CountingDown() const {
    return FTimer && FTimer->isActive();
}

void TErrorDialog::StopCountdown() {
    if (FTimer) {
        FTimer->stop();
    }
    // Clearing the label keeps a stale number from staying visible after the countdown stops.
    FCountdown->clear();
}

void TErrorDialog::ShowCountdown() {
    // The text is empty once the countdown has stopped or has reached zero.
    FCountdown->setText(CountingDown() && FSecondsLeft > 0
                            ? QStringLiteral("This window closes in %1 s.").arg(FSecondsLeft)
                            : QString());
}

void TErrorDialog::ToggleDetails() {
    const bool show = !FDetailsText->isVisible();
    FDetailsText->setVisible(show);
    FDetails->setText(show ? QStringLiteral("<< Details") : QStringLiteral("Details >>"));
    // The dialog grows or shrinks to fit the details view being shown or hidden.
    adjustSize();
}

// The filter is installed recursively because clicks and keys go to the child under the cursor or
// with focus, not to the dialog itself.
void TErrorDialog::WatchForTouches(QWidget* AWidget) {
    AWidget->installEventFilter(this);
    for (QObject* child : AWidget->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            WatchForTouches(widget);
        }
    }
}

bool TErrorDialog::eventFilter(QObject* AWatched, QEvent* AEvent) {
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        // The user is reading or deciding: the dialog no longer closes by itself.
        if (CountingDown()) {
            StopCountdown();
        }
        break;
    default:
        break;
    }
    // Events are never swallowed, so the click that stops the countdown also presses the button it
    // lands on.
    return QDialog::eventFilter(AWatched, AEvent);
}
