/*
 * Builds scan lists for import tests from a demo database and fills the inventory with earlier
 * scans. MakeImportScans reads item numbers and locations, then draws the scans with a seeded
 * generator, so a given seed and database always give the same list. StoreOldScans and
 * ScansByPlace take that list as their input.
 */
#include "support/ImportScans.h"

#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <random>

QList<TImportScan> MakeImportScans(TMSConnection& AConnection, unsigned ASeed, int AScans,
                                   int AUnknown, QList<qint64>& ALocations) {
    std::unique_ptr<TCustomMSDataSet> q(AConnection.CreateDataSet());
    q->SetSQL(QStringLiteral("SELECT EVPNO, LOCNO FROM EVP_PRP ORDER BY EVPNO"));
    q->Open();
    QStringList numbers;
    QHash<QString, qint64> where;
    // Maps each item's number to its recorded location.
    for (q->First(); !q->Eof(); q->Next()) {
        numbers.append(q->Fields(0)->AsString());
        where.insert(numbers.last(), q->Fields(1)->AsLargeInt());
    }
    q->SetSQL(QStringLiteral("SELECT LOCNO FROM EVP_LOC WHERE BUILDING <> '' ORDER BY LOCNO"));
    q->Open();
    ALocations.clear();
    for (q->First(); !q->Eof(); q->Next()) {
        ALocations.append(q->Fields(0)->AsLargeInt());
    }

    // The shuffle and the draws below share one generator, so the order of the draws fixes the
    // result.
    std::mt19937 random(ASeed);
    std::shuffle(numbers.begin(), numbers.end(), random);
    QList<TImportScan> scans;
    // Needs at least AScans - AUnknown items and at least one building location.
    for (int i = 0; i < AScans - AUnknown; ++i) {
        // About one scan in twenty takes a random building location instead of its recorded one.
        // The random location can still equal the recorded one.
        const qint64 found = random() % 20 == 0 ? ALocations[int(random() % ALocations.size())]
                                                : where.value(numbers[i]);
        scans.append(TImportScan{numbers[i], found});
    }
    for (int i = 0; i < AUnknown; ++i) {
        // The number is zero-padded to four digits: 7 gives "UNK-0007".
        scans.append(TImportScan{QStringLiteral("UNK-%1").arg(i, 4, 10, QLatin1Char('0')),
                                 ALocations[int(random() % ALocations.size())]});
    }
    return scans;
}

void StoreOldScans(TMSConnection& AConnection, const QString& AInventoryKey,
                   const QList<TImportScan>& AScans, int ACount) {
    // All rows go in under one transaction and commit together.
    AConnection.StartTransaction();
    for (int i = 0; i < ACount; ++i) {
        // Needs ACount no larger than AScans. Each key is "0Stored" followed by a 15-digit index,
        // 22 characters in all: 3 gives "0Stored000000000000003".
        AConnection.ExecSQL(
            QStringLiteral("INSERT INTO EvidenceInvItems (UniqueKey, EvidenceInvKey, Evpno, "
                           "FoundLocno, ExpectedLocno, Archive, Custody, ScanDate, UserID) "
                           "VALUES (:U, :K, :E, 0, 0, 0, 0, '2024-01-01 00:00:00.000', 'OLD')"),
            {QStringLiteral("0Stored%1").arg(i, 15, 10, QLatin1Char('0')), AInventoryKey,
             AScans[i].Evpno});
    }
    AConnection.Commit();
}

QList<TImportScan> ScansByPlace(const QList<TImportScan>& AScans) {
    QList<TImportScan> byPlace = AScans;
    // The sort is stable, so scans at the same location keep their shuffled order.
    std::stable_sort(byPlace.begin(), byPlace.end(),
                     [](const TImportScan& A, const TImportScan& B) { return A.Found < B.Found; });
    return byPlace;
}
