/*
 * Runs crash trials of an inventory scan import in a separate child process. Prepare must run
 * first: it builds an embedded agency server with demo data and adds one inventory holding the
 * first scans with old values. It also writes the scan file the child reads. Each Run takes the
 * item master and the inventory rows as they stand, starts the child and follows its progress
 * lines on stdout, then kills it at a random point. Afterwards it classifies the database as
 * untouched, fully imported or torn, and checks that no lock survives. FScans, FMaster and
 * FPassword carry state from Prepare and Run into IsAfter and the child.
 */
#include "inventory/KillTrials.h"

#include "agencydb/AgencyServer.h"
#include "agencydb/DemoData.h"
#include "dbframework/QvMSAccess.h"
#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/data/SqliteDatabase.h"
#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Text.h"
#include "support/HeldLocks.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>
#include <tuple>

namespace {

// Bound to any :K parameter that Rows finds, so every query here that names :K reads this
// inventory only.
const QString InventoryKey = QStringLiteral("0KillTrialInventory001");
// The count of scans StoreOldScans writes before any import, so the import both edits existing
// rows and adds new ones.
constexpr int Stored = 4000;
constexpr int Unknown = 50;
// Between the values of a row: keys may hold "|".
const QChar Separator = QChar(0x1f);

using TRow = QList<QVariant>;

// Null becomes "<null>" so that a null value and an empty string give different rows.
QString Joined(const TRow& ARow) {
    QStringList values;
    for (const QVariant& v : ARow) {
        values.append(v.isNull() ? QStringLiteral("<null>") : v.toString());
    }
    return values.join(Separator);
}

} // namespace

// Only Before and After have their own text; Torn and any other value fall through to "torn".
QString KillOutcomeText(TImportKillTrials::TOutcome AOutcome) {
    switch (AOutcome) {
    case TImportKillTrials::Before:
        return QStringLiteral("before");
    case TImportKillTrials::After:
        return QStringLiteral("after");
    case TImportKillTrials::Torn:
        break;
    }
    return QStringLiteral("torn");
}

TImportKillTrials::TImportKillTrials(const QString& AFolder, const QString& AChild, quint32 ASeed)
    : FFolder(AFolder), FChild(AChild), FSeed(ASeed) {}

QString TImportKillTrials::Connection() const {
    return TEmbeddedServer::ConnectionString(FFolder, QStringLiteral("EVIDENCE"));
}

// Opens a fresh connection for each call, so each read sees what is committed at that moment.
// Boolean fields come out through toString as "true" or "false", which Run and IsAfter compare
// against.
QStringList TImportKillTrials::Rows(const QString& ASql) const {
    TMSConnection c;
    c.SetConnectString(Connection());
    std::unique_ptr<TCustomMSDataSet> q(c.CreateDataSet());
    q->SetSQL(ASql);
    if (TParam* key = q->FindParam(QStringLiteral("K"))) {
        key->SetAsString(InventoryKey);
    }
    q->Open();
    QStringList rows;
    rows.reserve(q->RecordCount());
    for (q->First(); !q->Eof(); q->Next()) {
        TRow row;
        for (int i = 0; i < q->FieldCount(); ++i) {
            row.append(q->Fields(i)->AsVariant());
        }
        rows.append(Joined(row));
    }
    return rows;
}

// The column order here fixes the indexes IsAfter reads (3 FoundLocno, 4 ExpectedLocno, 5 Archive,
// 6 Custody, 7 ScanDate, 8 UserID). UPPER makes item numbers match regardless of case.
QStringList TImportKillTrials::ItemRows() const {
    return Rows(QStringLiteral("SELECT EvidenceInvKey, UPPER(Evpno), UniqueKey, FoundLocno, "
                               "ExpectedLocno, Archive, Custody, ScanDate, UserID FROM "
                               "EvidenceInvItems ORDER BY UniqueKey"));
}

void TImportKillTrials::Prepare() {
    RegisterAgencyServer();
    TServerOptions options;
    // The demo data is seeded from FSeed, so the same seed rebuilds the same items. The
    // custodian's uppercased password is kept for the child's environment.
    options.Settings = TServerSettings::MinimalHashCost();
    TDemoOptions demo;
    demo.Items = 6000;
    demo.Seed = FSeed;
    demo.WindowsUserName = QStringLiteral("kill-trials");
    QList<TDemoUser> users;
    CreateEmbeddedServer(FFolder, options, [&](const QString& ABuild) {
        users = PopulateDemoData(ABuild, FFolder, demo);
        WriteDemoConfiguration(ABuild, FFolder);
    });
    for (const TDemoUser& user : users) {
        if (user.UserName == QLatin1String("CUSTODIAN")) {
            FPassword = user.Password.toUpper();
        }
    }

    TMSConnection c;
    c.SetConnectString(Connection());
    c.ExecSQL(QStringLiteral("INSERT INTO EvidenceInv (UniqueKey, Description, DateStart, "
                             "IsPartial) VALUES (:K, 'Kill trials', '2025-01-01', 0)"),
              {InventoryKey});
    QList<qint64> locations;
    FScans = MakeImportScans(c, FSeed, Scans, Unknown, locations);
    // Already stored: the first ones, with old values, so that the import edits them.
    StoreOldScans(c, InventoryKey, FScans, Stored);

    // The file groups the scans by location, as a walk through the room does.
    const QList<TScan> byPlace = ScansByPlace(FScans);
    QByteArray text;
    qint64 current = -1;
    // A header line is written whenever the location changes. For example, location 1001 gives
    // "LOCNO0000001001", padded with zeros to ten digits, and each item number follows on its own
    // line.
    for (const TScan& scan : byPlace) {
        if (scan.Found != current) {
            current = scan.Found;
            text += QStringLiteral("LOCNO%1\n").arg(current, 10, 10, QLatin1Char('0')).toUtf8();
        }
        text += scan.Evpno.toUtf8() + '\n';
    }
    FScansFile = QDir(FFolder).filePath(QStringLiteral("kill-scans.txt"));
    QFile file(FScansFile);
    // A failed open and a short write both stop Prepare, since the child would otherwise import a
    // partial file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        throw Exception(QStringLiteral("Cannot write %1").arg(FScansFile));
    }
}

TImportKillTrials::TResult TImportKillTrials::Run(std::mt19937& ARandom) {
    // The item master as it stands before this import decides what the import does.
    FMaster.clear();
    // Rebuilt on every run, because an earlier run that completed may already have moved
    // locations. Columns are item number, location, archive and custody.
    for (const QString& row :
         Rows(QStringLiteral("SELECT UPPER(EVPNO), LOCNO, ARCHIVE, CUSTODY FROM EVP_PRP"))) {
        const QStringList v = row.split(Separator);
        FMaster.insert(v[0], TItem{v[1].toLongLong(), v[2] == QLatin1String("true"),
                                   v[3] == QLatin1String("true")});
    }
    const QStringList itemsBefore = ItemRows();
    const QString evpSql = QStringLiteral("SELECT * FROM EVP_PRP ORDER BY UNIQUEKEY");
    const QStringList evpBefore = Rows(evpSql);

    TResult result;
    // Most kills fall among the rows; one in five while the last row is written and the
    // transaction commits, one in ten once the import has ended.
    const int choice = int(ARandom() % 10);
    // For example, choice 3 targets a random row below Scans with under 1 ms of delay. Choice 8
    // targets Scans with up to 20 ms, reaching into the commit. Choice 9 waits for "imported",
    // which sets progress to Scans + 1.
    const int target = choice < 7 ? int(ARandom() % Scans) : choice < 9 ? Scans : Scans + 1;
    const int jitterMicroseconds = int(ARandom() % (target == Scans ? 20000 : 1000));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARROWBY_TEST_PASSWORD"), FPassword);
    child.setProcessEnvironment(env);
    child.start(FChild, {FFolder, InventoryKey, FScansFile});
    if (!child.waitForStarted(10000)) {
        result.Detail = QStringLiteral("the child did not start");
        return result;
    }
    QByteArray pending;
    bool importing = false;
    int progress = -1;
    bool reached = false;
    // Output may arrive in pieces, so an incomplete line stays in pending until its newline comes.
    // Progress counts only after "importing" has been seen. A child that exits or stays silent for
    // 60 seconds ends the loop with no kill.
    while (!reached) {
        if (!child.waitForReadyRead(60000)) {
            break; // ended by itself, or silent
        }
        pending += child.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("importing")) {
                importing = true;
                progress = 0;
            } else if (line.startsWith("progress ")) {
                progress = line.mid(9).toInt();
            } else if (line == "imported") {
                progress = Scans + 1;
            }
            if (importing && progress >= target) {
                reached = true;
            }
        }
    }
    // The random sleep spreads the kill around the target. KilledAt records the progress at the
    // moment of the decision, which may already be past the target.
    if (reached) {
        QThread::usleep(jitterMicroseconds);
        ::kill(pid_t(child.processId()), SIGKILL);
        result.KilledAt = progress;
    }
    child.waitForFinished(60000);
    // True when the child ended on its own, either because no kill was sent or because it exited
    // before the signal arrived.
    result.Finished = child.exitStatus() == QProcess::NormalExit;
    if (!importing) {
        result.Detail = QStringLiteral("the child never began the import: ") +
                        QString::fromLocal8Bit(child.readAllStandardError());
        return result;
    }

    const QStringList itemsNow = ItemRows();
    const QStringList evpNow = Rows(evpSql);
    // Both tables unchanged, row for row, counts as a kill before anything was committed.
    if (itemsNow == itemsBefore && evpNow == evpBefore) {
        result.Outcome = Before;
    } else {
        QString detail;
        result.Outcome = IsAfter(itemsBefore, itemsNow, evpBefore, evpNow, detail) ? After : Torn;
        result.Detail = detail;
    }
    QString locks;
    result.LocksLeft = !CheckNoLocks(locks);
    if (result.LocksLeft) {
        result.Detail += locks;
    }
    return result;
}

// Reports whether the tables equal what a whole import would produce from FMaster and FScans. A
// scan is accepted when its item is known, not archived, in custody and found at a different
// location. For example, an item recorded at 1001 and found at 1002 is accepted: it is stored with
// Found 1002 and Expected 1001, and its master row moves to 1002. A row stored before the import
// keeps its UniqueKey but must have a new ScanDate. New rows are counted, and the total must equal
// the old count plus those.
bool TImportKillTrials::IsAfter(const QStringList& AItemsBefore, const QStringList& AItemsNow,
                                const QStringList& AEvpBefore, const QStringList& AEvpNow,
                                QString& ADetail) const {
    // Rows as "EvidenceInvKey, UPPER(Evpno), UniqueKey, FoundLocno, ExpectedLocno, Archive,
    // Custody, ScanDate, UserID"; the other inventories' rows stay as they were.
    QStringList otherBefore, otherNow;
    QHash<QString, QStringList> before, now;
    // Rows of this inventory are keyed by uppercased item number, and all others are kept in order
    // so that they can be compared whole.
    for (const auto& [rows, other, mine] :
         {std::tuple{&AItemsBefore, &otherBefore, &before}, {&AItemsNow, &otherNow, &now}}) {
        for (const QString& row : *rows) {
            const QStringList v = row.split(Separator);
            if (v[0] == InventoryKey) {
                mine->insert(v[1], v);
            } else {
                other->append(row);
            }
        }
    }
    if (otherBefore != otherNow) {
        ADetail = QStringLiteral("rows of other inventories changed");
        return false;
    }
    QHash<QString, qint64> moved;
    int added = 0;
    for (const TScan& scan : FScans) {
        const QString number = scan.Evpno.toUpper();
        const auto item = FMaster.constFind(number);
        const bool known = item != FMaster.constEnd();
        const bool accepted = known && !item->Archive && item->Custody && item->Locno != scan.Found;
        if (accepted) {
            moved.insert(number, scan.Found);
        }
        // An accepted location keeps the records' location in the stored row: found misplaced.
        const qint64 expected = known ? item->Locno : 0;
        const auto truth = [](bool AValue) {
            return AValue ? QStringLiteral("true") : QStringLiteral("false");
        };
        const auto stored = now.constFind(number);
        if (stored == now.constEnd()) {
            ADetail = QStringLiteral("%1 is missing").arg(number);
            return false;
        }
        const QStringList& v = *stored;
        const auto old = before.constFind(number);
        added += old == before.constEnd() ? 1 : 0;
        const bool right = v[3] == QString::number(scan.Found) &&
                           v[4] == QString::number(expected) &&
                           v[5] == truth(known && item->Archive) &&
                           v[6] == truth(known && item->Custody) && v[8] == QLatin1String("1001") &&
                           (old == before.constEnd() || ((*old)[2] == v[2] && (*old)[7] != v[7]));
        if (!right) {
            ADetail = QStringLiteral("%1 stored as %2").arg(number, v.join(QLatin1Char(' ')));
            return false;
        }
    }
    if (now.size() != before.size() + added) {
        ADetail = QStringLiteral("%1 rows for the inventory, %2 expected")
                      .arg(now.size())
                      .arg(before.size() + added);
        return false;
    }
    // The item master: accepted locations moved, nothing else changed.
    QStringList evpAfter;
    // Rebuilds the expected master from the rows before the import. It reads index 1 as the item
    // number and index 7 as the location in EVP_PRP's column order, and moves only accepted items.
    for (const QString& row : AEvpBefore) {
        QStringList v = row.split(Separator);
        const auto move = moved.constFind(v[1].toUpper());
        if (move != moved.constEnd()) {
            v[7] = QString::number(*move);
        }
        evpAfter.append(v.join(Separator));
    }
    if (evpAfter != AEvpNow) {
        ADetail = QStringLiteral("EVP_PRP is neither as before nor as after");
        return false;
    }
    return true;
}

// A trial fails here in two ways: a lock table still listed after the kill, or an edit of the
// inventory's rows refused. Any Exception along the way returns false with its message. The edit
// is cancelled, so the check itself writes nothing.
bool TImportKillTrials::CheckNoLocks(QString& ADetail) const {
    // A killed holder's locks must neither be listed nor refuse a new connection.
    try {
        const QStringList left = HeldLockTables(Connection());
        if (!left.isEmpty()) {
            ADetail = QStringLiteral("%1 is still there").arg(left.first());
            return false;
        }
        TMSConnection c;
        c.SetConnectString(Connection());
        TQvMSQuery q;
        q.SetConnection(&c);
        q.SetSQL(QStringLiteral("select * from EvidenceInvItems where EvidenceInvKey = :K"));
        q.ParamByName(QStringLiteral("K")).SetAsString(InventoryKey);
        q.Open();
        q.Edit(); // refused with the lock error if anyone still held the row
        q.Cancel();
    } catch (const Exception& e) {
        ADetail = e.Message();
        return false;
    }
    return true;
}
