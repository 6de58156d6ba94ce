#include "platform/embedded/GlobalTempTables.h"

#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/SqlFunctions.h"
#include "platform/runtime/Exception.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString BootId() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed())
                                          : QString();
}

// This boot of the machine as a positive 31-bit number, the same in every process (FNV-1a).
qint64 BootStamp() {
    static const qint64 stamp = [] {
        quint32 hash = 2166136261u;
        for (const char c : BootId().toLatin1()) {
            hash = (hash ^ quint8(c)) * 16777619u;
        }
        return qint64(hash & 0x7fffffff) | 1;
    }();
    return stamp;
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

// Who made a table, written as a comment into the table's own definition, so that the table
// and its owner are one row of the schema: made, dropped and swept together, with no registry
// to keep in step. Every part is hexadecimal or a number, so the comment cannot end early.
QString OwnerTag(const QString& AOwner, const TProcessIdentity& AProcess) {
    return QStringLiteral("/*owner %1 %2 %3 %4 %5*/")
        .arg(QString::fromLatin1(AOwner.toUtf8().toHex()),
             QString::fromLatin1(AProcess.Host.toUtf8().toHex()),
             QString::fromLatin1(AProcess.BootId.toUtf8().toHex()))
        .arg(AProcess.Pid)
        .arg(AProcess.StartTime);
}

struct TOwnedTable {
    QString Name;
    QString Owner;
    TProcessIdentity Process;
};

// The tables of tempdb that carry an owner.
std::vector<TOwnedTable> OwnedTables(TSqliteDatabase& ADb) {
    std::vector<TOwnedTable> tables;
    const TExecResult rows =
        ADb.Execute(QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'table'"));
    for (const QList<QVariant>& row : rows.ResultSet.Rows) {
        const QString sql = row[1].toString();
        const qsizetype begin = sql.indexOf(QLatin1String("/*owner "));
        const qsizetype end = begin < 0 ? -1 : sql.indexOf(QLatin1String("*/"), begin);
        if (end < 0) {
            continue;
        }
        const QStringList parts = sql.mid(begin + 8, end - begin - 8).split(QLatin1Char(' '));
        if (parts.size() != 5) {
            continue;
        }
        const auto text = [](const QString& AHex) {
            return QString::fromUtf8(QByteArray::fromHex(AHex.toLatin1()));
        };
        tables.push_back(
            TOwnedTable{row[0].toString(), text(parts[0]),
                        TProcessIdentity{text(parts[1]), text(parts[2]), parts[3].toLongLong(),
                                         parts[4].toLongLong()}});
    }
    return tables;
}

TBoundValue Text(const QString& AValue) {
    return TBoundValue{ftString, 0, AValue};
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
    ProtectServerFile(ATempdbFile);
    db.Execute(QStringLiteral("PRAGMA journal_mode = WAL"));
}

void TGlobalTempTables::Open() {
    if (FDb.IsOpen()) {
        return;
    }
    try {
        OpenFile();
    } catch (const EDatabaseError&) {
        if (!FDamaged) {
            throw;
        }
        Rebuild();
        OpenFile();
    }
}

void TGlobalTempTables::OpenFile() {
    FDamaged = false;
    Prepare(FFile);
    FDb.Open(FFile, false);
    try {
        sqlite3* db = FDb.Handle();
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        RegisterTSqlFunctions(db, FRewriter);
        FDb.SetBusyTimeout(FBusyTimeout);
        // Scratch space: nothing in it outlives the processes that use it, so it is never
        // flushed to disk. WAL keeps it whole when a process is killed in the middle of a write.
        FDb.Execute(QStringLiteral("PRAGMA synchronous = OFF"));
        // tempdb lives for one boot of the machine, as a server's tempdb lives for one start of
        // the server: the first connection of a new boot empties it (every process that held a
        // table in it is gone), and the file says in which boot that was.
        const auto stamp = [&] {
            return FDb.Execute(QStringLiteral("PRAGMA user_version"))
                .ResultSet.Rows.front()
                .value(0)
                .toLongLong();
        };
        if (stamp() != BootStamp()) {
            WriteTransaction([&] {
                if (stamp() == BootStamp()) {
                    return; // another connection was first
                }
                const TExecResult tables = FDb.Execute(
                    QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table'"));
                for (const QList<QVariant>& table : tables.ResultSet.Rows) {
                    FDb.ExecuteOnce(QStringLiteral("DROP TABLE main.") +
                                    SqliteQuoted(table.value(0).toString()));
                }
                FDb.ExecuteOnce(QStringLiteral("PRAGMA user_version = %1").arg(BootStamp()));
            });
        }
    } catch (const Exception& e) {
        const int code = sqlite3_errcode(FDb.Handle()) & 0xff;
        FDamaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
        FDb.Close();
        throw EDatabaseError(QStringLiteral("Cannot open tempdb (%1): %2").arg(FFile, e.Message()));
    }
}

// Never flushed, tempdb may be damaged after the machine went down. It holds nothing that must
// be kept, so it is made anew, by one process at a time (the others wait on the folder).
void TGlobalTempTables::Rebuild() {
    const QString folder = QFileInfo(FFile).absolutePath();
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw EDatabaseError(QStringLiteral("Cannot open %1: %2")
                                 .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool damaged = true;
    try {
        // Another process may have made it anew while this one waited.
        TSqliteDatabase db;
        db.Open(FFile, false);
        damaged = db.Execute(QStringLiteral("PRAGMA quick_check"))
                      .ResultSet.Rows.front()
                      .value(0)
                      .toString() != QLatin1String("ok");
    } catch (const Exception&) {
    }
    if (damaged) {
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QFile::remove(FFile + suffix);
        }
        try {
            Prepare(FFile);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ::close(fd); // releases the lock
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

bool TGlobalTempTables::OwnerAlive(const TProcessIdentity& AOwner) {
    const TProcessIdentity self = Self();
    if (AOwner.Host != self.Host) {
        return true; // another machine's processes cannot be seen from here
    }
    if (AOwner.BootId != self.BootId) {
        return false;
    }
    return AOwner.Pid == self.Pid ? AOwner.StartTime == self.StartTime
                                  : ProcessRunning(AOwner.Pid, AOwner.StartTime);
}

bool TGlobalTempTables::Sweep(bool ADrop) {
    std::vector<TProcessIdentity> alive;
    std::vector<TProcessIdentity> dead;
    const auto same = [](const TProcessIdentity& A, const TProcessIdentity& B) {
        return A.Pid == B.Pid && A.StartTime == B.StartTime && A.BootId == B.BootId &&
               A.Host == B.Host;
    };
    const auto known = [&](const std::vector<TProcessIdentity>& AList,
                           const TProcessIdentity& AProcess) {
        return std::any_of(AList.begin(), AList.end(),
                           [&](const TProcessIdentity& P) { return same(P, AProcess); });
    };
    bool found = false;
    for (const TOwnedTable& table : OwnedTables(FDb)) {
        if (known(alive, table.Process)) {
            continue;
        }
        if (!known(dead, table.Process)) {
            (OwnerAlive(table.Process) ? alive : dead).push_back(table.Process);
            if (known(alive, table.Process)) {
                continue;
            }
        }
        found = true;
        if (!ADrop) {
            break;
        }
        FDb.ExecuteOnce(QStringLiteral("DROP TABLE IF EXISTS main.") + SqliteQuoted(table.Name));
    }
    return found;
}

void TGlobalTempTables::Create(const TRewrittenStatement& AStatement,
                               const QList<TBoundValue>& AValues) {
    // The owner goes into the definition, right after the table's name.
    const QString name = QStringLiteral("main.") + SqliteQuoted(AStatement.TempTable);
    const qsizetype at = AStatement.Sql.indexOf(name);
    if (at < 0) {
        throw EDatabaseError(
            QStringLiteral("Cannot create the global temporary table '%1' in tempdb.")
                .arg(AStatement.TempTable));
    }
    const TProcessIdentity self = Self();
    if (FOwnerTagPid != self.Pid) { // made once, and again in a forked child
        FOwnerTag = QLatin1Char(' ') + OwnerTag(FOwner, self);
        FOwnerTagPid = self.Pid;
    }
    QString sql = AStatement.Sql;
    sql.insert(at + name.size(), FOwnerTag);
    // Creating is the test: it fails when the name is taken. Only then is it worth asking
    // whether the holder is still alive.
    try {
        FDb.ExecuteOnce(sql, AValues);
    } catch (const Exception&) {
        WriteTransaction([&] {
            Sweep(true);
            if (Exists(AStatement.TempTable)) {
                // SQL Server's number, by which a record lock tells "taken" from a failure.
                throw EDatabaseError(
                    QStringLiteral("There is already an object named '%1' in the database.")
                        .arg(AStatement.TempTable),
                    2714);
            }
            FDb.ExecuteOnce(sql, AValues); // else a fault of the statement itself
        });
    }
    FCreated.insert(AStatement.TempTable.toLower());
}

void TGlobalTempTables::Drop(const TRewrittenStatement& AStatement) {
    try {
        FDb.ExecuteOnce(AStatement.Sql);
    } catch (const Exception&) {
        if (!Exists(AStatement.TempTable)) {
            throw EDatabaseError(QStringLiteral("Cannot drop the table '%1', because it does not "
                                                "exist or you do not have permission.")
                                     .arg(AStatement.TempTable));
        }
        throw;
    }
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
    // A table whose owner died must not answer as if it were held; a table this connection made
    // (the holder row written into a lock just taken) has a live owner.
    if ((AStatement.TempTable.isEmpty() || !FCreated.contains(AStatement.TempTable.toLower())) &&
        Sweep(false)) {
        WriteTransaction([&] { Sweep(true); });
    }
    // Each lock is a table of its own name: its statements are not kept.
    return FDb.ExecuteOnce(AStatement.Sql, AValues);
}

void TGlobalTempTables::Close() {
    if (!FDb.IsOpen()) {
        return;
    }
    if (!FCreated.isEmpty()) {
        try {
            WriteTransaction([&] {
                for (const TOwnedTable& table : OwnedTables(FDb)) {
                    if (table.Owner == FOwner) {
                        FDb.ExecuteOnce(QStringLiteral("DROP TABLE IF EXISTS main.") +
                                        SqliteQuoted(table.Name));
                    }
                }
            });
        } catch (const Exception&) {
            // Left for the sweep: it drops them once this process has ended.
        }
        FCreated.clear();
    }
    FDb.Close();
}
