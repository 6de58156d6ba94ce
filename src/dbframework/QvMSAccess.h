#pragma once

#include "platform/data/MSDataSet.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>
#include <QStringList>

// Threads: GUI thread only, like every component; nothing here takes a lock.

class TQvSQLDatabase;

// A record lock was refused: another connection holds the row. The properties name the holder.
class EQvDBLockError : public EDatabaseError {
public:
    EQvDBLockError(const QString& AMessage, const QString& ADatabaseName, const QString& ATableName,
                   const QString& AUniqueKey, const QString& AComputerName,
                   const QString& AUserName, const QString& AProgramName,
                   const QDateTime& ATimeLocked);

    QString DatabaseName, TableName, UniqueKey, ComputerName, UserName, ProgramName;
    QDateTime TimeLocked;
};

struct TQvMSDataSetOptions : TMSDataSetOptions {
    TQvMSDataSetOptions() {
        TrimVarChar = true;
        QuoteNames = true;
    }
};

// Pessimistic record locks shared by every program of the agency: while a row is edited, a
// global temporary table named after the database, the table and the row's UniqueKey exists
// on the server. Creating it is the atomic step that takes the lock; the server drops it when
// the holder's connection ends, so a crashed program leaves no lock behind. A server that keeps
// such locks itself (the embedded one) is asked for the same lock without the statements.
class TRecordLocker {
public:
    explicit TRecordLocker(TCustomMSDataSet& ADataSet) : FDataSet(ADataSet) {}

    bool RecordLocksMake = true;

    // "[tempdb].[dbo].[##LOCK-<database>.<table>.<key>]" with "]" doubled in each part.
    static QString LockTableName(const QString& ADatabase, const QString& ATable,
                                 const QString& AKey);

    void LockRecord();
    void UnlockRecord();
    EQvDBLockError BuildLockError() const;
    const QString& HeldLock() const { return FHeld; }

private:
    TCustomMSDataSet& FDataSet;
    QString FHeld;
    QString FHeldByServer; // the name, when the server took the lock without statements
};

// The locking steps around a dataset's own edit, post, cancel, delete and close steps, for
// queries and stored procedures alike.
template <class TBase>
class TQvLockingDataSet : public TBase {
public:
    explicit TQvLockingDataSet(TComponent* AOwner = nullptr) : TBase(AOwner), FLocker(*this) {
        TBase::SetOptionsObject(std::make_unique<TQvMSDataSetOptions>());
        TBase::SetRefreshOptions(roBeforeEdit);
    }
    ~TQvLockingDataSet() override {
        TBase::BeginDestruction();
        TBase::Close();
    }

    bool RecordLocksMake() const { return FLocker.RecordLocksMake; }
    virtual void SetRecordLocksMake(bool AValue) { FLocker.RecordLocksMake = AValue; }
    bool RecordLocksCheck() const { return RecordLocksMake(); }
    void SetRecordLocksCheck(bool AValue) { SetRecordLocksMake(AValue); }

    QString QvVersion() const { return QStringLiteral("2.1"); }

    // Whether the current row is taken, by this dataset or anyone else; leaves no lock behind.
    bool IsLocked() {
        if (!FLocker.RecordLocksMake || !TBase::Active() || TBase::IsEmpty()) {
            return false;
        }
        if (TBase::State() == dsEdit || TBase::State() == dsInsert) {
            return true;
        }
        bool locked = false;
        try {
            TBase::Edit();
        } catch (const Exception&) {
            locked = true;
        }
        if (TBase::State() == dsEdit) {
            TBase::Cancel();
        }
        return locked;
    }

    // The connection as the framework's database component; raises when it is another kind.
    TQvSQLDatabase* QvDatabase() const;

    const TRecordLocker& Locker() const { return FLocker; }

protected:
    void InternalEdit() override {
        FLocker.LockRecord();
        try {
            TBase::InternalEdit();
        } catch (...) {
            FLocker.UnlockRecord();
            throw;
        }
    }
    void InternalPost() override {
        TBase::InternalPost();
        if (TBase::State() == dsEdit) {
            FLocker.UnlockRecord();
        }
    }
    void InternalCancel() override {
        TBase::InternalCancel();
        if (TBase::State() == dsEdit) {
            FLocker.UnlockRecord();
        }
    }
    void InternalDelete() override {
        FLocker.LockRecord();
        try {
            TBase::InternalDelete();
        } catch (...) {
            FLocker.UnlockRecord();
            throw;
        }
        FLocker.UnlockRecord();
    }
    void InternalClose() override {
        TBase::InternalClose();
        FLocker.UnlockRecord();
    }

private:
    TRecordLocker FLocker;
};

class TQvCustomMSQuery : public TQvLockingDataSet<TMSQuery> {
public:
    using TQvLockingDataSet<TMSQuery>::TQvLockingDataSet;
};

// Adds the properties that older stored descriptions carry; a query that still uses them must
// be converted to the search query.
class TQvMSQuery : public TQvCustomMSQuery {
public:
    using TQvCustomMSQuery::TQvCustomMSQuery;

    QString IndexName;
    QStringList IndexDefs;
    QString TableName;
    bool AutoLoadIndexDefs = true;

protected:
    void Loaded() override;
};

// A query owned by AOwner, named AName, on AConnection with the statement ASql.
TQvMSQuery* MakeQuery(TComponent* AOwner, const char* AName, TMSConnection* AConnection,
                      const QString& ASql);
TQvMSQuery* MakeQuery(TComponent* AOwner, const char* AName, TMSConnection* AConnection,
                      const QStringList& ASql);

class TQvMSStoredProc : public TQvLockingDataSet<TMSStoredProc> {
public:
    using TQvLockingDataSet<TMSStoredProc>::TQvLockingDataSet;
};
