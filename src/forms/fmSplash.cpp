/*
 * Builds the frameless splash form and steps it through a list of creation items. The constructor
 * lays out fixed-position labels, a progress bar and the picture, decoding the picture on another
 * thread meanwhile. SetFileName fills in the names from the program file's version block, unless
 * the global application info supplies its own. InitializeObjects runs the items in order and
 * calls PrimaryStepIt before each item and once more at the end; that call shows the names on the
 * first step, advances the bar and lets queued non-input events run, so the form repaints.
 */
#include "forms/fmSplash.h"

#include "forms/Pictures.h"
#include "forms/QvApplicationInfo.h"
#include "platform/runtime/Dialogs.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/VersionBlock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>

namespace {
// The splash's text colour, 12279855 as a Windows colour reference.
const QColor clSplashText(47, 96, 187);

// Sizes are set in pixels rather than points, so the text fits the form's fixed pixel geometry.
QFont DesignFont(int APixelSize, bool ABold) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(APixelSize);
    font.setBold(ABold);
    return font;
}

QLabel* NameLabel(QWidget* AParent, int ATop, int APixelSize, bool ABold) {
    auto* label = new QLabel(AParent);
    label->setFont(DesignFont(APixelSize, ABold));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    // Every name label spans the same 515-pixel width from left 8 with centred text; only its top
    // and its height, 8 pixels over the font size, differ.
    label->setGeometry(8, ATop, 515, APixelSize + 8);
    label->setVisible(false);
    return label;
}
} // namespace

TfrmSplash::TfrmSplash(QWidget* AParent) : TQrnStartupForm<QWidget>(AParent, Qt::Window) {
    // The picture is decoded beside the form's making, whose first font set-up takes as long:
    // the splash is the first thing a user waits for.
    std::future<QImage> picture = std::async(std::launch::async, SplashPicture);
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Initializing..."));
    setFixedSize(531, 310);
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPointSize(8);
    setFont(formFont);

    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, clSplashText);
    setPalette(colours);
    setAutoFillBackground(true);

    pnlSplash = new QFrame(this);
    pnlSplash->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlSplash->setLineWidth(1);
    pnlSplash->setGeometry(rect());

    imageWrenfold = new QLabel(pnlSplash);
    imageWrenfold->setGeometry(16, 16, 497, 237);

    lblPROGRAM_GROUP = NameLabel(pnlSplash, 8, 24, true);
    lblMODULE_NAME = NameLabel(pnlSplash, 40, 19, true);
    lblVERSION_NO = NameLabel(pnlSplash, 64, 13, false);
    lblVERSION_NO->setText(QStringLiteral("Version 4.6.11.0000"));

    lblPrimaryCaption = new QLabel(pnlSplash);
    lblPrimaryCaption->setFont(formFont);
    lblPrimaryCaption->setGeometry(8, 256, 513, 25);
    lblPrimaryCaption->setAlignment(Qt::AlignCenter);
    // Shown as typed: no mnemonics, no rich text.
    lblPrimaryCaption->setTextFormat(Qt::PlainText);
    lblPrimaryCaption->setText(QStringLiteral("..."));
    lblPrimaryCaption->setVisible(false);

    pbarPrimary = new QProgressBar(pnlSplash);
    pbarPrimary->setGeometry(16, 278, 500, 23);
    pbarPrimary->setRange(0, 100);
    pbarPrimary->setTextVisible(false);
    pbarPrimary->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #e8edf7; }"
                                              "QProgressBar::chunk { background: #2f60bb; }"));
    pbarPrimary->setVisible(false);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the form on the primary screen's available area; with no screen it stays where
        // Qt places it.
        move(screen->availableGeometry().center() - rect().center());
    }
    // get() waits for the decoding thread only here, so all the building above overlaps it.
    AfterConstruction();
    imageWrenfold->setPixmap(QPixmap::fromImage(picture.get()));
}

void TfrmSplash::FormCreate() {
    pbarPrimary->setValue(0);
    SetFileName(ProgramFilePath());
    // Called here with 10; InitializeObjects sets it again to the item count plus one.
    SetMaxSteps(10);
    xiPrimaryStepCnt = 0;
}

void TfrmSplash::UpdateFormFont() {
    TQrnStartupForm<QWidget>::UpdateFormFont();
    FitNameLabels();
}

// The names keep their places; a desktop face taller than the design face only makes them
// taller.
void TfrmSplash::FitNameLabels() {
    for (QLabel* label : {lblPROGRAM_GROUP, lblMODULE_NAME, lblVERSION_NO}) {
        // Width and position stay; the height becomes the font's line height plus 2, replacing the
        // height NameLabel gave.
        label->resize(label->width(), QFontMetrics(label->font()).height() + 2);
    }
}

void TfrmSplash::SetFileName(const QString& AValue) {
    FFileName = AValue;
    TVersionInfo version;
    ReadVersionBlock(AValue, version);
    const TQvApplicationInfo* info = ApplicationInfo();
    // A name from the global info wins only when that info exists and the name is not empty;
    // otherwise the version block's product name or file description is shown.
    SetModuleName(info && !info->LongGroupName().isEmpty() ? info->LongGroupName()
                                                           : version.ProductName);
    SetProgramGroup(info && !info->LongName().isEmpty() ? info->LongName()
                                                        : version.FileDescription);
    lblVERSION_NO->setText(QStringLiteral("Version ") + version.FileVersion);
}

void TfrmSplash::SetModuleName(const QString& AValue) {
    FModuleName = AValue;
    lblMODULE_NAME->setText(AValue);
}

void TfrmSplash::SetProgramGroup(const QString& AValue) {
    FProgramGroup = AValue;
    lblPROGRAM_GROUP->setText(AValue);
}

void TfrmSplash::PrimaryStepIt(int AMax, const QString& ACaption) {
    // On the first step only, the names become visible, and repaint() draws them at once rather
    // than through the event loop.
    if (xiPrimaryStepCnt == 0) {
        lblPROGRAM_GROUP->setVisible(true);
        lblMODULE_NAME->setVisible(true);
        lblVERSION_NO->setVisible(true);
        repaint();
    }
    ++xiPrimaryStepCnt;
    lblPrimaryCaption->setText(QStringLiteral("Initializing [") + ACaption.trimmed() +
                               QStringLiteral("]..."));
    lblPrimaryCaption->repaint();
    // Whole steps in integers, so that no rounding of a quotient can lift the bar; no steps to
    // share (AMax 0 or less) shows a full bar.
    const int percent = AMax > 0 ? int(qint64(xiPrimaryStepCnt) * 100 / AMax) : 100;
    pbarPrimary->setValue(std::clamp(percent, 0, 100));
    // User input stays queued, so clicks are not handled while the items are being created.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmSplash::InitializeObjects(const std::vector<TQvCreationItem>& ACreationItems,
                                   bool AShowSplash) {
    // With no items, no splash is made and back() below is never reached on an empty list.
    if (ACreationItems.empty()) {
        return;
    }
    // Declared in this order so that the cursor comes back before the splash goes.
    std::unique_ptr<TfrmSplash> splash;
    std::optional<TBusyCursor> busy;
    if (AShowSplash) {
        splash = std::make_unique<TfrmSplash>();
        busy.emplace();
        splash->show();
        splash->pbarPrimary->setVisible(true);
        splash->lblPrimaryCaption->setVisible(true);
        // One step more than there are items, to cover the extra call made after the loop.
        splash->SetMaxSteps(int(ACreationItems.size()) + 1);
    }
    for (const TQvCreationItem& item : ACreationItems) {
        if (splash) {
            splash->PrimaryStepIt(item.Caption());
        }
        item.Create();
    }
    if (splash) {
        // The final step repeats the last item's caption.
        splash->PrimaryStepIt(ACreationItems.back().Caption());
        splash->hide();
    }
}
