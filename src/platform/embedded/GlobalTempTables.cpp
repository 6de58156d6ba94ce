#include "platform/embedded/GlobalTempTables.h"

#include "platform/embedded/EmbeddedServer.h"
#include "platform/embedded/LockRegistry.h"
#include "platform/embedded/SqlFunctions.h"
#include "platform/runtime/Exception.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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

quint64 HostStamp(const QString& AHost) {
    quint64 hash = 14695981039346656037ull;
    for (const char c : AHost.toUtf8()) {
        hash = (hash ^ quint8(c)) * 1099511628211ull;
    }
    return hash;
}

// The columns a record lock's table is made with; a table made with them and named so is kept in
// the lock registry.
const QString LockPrefix = QStringLiteral("##LOCK-");
constexpr int LockColumnCount = 7;
const QString LockColumns = QStringLiteral(
    "(DatabaseName VARCHAR(30), TableName VARCHAR(100), UniqueKey VARCHAR(22), ComputerName "
    "VARCHAR(30), UserName VARCHAR(30), ProgramName VARCHAR(30), TimeLocked DateTime)");
// The name that stands for a lock's in its shape, and the private table of its rows: no name
// a client writes holds the control character.
const QString RowTable = QStringLiteral("##LOCK-\x02rows");
const QString LockNames = QStringLiteral("##locknames");

QString QuotedInside(const QString& AName) {
    return QString(AName).replace(QLatin1Char('"'), QLatin1String("\"\""));
}

[[noreturn]] void RaiseTaken(const QString& AName) {
    // SQL Server's number, by which a record lock tells "taken" from a failure.
    throw EDatabaseError(
        QStringLiteral("There is already an object named '%1' in the database.").arg(AName), 2714);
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
      FOwner(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      FConnection(QRandomGenerator::system()->generate64() | 1) {
    const TRewrittenBatch shape = ARewriter->RewriteUncached(
        QStringLiteral("CREATE TABLE [") + RowTable + QStringLiteral("]") + LockColumns);
    FLockShape = shape.Statements.front().Sql;
    // The holder row as the locking components write it, on the private copy of the rows.
    FHolderInsert =
        ARewriter
            ->RewriteUncached(QStringLiteral("INSERT INTO [") + RowTable +
                              QStringLiteral("] (DatabaseName, TableName, UniqueKey, "
                                             "ComputerName, UserName, ProgramName, "
                                             "TimeLocked) VALUES (?, ?, ?, ?, ?, ?, ?)"))
            .Statements.front()
            .Sql;
    FHolderInsert.replace(QStringLiteral("main.") + SqliteQuoted(RowTable),
                          QStringLiteral("temp.") + SqliteQuoted(RowTable));
}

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
        FLocks = std::make_unique<TLockRegistry>(FFile + QStringLiteral("-locks"));
        if (stamp() != BootStamp()) {
            // The registry first, then tempdb, as everywhere.
            TLockRegistry::TGuard guard(*FLocks);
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
                FLocks->Clear();
                FDb.ExecuteOnce(QStringLiteral("PRAGMA user_version = %1").arg(BootStamp()));
            });
        }
        // Private to this connection, in memory: the rows of the lock a statement names, and the
        // names the catalog lists.
        QString rows = FLockShape;
        rows.replace(QStringLiteral("main.") + SqliteQuoted(RowTable),
                     QStringLiteral("temp.") + SqliteQuoted(RowTable));
        FDb.Execute(rows);
        FDb.Execute(QStringLiteral("CREATE TEMP TABLE ") + SqliteQuoted(LockNames) +
                    QStringLiteral(" (name TEXT)"));
    } catch (const Exception& e) {
        const int code = sqlite3_errcode(FDb.Handle()) & 0xff;
        FDamaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
        FLocks.reset();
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
    // The registry first, then tempdb, as everywhere.
    TLockRegistry::TGuard guard(*FLocks);
    if (LiveLock(AStatement.TempTable.toUtf8()) >= 0) {
        RaiseTaken(AStatement.TempTable);
    }
    if (AStatement.TempTable.startsWith(LockPrefix, Qt::CaseInsensitive)) {
        FLocks->SetLocksInSchema();
    }
    // Creating is the test: it fails when the name is taken. Only then is it worth asking
    // whether the holder is still alive.
    try {
        FDb.ExecuteOnce(sql, AValues);
    } catch (const Exception&) {
        WriteTransaction([&] {
            Sweep(true);
            if (Exists(AStatement.TempTable)) {
                RaiseTaken(AStatement.TempTable);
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
        if (IsLockShape(AStatement)) {
            TLockRegistry::TGuard guard(*FLocks);
            CreateLock(AStatement.TempTable);
        } else {
            Create(AStatement, AValues);
        }
        return TExecResult();
    case skGlobalTempDrop:
        if (!DropLock(AStatement.TempTable)) {
            Drop(AStatement);
        }
        return TExecResult();
    default:
        break;
    }
    TExecResult result;
    if (RunOnLock(AStatement, AValues, result)) {
        return result;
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
    if (!FHeldLocks.isEmpty()) {
        try {
            TLockRegistry::TGuard guard(*FLocks);
            for (const QString& name : std::as_const(FHeldLocks)) {
                const int slot = FLocks->Find(name.toUtf8());
                if (slot >= 0 && FLocks->Owner(slot).Connection == FConnection) {
                    FLocks->Remove(slot);
                }
            }
        } catch (const Exception&) {
            // Left for the sweep: they go once this process has ended.
        }
        FHeldLocks.clear();
    }
    for (sqlite3_stmt* statement : {FClearRows, FInsertRow, FSelectRows}) {
        sqlite3_finalize(statement);
    }
    FClearRows = FInsertRow = FSelectRows = nullptr;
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
    FLocks.reset();
}

bool TGlobalTempTables::IsLockName(const QString& AName) {
    return AName.startsWith(LockPrefix, Qt::CaseInsensitive) && !AName.contains(QChar(0x02)) &&
           AName.toUtf8().size() <= TLockRegistry::NameBytes;
}

bool TGlobalTempTables::IsLockShape(const TRewrittenStatement& AStatement) const {
    const QString& name = AStatement.TempTable;
    if (!IsLockName(name)) {
        return false;
    }
    QString expected = FLockShape;
    expected.replace(RowTable, QuotedInside(name));
    return AStatement.Sql == expected;
}

int TGlobalTempTables::LiveLock(const QByteArray& AName) {
    const int slot = FLocks->Find(AName);
    if (slot < 0) {
        return -1;
    }
    const TLockRegistry::TOwner owner = FLocks->Owner(slot);
    if (owner.Connection == FConnection) {
        return slot;
    }
    static const quint64 host = HostStamp(Self().Host);
    const TProcessIdentity self = Self();
    TProcessIdentity process{owner.Host == host ? self.Host : QString(), self.BootId, owner.Pid,
                             owner.StartTime};
    if (OwnerAlive(process)) {
        return slot;
    }
    // Every lock of the dead process goes now, not one by one as each is asked for.
    for (const int other : FLocks->Used()) {
        const TLockRegistry::TOwner o = FLocks->Owner(other);
        if (o.Pid == owner.Pid && o.StartTime == owner.StartTime && o.Host == owner.Host) {
            FLocks->Remove(other);
        }
    }
    return -1;
}

int TGlobalTempTables::CreateLock(const QString& AName) {
    const QByteArray key = AName.toUtf8();
    if (LiveLock(key) >= 0) {
        RaiseTaken(AName);
    }
    // A table of that name made the long way counts as well.
    if (FLocks->LocksInSchema() && Exists(AName)) {
        WriteTransaction([&] { Sweep(true); });
        if (Exists(AName)) {
            RaiseTaken(AName);
        }
    }
    const TProcessIdentity self = Self();
    static const quint64 host = HostStamp(self.Host);
    const int slot =
        FLocks->Insert(key, TLockRegistry::TOwner{FConnection, self.Pid, self.StartTime, host});
    if (slot < 0) {
        throw EDatabaseError(QStringLiteral("Could not allocate space for object '%1' in "
                                            "database 'tempdb': the record locks are full.")
                                 .arg(AName),
                             1105);
    }
    FHeldLocks.append(AName);
    return slot;
}

bool TGlobalTempTables::DropLock(const QString& AName) {
    const QByteArray key = AName.toUtf8();
    TLockRegistry::TGuard guard(*FLocks);
    const int slot = LiveLock(key);
    if (slot < 0) {
        return false;
    }
    const QByteArray held = FLocks->Name(slot);
    FLocks->Remove(slot);
    for (qsizetype i = 0; i < FHeldLocks.size(); ++i) {
        if (FHeldLocks[i].toUtf8() == held) {
            FHeldLocks.removeAt(i);
            break;
        }
    }
    return true;
}

bool TGlobalTempTables::TakeLock(const QString& AName, const QList<TBoundValue>& AHolder) {
    if (!IsLockName(AName)) {
        return false;
    }
    const QByteArray row = HolderRow(AHolder);
    if (row.isEmpty()) {
        return false;
    }
    Open();
    TLockRegistry::TGuard guard(*FLocks);
    const int slot = CreateLock(AName);
    if (!FLocks->SetRows(slot, row)) {
        // The statements tell what is wrong with the row.
        FLocks->Remove(slot);
        FHeldLocks.removeLast();
        return false;
    }
    return true;
}

void TGlobalTempTables::ReleaseLock(const QString& AName) {
    Open();
    DropLock(AName);
}

// The ## tables a rewritten statement names ("##x" or main."##x"), outside its literals.
std::vector<TGlobalTempTables::TReference>
TGlobalTempTables::References(const QString& ASql) const {
    std::vector<TReference> found;
    const QChar* text = ASql.constData();
    const qsizetype n = ASql.size();
    const QString main = QStringLiteral("main.");
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\'') && c != QLatin1Char('"')) {
            continue;
        }
        qsizetype j = i + 1;
        QString name;
        for (; j < n; ++j) {
            if (text[j] == c) {
                if (j + 1 < n && text[j + 1] == c) {
                    name += c;
                    ++j;
                    continue;
                }
                break;
            }
            name += text[j];
        }
        if (c == QLatin1Char('"') && name.startsWith(QLatin1String("##")) && name != LockNames) {
            const bool qualified =
                i >= main.size() && QStringView(ASql).mid(i - main.size(), main.size()) == main;
            found.push_back(TReference{qualified ? i - main.size() : i, qMin(j + 1, n), name});
        }
        i = j;
    }
    return found;
}

bool TGlobalTempTables::RunOnLock(const TRewrittenStatement& AStatement,
                                  const QList<TBoundValue>& AValues, TExecResult& AResult) {
    const bool catalog = AStatement.Sql.contains(SqliteQuoted(LockNames));
    const std::vector<TReference> references = References(AStatement.Sql);
    QString lock;
    QByteArray rows;
    std::unique_ptr<TLockRegistry::TGuard> guard;
    for (const TReference& reference : references) {
        if (reference.Name.compare(lock, Qt::CaseInsensitive) == 0) {
            continue;
        }
        if (!guard) {
            guard = std::make_unique<TLockRegistry::TGuard>(*FLocks);
        }
        const int slot = LiveLock(reference.Name.toUtf8());
        if (slot < 0) {
            continue;
        }
        if (!lock.isEmpty()) {
            throw EDatabaseError(
                QStringLiteral("A statement on two record locks (%1, %2) is not supported by the "
                               "embedded server.")
                    .arg(lock, reference.Name));
        }
        lock = reference.Name;
        rows = FLocks->Rows(slot);
    }
    if (lock.isEmpty() && !catalog) {
        return false;
    }
    if (!guard) {
        guard = std::make_unique<TLockRegistry::TGuard>(*FLocks);
    }
    if (catalog) {
        // Tables of a dead owner leave the listing as well.
        if (Sweep(false)) {
            WriteTransaction([&] { Sweep(true); });
        }
        ListLocks();
    }
    QString sql = AStatement.Sql;
    if (!lock.isEmpty()) {
        for (auto r = references.rbegin(); r != references.rend(); ++r) {
            if (r->Name.compare(lock, Qt::CaseInsensitive) == 0) {
                const bool qualified = sql.at(r->Begin) == QLatin1Char('m');
                sql.replace(r->Begin, r->End - r->Begin,
                            (qualified ? QStringLiteral("temp.") : QString()) +
                                SqliteQuoted(RowTable));
            }
        }
        if (rows.isEmpty() && sql == FHolderInsert) {
            const QByteArray row = HolderRow(AValues);
            if (!row.isEmpty()) {
                FLocks->SetRows(FLocks->Find(lock.toUtf8()), row);
                AResult = TExecResult();
                AResult.RowsAffected = 1;
                return true;
            }
        }
        LoadRows(rows);
    }
    try {
        // The text no longer holds the lock's name, so it is kept like any other.
        AResult = lock.isEmpty() ? FDb.ExecuteOnce(sql, AValues) : FDb.Execute(sql, AValues);
        if (!lock.isEmpty() && AStatement.IsDml) {
            const int slot = FLocks->Find(lock.toUtf8());
            if (slot >= 0 && !FLocks->SetRows(slot, SavedRows())) {
                throw EDatabaseError(
                    QStringLiteral("Could not allocate space for object '%1' in database "
                                   "'tempdb': a record lock holds one row.")
                        .arg(lock),
                    1105);
            }
        }
    } catch (Exception& e) {
        if (!lock.isEmpty()) {
            e.SetMessage(QString(e.Message()).replace(RowTable, lock));
        }
        throw;
    }
    return true;
}

void TGlobalTempTables::ListLocks() {
    FDb.Execute(QStringLiteral("DELETE FROM temp.") + SqliteQuoted(LockNames));
    const QString insert = QStringLiteral("INSERT INTO temp.") + SqliteQuoted(LockNames) +
                           QStringLiteral(" VALUES (?1)");
    std::vector<QByteArray> names;
    for (const int slot : FLocks->Used()) {
        names.push_back(FLocks->Name(slot));
    }
    for (const QByteArray& name : names) {
        if (LiveLock(name) >= 0) {
            FDb.Execute(insert, {Text(QString::fromUtf8(name))});
        }
    }
}

sqlite3_stmt* TGlobalTempTables::Prepared(sqlite3_stmt*& AStatement, const char* ASql) {
    if (!AStatement && sqlite3_prepare_v3(FDb.Handle(), ASql, -1, SQLITE_PREPARE_PERSISTENT,
                                          &AStatement, nullptr) != SQLITE_OK) {
        throw EDatabaseError(QStringLiteral("Cannot read a record lock: %1")
                                 .arg(QString::fromUtf8(sqlite3_errmsg(FDb.Handle()))));
    }
    sqlite3_reset(AStatement);
    sqlite3_clear_bindings(AStatement);
    return AStatement;
}

// Rows as a count, then each value as its SQLite type and its bytes.
void TGlobalTempTables::LoadRows(const QByteArray& ARows) {
    sqlite3_stmt* clear = Prepared(FClearRows, "DELETE FROM temp.\"##LOCK-\x02rows\"");
    sqlite3_step(clear);
    sqlite3_reset(clear);
    if (ARows.isEmpty()) {
        return;
    }
    const char* p = ARows.constData();
    const char* end = p + ARows.size();
    const auto take = [&](void* ATarget, qsizetype ASize) {
        if (end - p < ASize) {
            throw EDatabaseError(QStringLiteral("A record lock's row is damaged."));
        }
        std::memcpy(ATarget, p, size_t(ASize));
        p += ASize;
    };
    quint16 count = 0;
    take(&count, sizeof count);
    for (quint16 row = 0; row < count; ++row) {
        sqlite3_stmt* insert = Prepared(
            FInsertRow, "INSERT INTO temp.\"##LOCK-\x02rows\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        for (int column = 1; column <= LockColumnCount; ++column) {
            quint8 type = 0;
            take(&type, 1);
            switch (type) {
            case SQLITE_INTEGER: {
                qint64 value = 0;
                take(&value, sizeof value);
                sqlite3_bind_int64(insert, column, value);
                break;
            }
            case SQLITE_FLOAT: {
                double value = 0;
                take(&value, sizeof value);
                sqlite3_bind_double(insert, column, value);
                break;
            }
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                quint16 size = 0;
                take(&size, sizeof size);
                if (end - p < size) {
                    throw EDatabaseError(QStringLiteral("A record lock's row is damaged."));
                }
                if (type == SQLITE_TEXT) {
                    sqlite3_bind_text(insert, column, p, size, SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_blob(insert, column, p, size, SQLITE_TRANSIENT);
                }
                p += size;
                break;
            }
            default:
                break; // NULL
            }
        }
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc != SQLITE_DONE) {
            throw EDatabaseError(QStringLiteral("Cannot read a record lock: %1")
                                     .arg(QString::fromUtf8(sqlite3_errmsg(FDb.Handle()))));
        }
    }
}

QByteArray TGlobalTempTables::SavedRows() {
    sqlite3_stmt* select = Prepared(FSelectRows, "SELECT * FROM temp.\"##LOCK-\x02rows\"");
    QByteArray rows(sizeof(quint16), '\0');
    quint16 count = 0;
    const auto put = [&](const void* AData, qsizetype ASize) {
        rows.append(static_cast<const char*>(AData), ASize);
    };
    while (sqlite3_step(select) == SQLITE_ROW) {
        ++count;
        for (int column = 0; column < LockColumnCount; ++column) {
            const quint8 type = quint8(sqlite3_column_type(select, column));
            put(&type, 1);
            switch (type) {
            case SQLITE_INTEGER: {
                const qint64 value = sqlite3_column_int64(select, column);
                put(&value, sizeof value);
                break;
            }
            case SQLITE_FLOAT: {
                const double value = sqlite3_column_double(select, column);
                put(&value, sizeof value);
                break;
            }
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                const void* data =
                    type == SQLITE_TEXT
                        ? static_cast<const void*>(sqlite3_column_text(select, column))
                        : sqlite3_column_blob(select, column);
                const int size = qMin(sqlite3_column_bytes(select, column), 0xffff);
                const quint16 length = quint16(size);
                put(&length, sizeof length);
                put(data, size);
                break;
            }
            default:
                break;
            }
        }
    }
    sqlite3_reset(select);
    std::memcpy(rows.data(), &count, sizeof count);
    return count == 0 ? QByteArray() : rows;
}

// The holder row of a lock just taken, serialised as SavedRows would after the insert; empty when
// a value is not one the insert would store unchanged (then the insert runs on the copy).
QByteArray TGlobalTempTables::HolderRow(const QList<TBoundValue>& AValues) const {
    static constexpr int widths[LockColumnCount - 1] = {30, 100, 22, 30, 30, 30};
    if (AValues.size() != LockColumnCount) {
        return QByteArray();
    }
    QByteArray row;
    const quint16 count = 1;
    row.append(reinterpret_cast<const char*>(&count), sizeof count);
    const auto text = [&](const QByteArray& AUtf8) {
        const quint8 type = SQLITE_TEXT;
        const quint16 size = quint16(AUtf8.size());
        row.append(char(type));
        row.append(reinterpret_cast<const char*>(&size), sizeof size);
        row.append(AUtf8);
    };
    for (int column = 0; column < LockColumnCount; ++column) {
        const QVariant& value = AValues[column].Value;
        if (value.isNull()) {
            row.append(char(SQLITE_NULL));
        } else if (column < LockColumnCount - 1 && value.metaType().id() == QMetaType::QString) {
            const QString s = value.toString();
            // Longer ones (or with characters beyond 16 bits) are left to the table's checks.
            if (s.size() > widths[column] || s.size() > 0xffff / 4) {
                return QByteArray();
            }
            for (const QChar c : s) {
                if (c.isSurrogate()) {
                    return QByteArray();
                }
            }
            text(s.toUtf8());
        } else if (column == LockColumnCount - 1 && value.metaType().id() == QMetaType::QDateTime) {
            text(TSqliteDatabase::DateTimeToText(value.toDateTime()).toUtf8());
        } else {
            return QByteArray();
        }
    }
    return row;
}
