/*
 * Brings the program's units up and down in a fixed order and installs the widget dialogs for a
 * scope. It builds the data modules and the main window behind a splash, and turns a start-up
 * exception into a message. While TUnits is being built, ApplyHandheldSiteSettings copies the site
 * configuration's [Handheld] values into the environment, before the docking notifier is
 * initialised. CreateProgramObjects reports each step to the splash and to an optional callback;
 * NotifyStartupError sorts the caught exception by its type.
 */
#include "app/Startup.h"

#include "access/dialogs/WidgetAccessDialogs.h"
#include "access/dmAccess.h"
#include "agencydb/AgencyServer.h"
#include "app/fmPocketPCInv.h"
#include "crashreport/ErrorReportSetup.h"
#include "dbframework/WrenfoldCfg.h"
#include "device/UActiveSync.h"
#include "device/URAPI.h"
#include "forms/Application.h"
#include "forms/ForceForeground.h"
#include "forms/QvApplicationInfo.h"
#include "forms/fmSplash.h"
#include "inventory/UEvidenceAccess.h"
#include "inventory/dmInventory.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/gui/WidgetDialogs.h"
#include "platform/reporter/Reporter.h"
#include "platform/runtime/Dialogs.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/IniFile.h"

#include <QLabel>
#include <QProgressBar>

#include <memory>
#include <optional>

const QString SingleInstanceName = QStringLiteral("{639E5343-6BB4-4D8A-A78A-CB8896D84FE8}");

namespace {

// Which handheld the program uses, and how, as the site's configuration file says in its section
// [Handheld]; a setting the environment already gives wins.
void ApplyHandheldSiteSettings() {
    const struct {
        const char* Variable;
        const char* Key;
    } settings[] = {{"VARROWBY_HANDHELD", "Kind"},
                    {"VARROWBY_HANDHELD_FOLDER", "Folder"},
                    {"VARROWBY_HANDHELD_MTP_TIMEOUT", "MtpTimeoutSeconds"}};
    // Opened lazily: when all three variables are already set, the configuration file is never
    // looked for.
    std::optional<TMemIniFile> site;
    for (const auto& setting : settings) {
        if (!qEnvironmentVariableIsEmpty(setting.Variable)) {
            continue;
        }
        if (!site) {
            try {
                site.emplace(TWrenfoldIni::FindConfigFile());
            } catch (const Exception&) {
                return; // the start-up's own search reports a missing file
            }
        }
        const QString value =
            site->ReadString(QStringLiteral("Handheld"), QLatin1String(setting.Key), QString());
        // An empty or absent key leaves the variable unset.
        if (!value.isEmpty()) {
            qputenv(setting.Variable, value.toLocal8Bit());
        }
    }
}

} // namespace

TUnits::TUnits() {
    ErrorReportSetup::initialization();
    dmAccess::initialization();
    QvApplicationInfo::initialization();
    UEvidenceAccess::initialization();
    URAPI::initialization();
    // Runs after the handheld library binding and before the docking notifier, so the variables it
    // sets exist when UActiveSync initialises.
    ApplyHandheldSiteSettings();
    UActiveSync::initialization();
    RegisterAgencyServer();
}

TUnits::~TUnits() {
    // Runs in the reverse of the constructor's order. The site settings and RegisterAgencyServer
    // have no counterpart here.
    UActiveSync::finalization();
    URAPI::finalization();
    UEvidenceAccess::finalization();
    QvApplicationInfo::finalization();
    dmAccess::finalization();
    ErrorReportSetup::finalization();
}

struct TDialogSeams::TParts {
    TWidgetDialogs Dialogs;
    TWidgetAccessDialogs AccessDialogs;
};

TDialogSeams::TDialogSeams() : FParts(new TParts) {
    SetDialogs(&FParts->Dialogs);
    SetAccessDialogs(&FParts->AccessDialogs);
}

TDialogSeams::~TDialogSeams() {
    // Both are removed before FParts is deleted, so the installed pointers never point at freed
    // dialogs.
    SetAccessDialogs(nullptr);
    SetDialogs(nullptr);
    delete FParts;
}

void CreateProgramObjects(TApplication& AApplication, const TStartupStepEvent& AOnStep) {
    AApplication.SetTitle(QStringLiteral("Varrowby"));
    // The unique_ptr frees the splash when the function returns and also when a constructor below
    // throws.
    auto splash = std::make_unique<TfrmSplash>();
    ForceForeground(splash.get());
    splash->pbarPrimary->setVisible(true);
    splash->lblPrimaryCaption->setVisible(true);
    splash->show();
    splash->repaint();

    // AOnStep sees the splash after it shows the step's caption and before that step's object is
    // made.
    const auto step = [&](const QString& ACaption) {
        splash->PrimaryStepIt(3, ACaption);
        if (AOnStep) {
            AOnStep(*splash);
        }
    };
    step(QStringLiteral("Access Tables"));
    dtmAccess = CreateApplicationObject<TdtmAccess>(false);
    step(QStringLiteral("Inventory Tables"));
    dtmInventory = CreateApplicationObject<TdtmInventory>(false);
    step(QStringLiteral("Main Form"));
    frmVarrowby = CreateApplicationObject<TfrmVarrowby>(true, dtmInventory, dtmAccess);
}

void NotifyStartupError(std::exception_ptr AError) {
    try {
        // The stored exception is rethrown to sort it by type: a configuration file error gets the
        // plain advice, and anything else gets the standard fault report.
        std::rethrow_exception(AError);
    } catch (const EConfigFileError& e) {
        Dialogs().MessageDlg(
            QStringLiteral("%1\n\nVarrowby cannot start without the site's configuration file. "
                           "Ask your system administrator to install or repair Wrenfold.ini "
                           "(varrowby-db config writes one), then start Varrowby again.")
                .arg(e.Message()),
            TMsgDlgType::Error, mbOK);
    } catch (...) {
        StandardErrorNotify(AError);
    }
}
