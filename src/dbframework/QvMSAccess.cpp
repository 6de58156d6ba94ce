#include "dbframework/QvMSAccess.h"

#include "dbframework/QvSQLDatabase.h"
#include "platform/data/DbDriver.h"
#include "platform/runtime/OsInfo.h"
#include "platform/runtime/Text.h"

#include <QFileInfo>

#include <limits>
#include <memory>

EQvDBLockError::EQvDBLockError(const QString& AMessage, const QString& ADatabaseName,
                               const QString& ATableName, const QString& AUniqueKey,
                               const QString& AComputerName, const QString& AUserName,
                               const QString& AProgramName, const QDateTime& ATimeLocked)
    : EDatabaseError(AMessage), DatabaseName(ADatabaseName), TableName(ATableName),
      UniqueKey(AUniqueKey), ComputerName(AComputerName), UserName(AUserName),
      ProgramName(AProgramName), TimeLocked(ATimeLocked) {}

namespace {
QString Doubled(QString AText) {
    return AText.replace(QLatin1Char(']'), QLatin1String("]]"));
}

// Who this process is does not change while it runs; the user's name costs a look-up in the
// account database and the computer's a system call, so they are asked once, not for every locked
// row.
const QString& ThisUserName() {
    static const QString name = CurrentUserName().left(30);
    return name;
}
const QString& ThisComputerName() {
    static const QString name = ComputerName().left(30);
    return name;
}
const QString& ThisProgramName() {
    static const QString name = QFileInfo(ProgramFilePath()).fileName().left(30);
    return name;
}

// The local time a lock is taken. Asking for the local time reads the time zone file's status
// each time; the zone's offset from UTC changes on whole minutes only, so it is asked once a
// minute.
QDateTime LockTime() {
    static thread_local qint64 minute = std::numeric_limits<qint64>::min();
    static thread_local int offset = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now / 60000 != minute) {
        minute = now / 60000;
        offset = QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(now, Qt::OffsetFromUTC, offset);
}
} // namespace

namespace {
constexpr qint32 LockTableExists = 2714; // "There is already an object named ..."
} // namespace

namespace {
QString LockName(const QString& ADatabase, const QString& ATable, const QString& AKey) {
    return QStringLiteral("##LOCK-") + ADatabase + QLatin1Char('.') + ATable + QLatin1Char('.') +
           AKey;
}
} // namespace

QString TRecordLocker::LockTableName(const QString& ADatabase, const QString& ATable,
                                     const QString& AKey) {
    return QStringLiteral("[tempdb].[dbo].[") + Doubled(LockName(ADatabase, ATable, AKey)) +
           QLatin1Char(']');
}

void TRecordLocker::LockRecord() {
    if (!RecordLocksMake) {
        return;
    }
    TMSConnection* connection = FDataSet.Connection();
    TField* key = FDataSet.FindField(QStringLiteral("UniqueKey"));
    if (!connection || !key) {
        FHeld.clear();
        return;
    }
    const QString database = connection->Database();
    // The plain name, so that every program names the same row's lock alike however its
    // statement spells the table.
    const QString& table = FDataSet.UpdatingTableName();
    const QString keyText = key->AsString();
    FHeld = LockTableName(database, table, keyText);
    // The holder's facts are bound, not written into the text: a name with a quote stays data,
    // and the time reaches the server as a time, not as desktop-formatted text.
    const QList<TBoundValue> holder = {
        {ftString, 30, database.left(30)}, {ftString, 100, table.left(100)},
        {ftString, 22, keyText.left(22)},  {ftString, 30, ThisComputerName()},
        {ftString, 30, ThisUserName()},    {ftString, 30, ThisProgramName()},
        {ftDateTime, 0, LockTime()}};
    const QString name = LockName(database, table, keyText);
    try {
        if (connection->Driver().TakeRecordLock(name, holder)) {
            FHeldByServer = name;
            return;
        }
        connection->ExecSQL(QStringLiteral("CREATE TABLE ") + FHeld + QStringLiteral("(") +
                            QStringLiteral("  DatabaseName VARCHAR(%1),").arg(30) +
                            QStringLiteral("  TableName    VARCHAR(%1),").arg(100) +
                            QStringLiteral("  UniqueKey    VARCHAR(%1),").arg(22) +
                            QStringLiteral("  ComputerName VARCHAR(%1),").arg(30) +
                            QStringLiteral("  UserName     VARCHAR(%1),").arg(30) +
                            QStringLiteral("  ProgramName  VARCHAR(%1),").arg(30) +
                            QStringLiteral("  TimeLocked   DateTime") + QStringLiteral(")"));
    } catch (const Exception& e) {
        // SQL Server's 2714 (the table exists) is the one answer that means the row is taken.
        // Any other failure (a full disk, a lost connection, a name too long) is reported as
        // what it is, not as someone else's lock.
        const auto* failure = dynamic_cast<const EDatabaseError*>(&e);
        if (!failure || failure->NativeError() != LockTableExists) {
            FHeld.clear();
            throw;
        }
        EQvDBLockError error = BuildLockError();
        FHeld.clear();
        throw error;
    }
    try {
        QVariantList values;
        for (const TBoundValue& value : holder) {
            values.append(value.Value);
        }
        connection->ExecSQL(
            QStringLiteral("INSERT INTO ") + FHeld +
                QStringLiteral("  (DatabaseName, TableName, UniqueKey, ComputerName, ") +
                QStringLiteral("UserName, ProgramName, TimeLocked) ") + QStringLiteral("VALUES ") +
                QStringLiteral("  (:DatabaseName, :TableName, :UniqueKey, "
                               ":ComputerName, :UserName, :ProgramName, :TimeLocked)"),
            values);
    } catch (...) {
        UnlockRecord();
        throw;
    }
}

void TRecordLocker::UnlockRecord() {
    TMSConnection* connection = FDataSet.Connection();
    if (!RecordLocksMake || !connection || FHeld.isEmpty()) {
        return;
    }
    const QString held = FHeld;
    const QString heldByServer = FHeldByServer;
    FHeld.clear();
    FHeldByServer.clear();
    try {
        if (!heldByServer.isEmpty()) {
            connection->Driver().ReleaseRecordLock(heldByServer);
        } else {
            connection->ExecSQL(QStringLiteral("DROP TABLE ") + held);
        }
    } catch (const Exception&) {
        // The server drops the table with the connection at the latest.
    }
}

EQvDBLockError TRecordLocker::BuildLockError() const {
    EQvDBLockError error(QStringLiteral("The requested lock could not be granted."), QString(),
                         QString(), QString(), QString(), QString(), QString(), QDateTime());
    TMSConnection* connection = FDataSet.Connection();
    if (!connection) {
        return error;
    }
    try {
        const std::unique_ptr<TCustomMSDataSet> holder = connection->CreateDataSet();
        holder->SetSQL(QStringLiteral("SELECT * FROM ") + FHeld);
        holder->Open();
        if (!holder->IsEmpty()) {
            error.DatabaseName = holder->FieldByName(QStringLiteral("DatabaseName"))->AsString();
            error.TableName = holder->FieldByName(QStringLiteral("TableName"))->AsString();
            error.UniqueKey = holder->FieldByName(QStringLiteral("UniqueKey"))->AsString();
            error.ComputerName = holder->FieldByName(QStringLiteral("ComputerName"))->AsString();
            error.UserName = holder->FieldByName(QStringLiteral("UserName"))->AsString();
            error.ProgramName = holder->FieldByName(QStringLiteral("ProgramName"))->AsString();
            error.TimeLocked = holder->FieldByName(QStringLiteral("TimeLocked"))->AsDateTime();
            const QString crlf = QStringLiteral("\r\n");
            error.SetMessage(error.Message() + crlf + crlf +
                             QStringLiteral("The record is already being edited.") + crlf +
                             QStringLiteral("     User Name: ") + error.UserName + crlf +
                             QStringLiteral("     Computer Name: ") + error.ComputerName + crlf +
                             QStringLiteral("     Program Name: ") + error.ProgramName + crlf +
                             QStringLiteral("     Time Locked: ") +
                             DateTimeToStr(error.TimeLocked) + crlf +
                             QStringLiteral("     Table Name: ") + error.TableName);
        }
    } catch (const Exception&) {
        // The holder may have let go in between, or the server is gone: keep what we have.
    }
    return error;
}

template <class TBase>
TQvSQLDatabase* TQvLockingDataSet<TBase>::QvDatabase() const {
    TMSConnection* connection = TBase::Connection();
    if (!connection) {
        return nullptr;
    }
    auto* database = dynamic_cast<TQvSQLDatabase*>(connection);
    if (!database) {
        throw Exception(QStringLiteral("Invalid class typecast"));
    }
    return database;
}

template class TQvLockingDataSet<TMSQuery>;
template class TQvLockingDataSet<TMSStoredProc>;

void TQvMSQuery::Loaded() {
    TQvCustomMSQuery::Loaded();
    if (IsDesigning()) {
        return;
    }
    if (!IndexDefs.isEmpty() || !AutoLoadIndexDefs || !IndexName.isEmpty() ||
        !TableName.isEmpty()) {
        throw Exception(
            QStringLiteral("TQvMSQuery '%1' must be converted to TQvMSSearchQuery").arg(Name()));
    }
}

namespace {
template <class TText>
TQvMSQuery* MakeQueryWith(TComponent* AOwner, const char* AName, TMSConnection* AConnection,
                          const TText& ASql) {
    auto* query = MakeComponent<TQvMSQuery>(AOwner, AName);
    query->SetConnection(AConnection);
    query->SetSQL(ASql);
    return query;
}
} // namespace

TQvMSQuery* MakeQuery(TComponent* AOwner, const char* AName, TMSConnection* AConnection,
                      const QString& ASql) {
    return MakeQueryWith(AOwner, AName, AConnection, ASql);
}

TQvMSQuery* MakeQuery(TComponent* AOwner, const char* AName, TMSConnection* AConnection,
                      const QStringList& ASql) {
    return MakeQueryWith(AOwner, AName, AConnection, ASql);
}
