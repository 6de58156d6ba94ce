// A second program for the kill trials: it logs the custodian in, loads the scans of a file
// into the inventory data module, accepts every found location where the item was found
// elsewhere, and imports, telling its progress on stdout until it ends or is killed.
//
// usage: inventory_import_child SERVER-FOLDER INVENTORY-KEY SCANS-FILE
// The custodian's password comes in VARROWBY_TEST_PASSWORD.
#include "access/AccessDialogs.h"
#include "access/dmAccess.h"
#include "agencydb/AgencyServer.h"
#include "dbframework/WrenfoldCfg.h"
#include "inventory/UEvidenceAccess.h"
#include "inventory/dmInventory.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/runtime/Exception.h"

#include <QCoreApplication>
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

void Say(const char* AFormat, int AValue = 0) {
    std::printf(AFormat, AValue);
    std::fflush(stdout);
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
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }

    RegisterAgencyServer();
    TConfigSearchPlaces places;
    places.ProgramFile = [folder] { return QDir(folder).filePath(QStringLiteral("bin/child")); };
    places.CurrentDir = [folder] { return folder; };
    SetConfigSearchPlaces(places);
    dmAccess::initialization();
    UEvidenceAccess::initialization();
    TOneLogin dialogs;
    SetAccessDialogs(&dialogs);
    try {
        TdtmAccess access(nullptr);
        dtmAccess = &access;
        if (EvidenceUserPerNo().isEmpty()) {
            std::fprintf(stderr, "the custodian could not log in\n");
            return 1;
        }
        TdtmInventory inventory(nullptr);
        inventory.LoadScannedItems(key, lines);
        TVirtualTable* items = inventory.tblItems;
        for (items->First(); !items->Eof(); items->Next()) {
            if (inventory.GetItemStatus(items) == isWrongLocation) {
                items->Edit();
                items->FieldByName(QStringLiteral("ExpectedLocno"))
                    ->SetAsLargeInt(items->FieldByName(QStringLiteral("FoundLocno"))->AsLargeInt());
                items->Post();
            }
        }
        inventory.OnProgress = [](int ADone, int) { Say("progress %d\n", ADone); };
        Say("importing %d\n", items->RecordCount());
        inventory.ImportScannedItems();
        Say("imported\n");
        dtmAccess = nullptr;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
