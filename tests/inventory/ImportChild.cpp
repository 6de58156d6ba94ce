// A second program for the kill trials: it logs the custodian in, docks a handheld holding the
// scans of a file, lets the inventory session load them, accepts every found location where an
// item was found elsewhere, and imports, as the main window's commands do, telling its progress
// on stdout until it ends or is killed.
//
// usage: inventory_import_child SERVER-FOLDER INVENTORY-KEY SCANS-FILE
// The custodian's password comes in VARROWBY_TEST_PASSWORD. The handheld is the folder
// SERVER-FOLDER/handheld, made anew at each start.
#include "access/AccessDialogs.h"
#include "access/dmAccess.h"
#include "agencydb/AgencyServer.h"
#include "dbframework/WrenfoldCfg.h"
#include "device/UActiveSync.h"
#include "device/URAPI.h"
#include "inventory/InventorySession.h"
#include "inventory/UEvidenceAccess.h"
#include "inventory/dmInventory.h"
#include "platform/runtime/Exception.h"
#include "support/YesDialogs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

class TOneLogin : public TAccessDialogs {
public:
    TLoginDialogAnswer ShowLoginDialog(const QString&, bool) override {
        return TLoginDialogAnswer{true, QStringLiteral("CUSTODIAN"),
                                  qEnvironmentVariable("VARROWBY_TEST_PASSWORD"), false};
    }
    bool ShowChangePasswordDialog(const QString&, bool, const QString&) override { return false; }
};

// The custodian says Yes to every question.

void Say(const char* AFormat, int AValue = 0) {
    std::printf(AFormat, AValue);
    std::fflush(stdout);
}

void WriteFile(const QString& APath, const QByteArray& AContent) {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size()) {
        throw Exception(QStringLiteral("Cannot write %1").arg(APath));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: inventory_import_child SERVER-FOLDER INVENTORY-KEY "
                             "SCANS-FILE\n");
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);
    const QString key = QString::fromUtf8(argv[2]);
    QFile file(QFile::decodeName(argv[3]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the scans\n");
        return 2;
    }
    const QByteArray scans = file.readAll();

    const QString handheld = QDir(folder).filePath(QStringLiteral("handheld"));
    QDir(handheld).removeRecursively();
    WriteFile(handheld + QStringLiteral("/Program Files/Quillet/Quillet.exe"), "MZ");
    WriteFile(handheld + QStringLiteral("/My Documents/Evidence/Inventory.dat"),
              key.toUtf8() + "\r\nKill trials\r\n");
    WriteFile(handheld + QStringLiteral("/My Documents/Evidence/Items.dat"), scans);
    qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(handheld));

    RegisterAgencyServer();
    TConfigSearchPlaces places;
    places.ProgramFile = [folder] { return QDir(folder).filePath(QStringLiteral("bin/child")); };
    places.CurrentDir = [folder] { return folder; };
    SetConfigSearchPlaces(places);
    dmAccess::initialization();
    UEvidenceAccess::initialization();
    URAPI::initialization();
    UActiveSync::initialization();
    TOneLogin login;
    SetAccessDialogs(&login);
    TYesDialogs dialogs;
    int result = 0;
    try {
        TdtmAccess access(nullptr);
        dtmAccess = &access;
        if (EvidenceUserPerNo().isEmpty()) {
            std::fprintf(stderr, "the custodian could not log in\n");
            return 1;
        }
        TdtmInventory inventory(nullptr);
        TInventorySession session(nullptr, &inventory, &access);
        // Each run starts from the handheld alone, as a fresh desk would.
        const QString edits = QDir(folder).filePath(QStringLiteral("edits"));
        QDir(edits).removeRecursively();
        session.SetEditsFolder(edits);
        bool importing = false;
        session.OnProgress = [&importing](int ADone, int) {
            if (importing) {
                Say("progress %d\n", ADone);
            }
        };
        session.Start();
        QDeadlineTimer deadline(120000);
        while (!session.CanImport() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        if (!session.CanImport()) {
            std::fprintf(stderr, "the handheld's scans did not load\n");
            return 1;
        }
        TVirtualTable* items = inventory.tblItems;
        for (items->First(); !items->Eof(); items->Next()) {
            if (session.CanUpdateLocation()) {
                session.UpdateLocation();
            }
        }
        Say("importing %d\n", items->RecordCount());
        importing = true;
        session.Import();
        Say("imported\n");
        dtmAccess = nullptr;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
        result = 1;
    }
    UActiveSync::finalization();
    URAPI::finalization();
    return result;
}
