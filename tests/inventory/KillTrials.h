#pragma once

#include "support/ImportScans.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <random>

// Kills an import at a random moment and looks at what it left. A demo agency server with an
// item master of 6,000 holds an inventory with 4,000 stored items; a child program loads 5,000
// scans of it (4,000 of them stored already, 50 unknown to the item master, one in twenty found
// away from its recorded location and accepted there) and imports them, and is killed with
// SIGKILL when its progress reaches a random point (now and then after it committed).
// Afterwards EvidenceInvItems and EVP_PRP must be exactly as before or exactly as the whole
// import leaves them, and a new connection must find no lock table and no owner row left.
class TImportKillTrials {
public:
    enum TOutcome { Before, After, Torn };
    struct TResult {
        TOutcome Outcome = Torn;
        bool LocksLeft = true;
        int KilledAt = -1;     // progress of the import when killed; -1 before it began
        bool Finished = false; // the child ended by itself before the kill
        QString Detail;        // what was wrong, for a torn outcome or leftover locks
    };

    // AFolder must not exist; AChild is the import child program.
    TImportKillTrials(const QString& AFolder, const QString& AChild, quint32 ASeed);

    // Builds the server, the scans and the stored items.
    void Prepare();
    TResult Run(std::mt19937& ARandom);

    static constexpr int Scans = 5000;

private:
    struct TItem {
        qint64 Locno = 0;
        bool Archive = false;
        bool Custody = false;
    };
    using TScan = TImportScan;

    QString Connection() const;
    QStringList Rows(const QString& ASql) const;
    QStringList ItemRows() const;
    // What the whole import makes of the items table's rows for the inventory and of EVP_PRP.
    bool IsAfter(const QStringList& AItemsBefore, const QStringList& AItemsNow,
                 const QStringList& AEvpBefore, const QStringList& AEvpNow, QString& ADetail) const;
    bool CheckNoLocks(QString& ADetail) const;

    QString FFolder;
    QString FChild;
    QString FPassword;
    QString FScansFile;
    quint32 FSeed;
    QHash<QString, TItem> FMaster; // EVPNO upper-cased
    QList<TScan> FScans;
};

QString KillOutcomeText(TImportKillTrials::TOutcome AOutcome);
