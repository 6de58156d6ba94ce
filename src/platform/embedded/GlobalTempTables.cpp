#include "platform/embedded/GlobalTempTables.h"

#include "platform/embedded/SqlFunctions.h"
#include "platform/runtime/Exception.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <sqlite3.h>
#include <unistd.h>

namespace {

const QString Registry = QStringLiteral("ServerGlobalTempOwners");

struct TProcessIdentity {
    QString Host;
    QString BootId;
    qint64 Pid = 0;
    qint64 StartTime = 0;
};

QString BootId() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed())
                                          : QString();
}

// The machine as far as process ids mean the same thing: its name and its pid namespace (a
// container with the same host name counts as another machine).
QString HostIdentity() {
    const QString ns = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/pid"));
    return QSysInfo::machineHostName() + QLatin1Char('/') + QFileInfo(ns).fileName();
}

// Kept per process id: a forked child is another process.
TProcessIdentity Self() {
    static const QString host = HostIdentity();
    static const QString boot = BootId();
    static thread_local TProcessIdentity cached;
    const qint64 pid = getpid();
    if (cached.Pid != pid) {
        cached = TProcessIdentity{host, boot, pid, ProcessStartTime(pid)};
    }
    return cached;
}

void CreateRegistry(TSqliteDatabase& ADb) {
    ADb.Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Name TEXT NOT NULL PRIMARY KEY "
                               "COLLATE NOCASE, Owner TEXT NOT NULL, Host TEXT NOT NULL, BootId "
                               "TEXT NOT NULL, Pid INTEGER NOT NULL, StartTime INTEGER NOT NULL, "
                               "Created TEXT NOT NULL)")
                    .arg(Registry));
}

TBoundValue Text(const QString& AValue) {
    return TBoundValue{ftString, 0, AValue};
}

TBoundValue Int(qint64 AValue) {
    return TBoundValue{ftLargeint, 0, AValue};
}

} // namespace

qint64 ProcessStartTime(qint64 APid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray stat = file.readAll();
    // The command name may hold blanks and parentheses; the fields follow its last ")".
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return 0;
    }
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is the state (field 3); the start time is field 22.
    return fields.size() > 19 ? fields[19].toLongLong() : 0;
}

bool ProcessRunning(qint64 APid, qint64 AStartTime) {
    if (APid <= 0) {
        return false;
    }
    if (::kill(pid_t(APid), 0) != 0 && errno == ESRCH) {
        return false;
    }
    QFile file(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!file.open(QIODevice::ReadOnly)) {
        return true; // without /proc the id's existence is all there is to go by
    }
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close >= 0 && close + 2 < stat.size()) {
        const char state = stat[close + 2];
        if (state == 'Z' || state == 'X') {
            return false;
        }
    }
    return ProcessStartTime(APid) == AStartTime;
}

TGlobalTempTables::TGlobalTempTables(const QString& ATempdbFile, const TSqlRewriter* ARewriter,
                                     int ABusyTimeout)
    : FFile(ATempdbFile), FRewriter(ARewriter), FBusyTimeout(ABusyTimeout),
      FOwner(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

TGlobalTempTables::~TGlobalTempTables() {
    Close();
}

void TGlobalTempTables::SetBusyTimeout(int AMilliseconds) {
    FBusyTimeout = AMilliseconds;
    FDb.SetBusyTimeout(AMilliseconds);
}

void TGlobalTempTables::Prepare(const QString& ATempdbFile) {
    if (QFileInfo::exists(ATempdbFile)) {
        return;
    }
    TSqliteDatabase db;
    db.Open(ATempdbFile, true);
    db.Execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    CreateRegistry(db);
}

void TGlobalTempTables::Open() {
    if (FDb.IsOpen()) {
        return;
    }
    Prepare(FFile);
    FDb.Open(FFile, false);
    try {
        sqlite3* db = FDb.Handle();
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        RegisterTSqlFunctions(db, FRewriter);
        FDb.SetBusyTimeout(FBusyTimeout);
        FDb.Execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
        const TExecResult found = FDb.Execute(
            QStringLiteral("SELECT 1 FROM sqlite_schema WHERE name = ?1"), {Text(Registry)});
        if (found.ResultSet.Rows.empty()) {
            CreateRegistry(FDb);
        }
    } catch (const Exception& e) {
        FDb.Close();
        throw EDatabaseError(QStringLiteral("Cannot open tempdb (%1): %2").arg(FFile, e.Message()));
    }
}

void TGlobalTempTables::WriteTransaction(const std::function<void()>& AWork) {
    FDb.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        AWork();
        FDb.Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            FDb.Execute(QStringLiteral("ROLLBACK"));
        } catch (const Exception&) {
            // the engine has already rolled back
        }
        throw;
    }
}

bool TGlobalTempTables::Exists(const QString& AName) {
    return !FDb.Execute(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                                       "name = ?1 COLLATE NOCASE"),
                        {Text(AName)})
                .ResultSet.Rows.empty();
}

bool TGlobalTempTables::OwnerAlive(const QString& AHost, const QString& ABootId, qint64 APid,
                                   qint64 AStart) const {
    const TProcessIdentity self = Self();
    if (AHost != self.Host) {
        return true; // another machine's processes cannot be seen from here
    }
    return ABootId == self.BootId && ProcessRunning(APid, AStart);
}

void TGlobalTempTables::Sweep() {
    const TExecResult owners = FDb.Execute(
        QStringLiteral("SELECT DISTINCT Host, BootId, Pid, StartTime FROM %1").arg(Registry));
    for (const QList<QVariant>& row : owners.ResultSet.Rows) {
        const QString host = row[0].toString();
        const QString boot = row[1].toString();
        const qint64 pid = row[2].toLongLong();
        const qint64 start = row[3].toLongLong();
        if (OwnerAlive(host, boot, pid, start)) {
            continue;
        }
        const QList<TBoundValue> owner = {Text(host), Text(boot), Int(pid), Int(start)};
        const TExecResult names = FDb.Execute(
            QStringLiteral("SELECT Name FROM %1 WHERE Host = ?1 AND BootId = ?2 AND Pid = ?3 AND "
                           "StartTime = ?4")
                .arg(Registry),
            owner);
        for (const QList<QVariant>& name : names.ResultSet.Rows) {
            FDb.Execute(QStringLiteral("DROP TABLE IF EXISTS main.") +
                        SqliteQuoted(name[0].toString()));
        }
        FDb.Execute(
            QStringLiteral("DELETE FROM %1 WHERE Host = ?1 AND BootId = ?2 AND Pid = ?3 AND "
                           "StartTime = ?4")
                .arg(Registry),
            owner);
    }
}

void TGlobalTempTables::Create(const TRewrittenStatement& AStatement,
                               const QList<TBoundValue>& AValues) {
    WriteTransaction([&] {
        Sweep();
        if (Exists(AStatement.TempTable)) {
            throw EDatabaseError(
                QStringLiteral("There is already an object named '%1' in the database.")
                    .arg(AStatement.TempTable));
        }
        FDb.Execute(AStatement.Sql, AValues);
        const TProcessIdentity self = Self();
        FDb.Execute(QStringLiteral("INSERT INTO %1 (Name, Owner, Host, BootId, Pid, StartTime, "
                                   "Created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
                        .arg(Registry),
                    {Text(AStatement.TempTable), Text(FOwner), Text(self.Host), Text(self.BootId),
                     Int(self.Pid), Int(self.StartTime),
                     Text(QDateTime::currentDateTime().toString(Qt::ISODateWithMs))});
    });
    FCreated.insert(AStatement.TempTable.toLower());
}

void TGlobalTempTables::Drop(const TRewrittenStatement& AStatement) {
    WriteTransaction([&] {
        if (!Exists(AStatement.TempTable)) {
            if (AStatement.IfExists) {
                return;
            }
            throw EDatabaseError(QStringLiteral("Cannot drop the table '%1', because it does not "
                                                "exist or you do not have permission.")
                                     .arg(AStatement.TempTable));
        }
        FDb.Execute(AStatement.Sql);
        FDb.Execute(QStringLiteral("DELETE FROM %1 WHERE Name = ?1").arg(Registry),
                    {Text(AStatement.TempTable)});
    });
    FCreated.remove(AStatement.TempTable.toLower());
}

TExecResult TGlobalTempTables::Execute(const TRewrittenStatement& AStatement,
                                       const QList<TBoundValue>& AValues) {
    Open();
    switch (AStatement.Kind) {
    case skGlobalTempCreate:
        Create(AStatement, AValues);
        return TExecResult();
    case skGlobalTempDrop:
        Drop(AStatement);
        return TExecResult();
    default:
        break;
    }
    // A table whose owner died must not answer as if it were held.
    const TExecResult owners =
        FDb.Execute(QStringLiteral("SELECT Host, BootId, Pid, StartTime FROM %1").arg(Registry));
    for (const QList<QVariant>& row : owners.ResultSet.Rows) {
        if (!OwnerAlive(row[0].toString(), row[1].toString(), row[2].toLongLong(),
                        row[3].toLongLong())) {
            WriteTransaction([&] { Sweep(); });
            break;
        }
    }
    return FDb.Execute(AStatement.Sql, AValues);
}

void TGlobalTempTables::Close() {
    if (!FDb.IsOpen()) {
        return;
    }
    if (!FCreated.isEmpty()) {
        try {
            WriteTransaction([&] {
                const TExecResult names = FDb.Execute(
                    QStringLiteral("SELECT Name FROM %1 WHERE Owner = ?1").arg(Registry),
                    {Text(FOwner)});
                for (const QList<QVariant>& name : names.ResultSet.Rows) {
                    FDb.Execute(QStringLiteral("DROP TABLE IF EXISTS main.") +
                                SqliteQuoted(name[0].toString()));
                }
                FDb.Execute(QStringLiteral("DELETE FROM %1 WHERE Owner = ?1").arg(Registry),
                            {Text(FOwner)});
            });
        } catch (const Exception&) {
            // Left for the sweep: it drops them once this process has ended.
        }
        FCreated.clear();
    }
    FDb.Close();
}
