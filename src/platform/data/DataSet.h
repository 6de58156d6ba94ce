#pragma once

#include "platform/data/Fields.h"
#include "platform/data/RowList.h"
#include "platform/runtime/Component.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Threads: GUI thread only, like every component; nothing here takes a lock.

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };

enum TLocateOption : unsigned { loCaseInsensitive = 1u << 0, loPartialKey = 1u << 1 };
using TLocateOptions = unsigned;

class TDataSet;

// Observes a dataset: grids and data sources hear about every change, unless the dataset's
// controls are disabled; then they hear once, when they are enabled again, that everything may
// have changed.
class TDataLink {
public:
    virtual ~TDataLink();
    TDataSet* DataSet() const { return FDataSet; }

protected:
    friend class TDataSet;
    virtual void ActiveChanged() {}                          // opened or closed
    virtual void DataSetChanged() {}                         // rows added, removed or replaced
    virtual void RecordChanged(int ARow) {}                  // one row's values changed
    virtual void RowInserted(int ARow) { DataSetChanged(); } // a row now stands at ARow
    virtual void RowDeleted(int ARow) { DataSetChanged(); }  // the row at ARow is gone
    virtual void DataSetScrolled() {}                        // the current row moved
    virtual void EditingChanged() {}                         // entered or left edit or insert state

private:
    TDataSet* FDataSet = nullptr;
};

// Rows held in memory with a cursor, fields by name, edit and insert with post and cancel, and
// the events of a desktop dataset. Subclasses supply the rows (InternalOpen) and extend the
// edit, post, cancel, delete and close steps around the base step: each step runs while the
// dataset is still in the state of the change, and the state moves on only after it succeeds.
// A subclass that overrides InternalClose calls Close() in its own destructor.
//
// Every step stays cheap however many rows there are: inserting or deleting anywhere, moving
// to a row by number and finding a row's number take O(log n), and Locate and lookup fields
// find rows through an index on the key fields, made at the first search and kept up to date
// as rows are inserted, changed and deleted.
class TDataSet : public TComponent {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet* ADataSet)>;

    explicit TDataSet(TComponent* AOwner = nullptr);
    ~TDataSet() override;

    // Opening and closing.
    void Open();
    void Close();
    bool Active() const { return FState != dsInactive; }
    void SetActive(bool AValue);
    TDataSetState State() const { return FState; }

    // Navigation.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int ADistance);
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const;
    int RecordCount() const { return FRows.Size(); }
    int RecNo() const; // 1-based; 0 without a current row
    void SetRecNo(int AValue);
    // Moves to the first row whose key fields equal the values (one value, or a list with one
    // value per field); numbers compare by value, text as the options say.
    bool Locate(const QString& AKeyFields, const QVariant& AKeyValues, TLocateOptions AOptions);

    // While controls are disabled (calls nest), grids and other links hear nothing of the
    // changes; enabling them again has them read the dataset anew, once. Events still fire.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

    // Changing rows.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool CanModify() const;

    // Fields. Persistent fields are defined before opening; without them the dataset makes a
    // field for each column it reads, and drops them again when it closes.
    int FieldCount() const { return int(FFields.size()); }
    TField* Fields(int AIndex) const { return FFields[size_t(AIndex)].get(); }
    TField* FindField(const QString& AName) const;
    TField* FieldByName(const QString& AName) const;
    QStringList FieldNames() const;
    TField* AddField(const QString& AName, TFieldType ADataType, int ASize = 0);
    TField* AddCalcField(const QString& AName, TFieldType ADataType, int ASize = 0);
    TField* AddLookupField(const QString& AName, TFieldType ADataType, int ASize,
                           const QString& AKeyFields, TDataSet* ALookupDataSet,
                           const QString& ALookupKeyFields, const QString& ALookupResultField);
    bool DefaultFields() const { return FDefaultFields; }

    // The value of a field in any row, for grids; calculated and lookup values included.
    QVariant FieldValueAt(int ARow, const TField* AField);

    // Events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, AfterScroll, OnCalcFields,
        BeforePost, AfterPost, AfterCancel, AfterDelete, OnNewRecord;

    void AddDataLink(TDataLink* ALink);
    void RemoveDataLink(TDataLink* ALink);

    // Errors of this dataset name it: "qryX: Field 'Y' not found".
    [[noreturn]] void DatabaseError(const QString& AMessage) const;

protected:
    struct TRecord {
        QList<QVariant> Data;
        QList<QVariant> Calc;
        bool CalcValid = false;
    };

    // Reads the rows: calls DefineColumn for each column (in order) and then AddRow for each
    // row. Called by Open while the state is still inactive.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() {}
    // The current row is copied into the edit buffer already; subclasses may re-read it.
    virtual void InternalEdit() {}
    // Writes the edit buffer; Inserting tells an insert from an edit. Raising keeps the row
    // in its state, unwritten.
    virtual void InternalPost() {}
    virtual void InternalCancel() {}
    virtual void InternalDelete() {}
    virtual void InternalInsert() {}

    // For InternalOpen.
    void DefineColumn(const TColumnInfo& AColumn, bool ATrimTrailingBlanks = false);
    void AddRow(const QList<QVariant>& AColumnValues);

    // The record being changed (edit or insert state), and the record under the cursor.
    TRecord& EditBuffer() { return FEditBuffer; }
    const TRecord* CurrentRecord() const;
    TRecord* CurrentRecord();
    // The current row's stored value of a data field, whatever an edit has changed since.
    QVariant CurrentRowValue(const TField* AField) const;
    // The stored value of a data field in any row, whatever an edit has changed since.
    QVariant StoredValueAt(int ARow, const TField* AField) const;
    // Replaces stored values of the current row (after re-reading it), edit buffer included.
    void ReplaceCurrentValues(const QList<QPair<const TField*, QVariant>>& AValues);
    // Whether a field's value was set during the current edit or insert.
    bool FieldModified(const TField* AField) const;
    // Drops all rows (the dataset stays open).
    void ClearRows();

    void NotifyDataSetChanged();
    void NotifyRecordChanged(int ARow);

private:
    friend class TField;
    class TKeyIndex;
    using TRows = TRowList<TRecord>;
    using TRowNode = TRows::TNode;

    void CheckActive() const;
    void CheckBrowseMode();
    void CheckCanModify() const;
    void SetState(TDataSetState AState);
    void DoAfterScroll();
    void DoInsert(bool AAppend);
    // Links hear of a change now, or, while controls are disabled, once they are enabled.
    bool LinksDeferred(bool AActiveChanged = false);
    void NotifyRowInserted(int ARow);
    void NotifyRowDeleted(int ARow);
    // The cursor: a row's node and its number, the number worked out when first needed.
    void SetCursor(int ARow);
    void SetCursor(int ARow, TRowNode* ANode);
    void SetCursorNode(TRowNode* ANode);
    int CurrentRow() const;
    void NotifyCurrentRecordChanged();
    TRowNode* NodeAt(int ARow) const;
    void ForgetRowAccess() const;
    TField* NewField(const QString& AName, TFieldType ADataType, int ASize, TFieldKind AKind,
                     bool APersistent);
    void RebuildSlots();

    // Used by TField.
    TRecord* ActiveRecord();
    QVariant GetFieldValue(const TField* AField);
    void SetFieldValue(TField* AField, const QVariant& AValue);
    void CalculateFields(TRecord& ARecord);
    QVariant RecordValue(TRecord& ARecord, const TField* AField);
    QVariant LookupValue(const TField* AField, const TRecord& ARecord);

    // Searching by key fields: through an index when every key field is a data field and the
    // whole value is asked for, else row by row.
    TRowNode* FindRow(const std::vector<const TField*>& AFields, const QVariantList& AValues,
                      TLocateOptions AOptions);
    TKeyIndex& KeyIndex(const std::vector<const TField*>& AFields, bool ACaseInsensitive);
    void IndexInserted(TRowNode* ANode);
    void IndexErasing(TRowNode* ANode);
    // Before ANode's stored values become ANewValues.
    void IndexChanging(TRowNode* ANode, const TRecord& ANewValues);
    void DropIndexes();

    std::vector<std::unique_ptr<TField>> FFields;
    QHash<QString, TField*> FFieldsByName; // as spelt
    TRows FRows;
    TRowNode* FCurrentNode = nullptr;
    mutable TRowNode* FAccessNode = nullptr; // the row read last by number
    mutable int FAccessRow = -1;
    std::vector<std::unique_ptr<TKeyIndex>> FKeyIndexes;
    TRecord FEditBuffer;
    std::vector<bool> FModified;
    static constexpr int UnknownRow = -2;
    mutable int FCurrent = -1; // index of the current row, -1 without one, or UnknownRow
    int FInsertAt = -1;        // where an inserted row goes when posted
    TRecord* FCalcTarget = nullptr;
    TDataSetState FState = dsInactive;
    bool FEof = true;
    bool FBof = true;
    bool FReadOnly = false;
    bool FDefaultFields = false;
    std::vector<int> FColumnToField; // while opening: column -> data slot, -1 when unused
    std::vector<bool> FTrimColumn;
    std::vector<const TField*> FFieldOfSlot; // while opening: the data field of each slot
    int FCalcCount = 0;                      // while opening: calculated fields
    std::vector<TDataLink*> FDataLinks;
    int FDisableCount = 0;
    bool FPendingActive = false; // opened or closed while controls were disabled
    bool FPendingChange = false; // anything else changed while controls were disabled

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;
};

// Names a dataset in messages: "qryX" or its class when it has no name.
QString DataSetDisplayName(const TDataSet* ADataSet);

// Bulk work on a dataset a grid shows: the dataset's controls are disabled for the guard's
// lifetime, so the grid reads the dataset anew once at the end instead of following every row.
class TControlsDisabled {
public:
    explicit TControlsDisabled(TDataSet* ADataSet) : FDataSet(ADataSet) {
        FDataSet->DisableControls();
    }
    ~TControlsDisabled() { FDataSet->EnableControls(); }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    TDataSet* FDataSet;
};
