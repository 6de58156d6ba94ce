#pragma once

#include "platform/data/Connection.h"
#include "platform/data/DataSet.h"
#include "platform/data/Params.h"
#include "platform/data/SqlParams.h"

#include <QHash>

// Threads: GUI thread only, like every component; nothing here takes a lock.

class TDataSource;

struct TMSDataSetOptions {
    bool TrimVarChar = false; // trailing blanks of variable-length text are dropped on reading
    bool QuoteNames = false;  // generated statements bracket their names (they always do)
    virtual ~TMSDataSetOptions() = default;
};

enum TRefreshOption : unsigned { roBeforeEdit = 1u << 0 };
using TRefreshOptions = unsigned;

// A dataset over a connection: its rows come from a statement or a procedure, read whole when
// it opens. Changes of its rows are written back to the table it reads (UpdatingTable) by key:
// the UniqueKey column when there is one, else the table's primary key; the statements are
// generated with bracketed names and bound values.
class TCustomMSDataSet : public TDataSet {
public:
    explicit TCustomMSDataSet(TComponent* AOwner = nullptr);
    ~TCustomMSDataSet() override;

    TMSConnection* Connection() const { return FConnection; }
    void SetConnection(TMSConnection* AConnection);

    const QString& SQL() const { return FSQL; }
    virtual void SetSQL(const QString& AText);
    void SetSQL(const QStringList& ALines);

    TParams& Params() { return FParams; }
    TParam& ParamByName(const QString& AName) { return FParams.ParamByName(AName); }
    TParam* FindParam(const QString& AName) { return FParams.FindParam(AName); }

    // The master whose current row gives same-named parameters their values at open.
    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* ADataSource);

    TMSDataSetOptions& Options() { return *FOptions; }
    TRefreshOptions RefreshOptions() const { return FRefreshOptions; }
    void SetRefreshOptions(TRefreshOptions AValue) { FRefreshOptions = AValue; }

    // The table that edits, inserts and deletes write to: as set, else the first table the
    // statement reads from.
    QString UpdatingTable() const;
    void SetUpdatingTable(const QString& AValue);
    // The updating table's own name, without database, owner or brackets.
    const QString& UpdatingTableName() const { return FUpdatingTableName; }
    // Key columns (";"-separated) that identify a row when the rows have no UniqueKey.
    const QString& KeyFields() const { return FKeyFields; }
    void SetKeyFields(const QString& AValue);

    // Runs the statement without opening; RowsAffected tells how many rows it changed.
    void ExecSQL();
    qint64 RowsAffected() const { return FRowsAffected; }

    // With ARowsPerRequest above 1, posted inserts are held and sent that many to one INSERT
    // (over a network a request costs a round trip); any other change, and SendHeldInserts,
    // sends the held ones first, so the server sees every change in the order it was posted.
    // An error of a held row comes with the request that sends it. Closing drops what is still
    // held: a caller that ends a batch by an error rolls its transaction back. 0 or 1 sends
    // each insert at its post, as before.
    void SetInsertsPerRequest(int ARowsPerRequest);
    void SendHeldInserts();

protected:
    void SetOptionsObject(std::unique_ptr<TMSDataSetOptions> AOptions);

    void InternalOpen() override;
    void InternalClose() override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalDelete() override;

    // Runs the statement with the current parameter values.
    virtual TExecResult RunStatement();
    // The connection, connected; raises when there is none.
    TMSConnection& CheckConnection();
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    friend class TMSConnection;
    void ApplyMasterParams();
    struct TUpdateColumns;
    // The table, its columns among the fields and the key, worked out at the first change
    // after opening; without ARequireKey a missing key gives an empty key instead of an error.
    const TUpdateColumns& UpdateColumns(bool ARequireKey = true);
    QString FindKeyColumnsFor(const QString& ATable);
    // The statement of a kind ('I'nsert, 'U'pdate, 'S'elect before edit, 'D'elete) for the
    // writable columns marked '1' in AShape after the kind; made once per open for each shape.
    const QString& UpdateStatement(const QByteArray& AShape);
    void ForgetUpdateStatements();
    // One INSERT of ARows rows of AShape.
    QString InsertRowsStatement(const QByteArray& AShape, int ARows);

    TMSConnection* FConnection = nullptr;
    QString FSQL;
    TParsedSql FParsedSQL;
    QString FSqlTable; // the first table FSQL reads
    TParams FParams;
    TDataSource* FDataSource = nullptr;
    std::unique_ptr<TMSDataSetOptions> FOptions;
    TRefreshOptions FRefreshOptions = 0;
    QString FUpdatingTable;
    QString FUpdatingTableName;
    QString FKeyFields;
    std::unique_ptr<TUpdateColumns> FUpdateColumns;
    QHash<QByteArray, QString> FUpdateStatements;
    qint64 FRowsAffected = -1;
    int FInsertsPerRequest = 0;
    QByteArray FHeldShape;
    QList<TBoundValue> FHeldValues;
    int FHeldRows = 0;
    QString FFullInsert; // the statement of a full request of FHeldShape
};

class TMSQuery : public TCustomMSDataSet {
public:
    using TCustomMSDataSet::TCustomMSDataSet;
};

// Calls a stored procedure. Its text is the call escape
// "{:RETURN_VALUE = CALL name (:A, :B)}" or just a name; parameters keep their values between
// calls, so an in/out parameter the caller does not set sends what the last call returned.
class TMSStoredProc : public TCustomMSDataSet {
public:
    using TCustomMSDataSet::TCustomMSDataSet;

    const QString& StoredProcName() const { return FStoredProcName; }
    void SetStoredProcName(const QString& AName);
    void SetSQL(const QString& AText) override;

    void ExecProc();

protected:
    TExecResult RunStatement() override;

private:
    QString FStoredProcName;
};
