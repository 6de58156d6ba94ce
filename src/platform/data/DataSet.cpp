/*
 * Holds a dataset in memory: rows sit in an order tree (TRows), a cursor points at one row node,
 * and fields are of data, calculated or lookup kind, with an edit buffer for the row being
 * changed. Open clears the column map, calls InternalOpen and clears the map again, so
 * DefineColumn and AddRow do their work during that call, mapping columns to data slots and
 * appending rows. Changes go through Edit or Insert, then SetFieldValue into FEditBuffer, then
 * Post, which writes the buffer into the tree. Every change keeps the key indexes (TKeyIndex),
 * built on first search, in step through IndexInserted, IndexChanging and IndexErasing. Data links
 * hear of each change unless DisableControls defers them; EnableControls then sends one catch-up
 * notification.
 */
#include "platform/data/DataSet.h"

#include "platform/runtime/Exception.h"

#include <algorithm>
#include <set>
#include <unordered_map>

// The dataset's destructor clears FDataSet on each link first, so a link that outlives its dataset
// skips this call.
TDataLink::~TDataLink() {
    if (FDataSet) {
        FDataSet->RemoveDataLink(this);
    }
}

QString DataSetDisplayName(const TDataSet* ADataSet) {
    return ADataSet->Name().isEmpty() ? QStringLiteral("DataSet") : ADataSet->Name();
}

namespace {

// Lookup keys compare as text, numbers by their integral value, so an INT key finds a
// BIGINT one.
QString KeyText(const QVariant& AValue) {
    // A null gets its own one-character marker, so it never compares equal to the text of a number
    // or bool.
    if (AValue.isNull()) {
        return QStringLiteral("\x01");
    }
    switch (AValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Every integer type becomes its decimal text: int 5 and qlonglong 5 both give "5".
        return QString::number(AValue.toLongLong());
    case QMetaType::Double: {
        const double d = AValue.toDouble();
        // A double with an integral value gives the integer text, so 5.0 matches integer 5, while
        // 5.5 gives "5.5".
        return d == double(qlonglong(d)) ? QString::number(qlonglong(d)) : QString::number(d);
    }
    case QMetaType::Bool:
        return AValue.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return AValue.toString();
    }
}

// Appends text folded as QString::compare without letter case folds it, one character at a
// time.
void AppendFolded(QString& AKey, const QString& AText) {
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        // ASCII is folded by hand (A-Z to a-z) as the common case; other characters fold through
        // QChar.
        if (c.unicode() < 128) {
            AKey += c.unicode() >= 'A' && c.unicode() <= 'Z' ? QChar(c.unicode() + 32) : c;
        } else if (c.isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::toCaseFolded(QChar::surrogateToUcs4(c, AText[i + 1]));
            AKey += QChar(QChar::highSurrogate(code));
            AKey += QChar(QChar::lowSurrogate(code));
            ++i;
        } else {
            AKey += c.toCaseFolded();
        }
    }
}

// The text a field's value is indexed under: text as it is (or folded), anything else as
// KeyText gives it. Null stands apart from every value.
QString IndexText(const QVariant& AValue, const TField* AField, bool ACaseInsensitive) {
    if (AValue.isNull()) {
        return QStringLiteral("\x01");
    }
    // Text fields index their text itself; other types go through KeyText, so 5 and 5.0 share a
    // key.
    const QString text = AField->DataType() == ftString ? AValue.toString() : KeyText(AValue);
    QString key;
    key.reserve(text.size() + 1);
    // Every non-null key starts with a marker unlike the null one, so no text value can produce
    // the null key.
    key += QLatin1Char('\x02');
    if (ACaseInsensitive && AField->DataType() == ftString) {
        AppendFolded(key, text);
    } else {
        key += text;
    }
    return key;
}

} // namespace

// The rows of each key, for one list of key fields and one way of comparing text. A key's
// rows are kept in row order, so its first row is the one a search finds.
class TDataSet::TKeyIndex {
public:
    TKeyIndex(std::vector<const TField*> AFields, bool ACaseInsensitive)
        : Fields(std::move(AFields)), CaseInsensitive(ACaseInsensitive) {}

    const std::vector<const TField*> Fields;
    const bool CaseInsensitive;

    // Reads each key field's stored data slot of a row; calculated and lookup fields have no slot
    // and are never indexed.
    QString KeyOf(const TRecord& ARecord) const {
        return MakeKey(
            [&](size_t AField) { return ARecord.Data.value(Fields[AField]->FDataIndex); });
    }
    // The key of values searched for, one for each key field.
    QString KeyOf(const QVariantList& AValues) const {
        // A missing value reads as null through QList::value.
        return MakeKey([&](size_t AField) { return AValues.value(qsizetype(AField)); });
    }

    void Add(TRowNode* ANode, const QString& AKey) {
        // operator[] makes an empty entry for a key not seen before.
        TEntry& entry = FMap[AKey];
        // A key with one row holds a bare pointer, so unique keys need no set.
        if (!entry.Single && !entry.Many) {
            entry.Single = ANode;
            return;
        }
        if (!entry.Many) {
            // The second row of a key moves both rows into a set ordered by their position in the
            // list.
            entry.Many = std::make_unique<std::set<TRowNode*, TByPosition>>();
            entry.Many->insert(entry.Single);
            entry.Single = nullptr;
        }
        entry.Many->insert(ANode);
    }
    // While ANode is still in the list: its place orders the rows of a key.
    void Remove(TRowNode* ANode, const QString& AKey) {
        const auto found = FMap.find(AKey);
        if (found == FMap.end()) {
            return;
        }
        TEntry& entry = found->second;
        // A set with two or more rows left stays a set. At one row it falls back to Single, and an
        // emptied entry is erased, so First never meets an empty entry.
        if (entry.Many) {
            entry.Many->erase(ANode);
            if (entry.Many->size() > 1) {
                return;
            }
            entry.Single = entry.Many->empty() ? nullptr : *entry.Many->begin();
            entry.Many.reset();
        } else if (entry.Single == ANode) {
            entry.Single = nullptr;
        }
        if (!entry.Single) {
            FMap.erase(found);
        }
    }
    TRowNode* First(const QString& AKey) const {
        const auto found = FMap.find(AKey);
        if (found == FMap.end()) {
            return nullptr;
        }
        // A set's first element is the earliest row, so a search finds the first matching row in
        // row order.
        return found->second.Single ? found->second.Single : *found->second.Many->begin();
    }

private:
    template <class TValueOf>
    QString MakeKey(TValueOf AValueOf) const {
        // A single field's key is its IndexText alone, without a length prefix.
        if (Fields.size() == 1) {
            return IndexText(AValueOf(0), Fields.front(), CaseInsensitive);
        }
        QString key;
        for (size_t i = 0; i < Fields.size(); ++i) {
            // Each part with its length, so no two lists of values make the same key.
            const QString part = IndexText(AValueOf(i), Fields[i], CaseInsensitive);
            // Counting the marker, ("ab","c") gives parts of lengths 3 and 2, while ("a","bc")
            // gives 2 and 3, so the two keys differ.
            key += QString::number(part.size()) + QLatin1Char(':') + part;
        }
        return key;
    }

    struct TByPosition {
        bool operator()(const TRowNode* A, const TRowNode* B) const {
            // Each comparison walks the tree for both positions. Inserting or erasing other rows
            // does not change the relative order of the nodes already held, so the sets stay
            // sorted.
            return TRows::IndexOf(A) < TRows::IndexOf(B);
        }
    };
    struct TEntry {
        TRowNode* Single = nullptr;                             // the one row of the key, or
        std::unique_ptr<std::set<TRowNode*, TByPosition>> Many; // its rows, when there are more
    };
    struct THash {
        size_t operator()(const QString& AKey) const { return qHash(AKey); }
    };
    std::unordered_map<QString, TEntry, THash> FMap;
};

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
    // Each link's FDataSet is cleared before the links are dropped, so a link destroyed later does
    // not call RemoveDataLink on this dataset. The loop runs over a copy of the list.
    BeginDestruction();
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links) {
        link->FDataSet = nullptr;
    }
    FDataLinks.clear();
}

void TDataSet::Notification(TComponent* AComponent, TOperation AOperation) {
    TComponent::Notification(AComponent, AOperation);
    // Only removals matter here: a freed lookup source is cleared from its fields, and LookupValue
    // then returns null for them.
    if (AOperation != TOperation::Remove) {
        return;
    }
    for (auto& field : FFields) {
        if (field->FLookupDataSet == AComponent) {
            field->FLookupDataSet = nullptr;
        }
    }
}

void TDataSet::DatabaseError(const QString& AMessage) const {
    throw EDatabaseError(Name().isEmpty() ? AMessage : Name() + QStringLiteral(": ") + AMessage);
}

// ---------------------------------------------------------------------------------------------
// Fields

TField* TDataSet::NewField(const QString& AName, TFieldType ADataType, int ASize, TFieldKind AKind,
                           bool APersistent) {
    // Persistent fields cannot be added to an open dataset. Default fields (APersistent false) are
    // made by DefineColumn while Open runs.
    if (Active() && APersistent) {
        DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    }
    if (FindField(AName)) {
        DatabaseError(QStringLiteral("Duplicate field name '%1'").arg(AName));
    }
    auto field = std::make_unique<TField>(this, AName, ADataType, ASize, AKind);
    field->FPersistent = APersistent;
    TField* result = field.get();
    FFields.push_back(std::move(field));
    RebuildSlots();
    return result;
}

void TDataSet::RebuildSlots() {
    int data = 0;
    int calc = 0;
    FFieldsByName.clear();
    for (auto& field : FFields) {
        // Slots follow field order. Fields Data A, Calc B, Data C and Lookup D get data slots 0,
        // -1, 1, -1 and calc slots -1, 0, -1, -1.
        field->FDataIndex = field->FFieldKind == fkData ? data++ : -1;
        field->FCalcIndex = field->FFieldKind == fkCalculated ? calc++ : -1;
        // The hash holds exact spellings only; FindField falls back to a case-insensitive scan.
        FFieldsByName.insert(field->FFieldName, field.get());
    }
}

TField* TDataSet::AddField(const QString& AName, TFieldType ADataType, int ASize) {
    return NewField(AName, ADataType, ASize, fkData, true);
}

TField* TDataSet::AddCalcField(const QString& AName, TFieldType ADataType, int ASize) {
    return NewField(AName, ADataType, ASize, fkCalculated, true);
}

TField* TDataSet::AddLookupField(const QString& AName, TFieldType ADataType, int ASize,
                                 const QString& AKeyFields, TDataSet* ALookupDataSet,
                                 const QString& ALookupKeyFields,
                                 const QString& ALookupResultField) {
    TField* field = NewField(AName, ADataType, ASize, fkLookup, true);
    field->SetLookup(AKeyFields, ALookupDataSet, ALookupKeyFields, ALookupResultField);
    if (ALookupDataSet) {
        // The lookup source keeps its own index on its key field up to date.
        FreeNotification(ALookupDataSet);
    }
    return field;
}

TField* TDataSet::FindField(const QString& AName) const {
    // Fields are mostly asked for as they are spelt; any other spelling is compared one by one.
    if (TField* field = FFieldsByName.value(AName)) {
        return field;
    }
    // The fallback returns the first field in field order whose name matches without regard to
    // case.
    for (const auto& field : FFields) {
        if (field->FFieldName.compare(AName, Qt::CaseInsensitive) == 0) {
            return field.get();
        }
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& AName) const {
    TField* field = FindField(AName);
    if (!field) {
        DatabaseError(QStringLiteral("Field '%1' not found").arg(AName));
    }
    return field;
}

QStringList TDataSet::FieldNames() const {
    QStringList names;
    for (const auto& field : FFields) {
        names.append(field->FFieldName);
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TDataSet::Open() {
    if (Active()) {
        return;
    }
    if (BeforeOpen) {
        BeforeOpen(this);
    }
    // Lookup sources open with the first dataset that uses them.
    for (auto& field : FFields) {
        if (field->FFieldKind == fkLookup && field->FLookupDataSet &&
            !field->FLookupDataSet->Active()) {
            field->FLookupDataSet->Open();
        }
    }
    // With no persistent data field (for example only calculated fields), Open makes default
    // fields from the columns the open step describes.
    FDefaultFields = std::none_of(FFields.begin(), FFields.end(),
                                  [](const auto& AField) { return AField->FFieldKind == fkData; });
    // State left by an earlier open is cleared before InternalOpen fills it again.
    FRows.Clear();
    ForgetRowAccess();
    DropIndexes();
    FColumnToField.clear();
    FTrimColumn.clear();
    FFieldOfSlot.clear();
    try {
        InternalOpen();
        // With persistent fields, each data field must have been matched by some column; a missing
        // one makes the open fail.
        if (!FDefaultFields) {
            for (size_t i = 0; i < FFields.size(); ++i) {
                if (FFields[i]->FFieldKind != fkData) {
                    continue;
                }
                const bool found =
                    std::any_of(FColumnToField.begin(), FColumnToField.end(),
                                [&](int ASlot) { return ASlot == FFields[i]->FDataIndex; });
                if (!found) {
                    DatabaseError(
                        QStringLiteral("Field '%1' not found").arg(FFields[i]->FFieldName));
                }
            }
        }
    } catch (...) {
        // On failure the rows and any default fields are dropped and the exception is rethrown, so
        // the dataset stays closed and the next open makes its fields afresh.
        FRows.Clear();
        ForgetRowAccess();
        FColumnToField.clear();
        FFieldOfSlot.clear();
        if (FDefaultFields) {
            std::erase_if(FFields, [](const auto& AField) { return !AField->FPersistent; });
            RebuildSlots();
        }
        throw;
    }
    // The column map and trim flags are only needed while rows arrive, so they are cleared once
    // the rows are in.
    FColumnToField.clear();
    FTrimColumn.clear();
    FFieldOfSlot.clear();
    SetCursor(FRows.Empty() ? -1 : 0);
    FBof = true;
    FEof = FRows.Empty();
    SetState(dsBrowse);
    // Links hear of the activation now, unless DisableControls is in force. In that case
    // LinksDeferred(true) records it, and EnableControls sends ActiveChanged later.
    if (!LinksDeferred(true)) {
        // Notifications walk a copy of the link list, so a handler may add or remove links.
        for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
            link->ActiveChanged();
        }
    }
    if (AfterOpen) {
        AfterOpen(this);
    }
    // AfterScroll fires only when there is a row to be on.
    if (!FRows.Empty()) {
        DoAfterScroll();
    }
}

void TDataSet::DefineColumn(const TColumnInfo& AColumn, bool ATrimTrailingBlanks) {
    int slot = -1;
    if (FDefaultFields) {
        QString name = AColumn.Name;
        // Repeated column names get suffixes: a second "Id" becomes "Id_1", a third "Id_2".
        for (int n = 1; FindField(name); ++n) {
            name = AColumn.Name + QStringLiteral("_%1").arg(n);
        }
        // An unknown column type becomes a string field, and a size is kept for string columns
        // only.
        TField* field = NewField(name, AColumn.DataType == ftUnknown ? ftString : AColumn.DataType,
                                 AColumn.DataType == ftString ? AColumn.Size : 0, fkData, false);
        slot = field->FDataIndex;
        field->FBaseTable = AColumn.BaseTable;
        field->FBaseColumn = AColumn.BaseColumn;
        field->FFixedLength = AColumn.FixedLength;
    } else if (TField* field = FindField(AColumn.Name); field && field->FFieldKind == fkData) {
        // A persistent field takes only the first column of its name. A later column with that
        // name gets slot -1, and its values are dropped.
        const bool taken = std::find(FColumnToField.begin(), FColumnToField.end(),
                                     field->FDataIndex) != FColumnToField.end();
        if (!taken) {
            slot = field->FDataIndex;
            field->FBaseTable = AColumn.BaseTable;
            field->FBaseColumn = AColumn.BaseColumn;
            field->FFixedLength = AColumn.FixedLength;
        }
    }
    FColumnToField.push_back(slot);
    // Trailing spaces are trimmed only on string columns that are not fixed-length, and only when
    // the caller asks.
    FTrimColumn.push_back(ATrimTrailingBlanks && AColumn.DataType == ftString &&
                          !AColumn.FixedLength);
    // Clearing the slot table makes the next AddRow rebuild it for the current columns.
    FFieldOfSlot.clear();
}

void TDataSet::AddRow(const QList<QVariant>& AColumnValues) {
    // An empty slot table means this is the first row since the columns were defined.
    if (FFieldOfSlot.empty()) {
        // Once per open, not per row.
        FCalcCount = 0;
        for (const auto& field : FFields) {
            FCalcCount += field->FFieldKind == fkCalculated;
            if (field->FDataIndex >= 0) {
                FFieldOfSlot.resize(qMax(FFieldOfSlot.size(), size_t(field->FDataIndex) + 1));
                FFieldOfSlot[size_t(field->FDataIndex)] = field.get();
            }
        }
    }
    TRecord record;
    record.Data.resize(qsizetype(FFieldOfSlot.size()));
    record.Calc.resize(FCalcCount);
    const std::vector<const TField*>& bySlot = FFieldOfSlot;
    // Values beyond the defined columns are ignored, and slots for missing columns stay null.
    const qsizetype n = qMin(AColumnValues.size(), qsizetype(FColumnToField.size()));
    for (qsizetype c = 0; c < n; ++c) {
        const int slot = FColumnToField[size_t(c)];
        if (slot < 0) {
            continue;
        }
        QVariant value = AColumnValues[c];
        if (FTrimColumn[size_t(c)] && value.typeId() == QMetaType::QString) {
            QString text = value.toString();
            qsizetype end = text.size();
            // Only spaces are trimmed; tabs and other blanks stay.
            while (end > 0 && text[end - 1] == QLatin1Char(' ')) {
                --end;
            }
            if (end != text.size()) {
                text.truncate(end);
                value = text;
            }
        }
        const TField* field = bySlot[size_t(slot)];
        // With persistent fields the value is converted to the field's type, and a failed
        // conversion keeps the value as read. Default fields store values as given.
        if (!FDefaultFields && !value.isNull()) {
            QVariant converted;
            if (ConvertValue(value, field->FDataType, converted)) {
                value = converted;
            }
        }
        record.Data[slot] = value;
    }
    IndexInserted(FRows.Insert(FRows.Size(), std::move(record)));
    ForgetRowAccess();
}

void TDataSet::Close() {
    if (!Active()) {
        return;
    }
    if (BeforeClose) {
        BeforeClose(this);
    }
    // The close step runs first; a record being changed is dropped unwritten.
    InternalClose();
    // FState is set directly, so no EditingChanged is sent even when an edit is dropped; links
    // hear of the close through ActiveChanged below.
    FState = dsInactive;
    DropIndexes();
    FRows.Clear();
    ForgetRowAccess();
    FEditBuffer = TRecord();
    SetCursor(-1, nullptr);
    FEof = FBof = true;
    // Default fields are removed, so the next open makes them again from its columns.
    if (FDefaultFields) {
        std::erase_if(FFields, [](const auto& AField) { return !AField->FPersistent; });
        RebuildSlots();
    }
    if (!LinksDeferred(true)) {
        for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
            link->ActiveChanged();
        }
    }
    if (AfterClose) {
        AfterClose(this);
    }
}

void TDataSet::SetActive(bool AValue) {
    if (AValue) {
        Open();
    } else {
        Close();
    }
}

void TDataSet::ClearRows() {
    // A pending edit is posted before the rows are cleared.
    CheckBrowseMode();
    DropIndexes();
    FRows.Clear();
    ForgetRowAccess();
    SetCursor(-1, nullptr);
    FEof = FBof = true;
    NotifyDataSetChanged();
}

void TDataSet::SetState(TDataSetState AState) {
    const bool wasEditing = FState == dsEdit || FState == dsInsert;
    FState = AState;
    const bool editing = FState == dsEdit || FState == dsInsert;
    // Links hear only when the state crosses between editing and not editing: dsEdit to dsInsert
    // sends nothing.
    if (wasEditing != editing && !LinksDeferred()) {
        for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
            link->EditingChanged();
        }
    }
}

void TDataSet::CheckActive() const {
    if (!Active()) {
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        // A pending edit is posted, not cancelled. A failing post throws, and the caller's move
        // does not happen.
        Post();
    }
}

bool TDataSet::CanModify() const {
    return !FReadOnly;
}

void TDataSet::CheckCanModify() const {
    if (!CanModify()) {
        DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::ForgetRowAccess() const {
    // Called after the row tree changes, so NodeAt does not step from a node whose row number is
    // stale.
    FAccessNode = nullptr;
    FAccessRow = -1;
}

void TDataSet::SetCursor(int ARow) {
    SetCursor(ARow, NodeAt(ARow));
}

void TDataSet::SetCursor(int ARow, TRowNode* ANode) {
    // A null node, which NodeAt gives for an out-of-range row, leaves the cursor at -1.
    FCurrent = ANode ? ARow : -1;
    FCurrentNode = ANode;
}

void TDataSet::SetCursorNode(TRowNode* ANode) {
    FCurrentNode = ANode;
    // The row number is left for CurrentRow to work out only when someone asks for it.
    FCurrent = ANode ? UnknownRow : -1;
}

// Finding a row's number walks up the order tree; a search that only edits the row it found
// (an import) never needs it.
int TDataSet::CurrentRow() const {
    if (FCurrent == UnknownRow) {
        // The walk's result is kept in FCurrent, so later calls return at once.
        FCurrent = FCurrentNode ? TRows::IndexOf(FCurrentNode) : -1;
    }
    return FCurrent;
}

// Rows are mostly read one after another (a grid, a walk with Next), so the row read last and
// the current row are the starting points; any other row is found from the top.
TDataSet::TRowNode* TDataSet::NodeAt(int ARow) const {
    if (ARow < 0 || ARow >= FRows.Size()) {
        return nullptr;
    }
    if (FCurrentNode && ARow == FCurrent) {
        return FCurrentNode;
    }
    TRowNode* node = nullptr;
    if (FAccessNode && ARow == FAccessRow) {
        return FAccessNode;
    } else if (FAccessNode && ARow == FAccessRow + 1) {
        node = TRows::Next(FAccessNode);
    } else if (FAccessNode && ARow == FAccessRow - 1) {
        node = TRows::Prior(FAccessNode);
    } else if (FCurrentNode && ARow == FCurrent + 1) {
        node = TRows::Next(FCurrentNode);
    } else if (FCurrentNode && ARow == FCurrent - 1) {
        node = TRows::Prior(FCurrentNode);
    } else {
        node = FRows.At(ARow);
    }
    // The node found becomes the starting point for the next call.
    FAccessNode = node;
    FAccessRow = ARow;
    return node;
}

void TDataSet::DoAfterScroll() {
    if (!LinksDeferred()) {
        for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
            link->DataSetScrolled();
        }
    }
    if (AfterScroll) {
        AfterScroll(this);
    }
}

bool TDataSet::IsEmpty() const {
    // A row being inserted counts as content even while the list is empty.
    return FRows.Empty() && FState != dsInsert;
}

int TDataSet::RecNo() const {
    if (FState == dsInsert) {
        // During an insert, RecNo reports the position the new row will take.
        return FInsertAt + 1;
    }
    return CurrentRow() + 1;
}

void TDataSet::First() {
    CheckBrowseMode();
    SetCursor(FRows.Empty() ? -1 : 0);
    FBof = true;
    FEof = FRows.Empty();
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    // On an empty dataset Size()-1 is -1, NodeAt gives null and the cursor becomes -1, with Bof
    // and Eof both true.
    SetCursor(FRows.Size() - 1);
    FEof = true;
    FBof = FRows.Empty();
    DoAfterScroll();
}

int TDataSet::MoveBy(int ADistance) {
    CheckBrowseMode();
    if (FRows.Empty()) {
        FBof = FEof = true;
        return 0;
    }
    if (ADistance == 0) {
        return 0;
    }
    // With 5 rows and the cursor on row 3, MoveBy(4) clamps to row 4, moves 1 and sets Eof because
    // 1 is less than 4. MoveBy(-1) from row 0 moves 0, sets Bof and sends no AfterScroll.
    const int target = std::clamp(CurrentRow() + ADistance, 0, FRows.Size() - 1);
    const int moved = target - CurrentRow();
    SetCursor(target);
    // Bof or Eof is set only when the move was cut short in that direction; a full move clears
    // both.
    FBof = ADistance < 0 && moved > ADistance;
    FEof = ADistance > 0 && moved < ADistance;
    if (moved != 0) {
        DoAfterScroll();
    }
    return moved;
}

void TDataSet::Next() {
    MoveBy(1);
}

void TDataSet::Prior() {
    MoveBy(-1);
}

void TDataSet::SetRecNo(int AValue) {
    CheckBrowseMode();
    // An out-of-range number, or the current row, changes nothing, not even the Bof and Eof flags.
    if (AValue < 1 || AValue > FRows.Size() || AValue - 1 == CurrentRow()) {
        return;
    }
    SetCursor(AValue - 1);
    FBof = FEof = false;
    DoAfterScroll();
}

bool TDataSet::Locate(const QString& AKeyFields, const QVariant& AKeyValues,
                      TLocateOptions AOptions) {
    CheckBrowseMode();
    // Names are split at ";" and trimmed, and an unknown name throws through FieldByName.
    const QStringList names = AKeyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    std::vector<const TField*> fields;
    for (const QString& name : names) {
        fields.push_back(FieldByName(name.trimmed()));
    }
    QVariantList values;
    // With one key field the value is taken as it is, even when it is a list.
    if (fields.size() == 1) {
        values.append(AKeyValues);
    } else {
        values = AKeyValues.toList();
        if (values.size() != qsizetype(fields.size())) {
            DatabaseError(QStringLiteral("Locate takes one value for each key field"));
        }
    }
    TRowNode* found = FindRow(fields, values, AOptions);
    if (!found) {
        return false;
    }
    // The cursor is set by node, and the row number is worked out only when asked for.
    SetCursorNode(found);
    FBof = FEof = false;
    DoAfterScroll();
    return true;
}

TDataSet::TRowNode* TDataSet::FindRow(const std::vector<const TField*>& AFields,
                                      const QVariantList& AValues, TLocateOptions AOptions) {
    const bool caseInsensitive = AOptions & loCaseInsensitive;
    // Only an exact match on stored data fields uses an index. Partial keys and calculated or
    // lookup fields are matched row by row.
    const bool indexed = !(AOptions & loPartialKey) && !AFields.empty() &&
                         std::all_of(AFields.begin(), AFields.end(), [&](const TField* AField) {
                             return AField->FFieldKind == fkData;
                         });
    if (indexed) {
        const bool anyText = std::any_of(AFields.begin(), AFields.end(), [](const TField* AField) {
            return AField->DataType() == ftString;
        });
        // Folding matters only when a key field is text, so the flag is dropped otherwise and a
        // Locate on an integer field with loCaseInsensitive shares the case-sensitive index.
        const TKeyIndex& index = KeyIndex(AFields, caseInsensitive && anyText);
        // A number or a date may be asked for in another type: the value converted to the
        // field's type first, then as given.
        QVariantList converted = AValues;
        bool anyConverted = false;
        for (size_t k = 0; k < AFields.size(); ++k) {
            QVariant value;
            if (AFields[k]->DataType() != ftString &&
                ConvertValue(AValues[qsizetype(k)], AFields[k]->DataType(), value)) {
                converted[qsizetype(k)] = value;
                anyConverted = true;
            }
        }
        // Searching an integer field for "42" first looks up the converted 42. When that finds no
        // row, the value as given is tried.
        if (TRowNode* node = index.First(index.KeyOf(converted))) {
            return node;
        }
        return anyConverted ? index.First(index.KeyOf(AValues)) : nullptr;
    }
    // A partial key, or a calculated or lookup field: row by row.
    const auto matches = [&](int ARow) {
        for (size_t k = 0; k < AFields.size(); ++k) {
            const QVariant have = FieldValueAt(ARow, AFields[k]);
            const QVariant& want = AValues[qsizetype(k)];
            // A null matches only a null.
            if (have.isNull() || want.isNull()) {
                if (have.isNull() != want.isNull()) {
                    return false;
                }
                continue;
            }
            if (AFields[k]->DataType() == ftString) {
                const QString a = have.toString();
                const QString b = want.toString();
                const Qt::CaseSensitivity cs =
                    caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
                // A partial key matches by prefix: "Smi" finds "Smith".
                if ((AOptions & loPartialKey) ? !a.startsWith(b, cs) : a.compare(b, cs) != 0) {
                    return false;
                }
            } else if (KeyText(have) != KeyText(want)) {
                QVariant converted;
                if (!ConvertValue(want, AFields[k]->DataType(), converted) ||
                    KeyText(have) != KeyText(converted)) {
                    return false;
                }
            }
        }
        return true;
    };
    for (int row = 0; row < FRows.Size(); ++row) {
        if (matches(row)) {
            // FieldValueAt has just read this row through NodeAt, so the cached node answers at
            // once.
            return NodeAt(row);
        }
    }
    return nullptr;
}

TDataSet::TKeyIndex& TDataSet::KeyIndex(const std::vector<const TField*>& AFields,
                                        bool ACaseInsensitive) {
    // An index is found by its exact field list and case mode, built over all rows on first use,
    // and kept in step with each change until DropIndexes.
    for (const auto& index : FKeyIndexes) {
        if (index->Fields == AFields && index->CaseInsensitive == ACaseInsensitive) {
            return *index;
        }
    }
    auto index = std::make_unique<TKeyIndex>(AFields, ACaseInsensitive);
    for (TRowNode* node = FRows.First(); node; node = TRows::Next(node)) {
        index->Add(node, index->KeyOf(node->Value));
    }
    FKeyIndexes.push_back(std::move(index));
    return *FKeyIndexes.back();
}

void TDataSet::IndexInserted(TRowNode* ANode) {
    for (const auto& index : FKeyIndexes) {
        index->Add(ANode, index->KeyOf(ANode->Value));
    }
}

void TDataSet::IndexErasing(TRowNode* ANode) {
    for (const auto& index : FKeyIndexes) {
        index->Remove(ANode, index->KeyOf(ANode->Value));
    }
}

void TDataSet::IndexChanging(TRowNode* ANode, const TRecord& ANewValues) {
    for (const auto& index : FKeyIndexes) {
        // The old key is read from ANode->Value, so this must run before the node takes its new
        // values.
        const QString before = index->KeyOf(ANode->Value);
        const QString after = index->KeyOf(ANewValues);
        if (before != after) {
            index->Remove(ANode, before);
            index->Add(ANode, after);
        }
    }
}

void TDataSet::DropIndexes() {
    FKeyIndexes.clear();
}

// ---------------------------------------------------------------------------------------------
// Changing rows

void TDataSet::Edit() {
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        return;
    }
    // Editing an empty dataset starts an insert instead.
    if (FRows.Empty()) {
        Insert();
        return;
    }
    CheckCanModify();
    // The edit works on a copy of the row, so Cancel discards it by dropping the buffer.
    FEditBuffer = FCurrentNode->Value;
    // One modified flag per data slot, all false when the edit starts.
    FModified.assign(FEditBuffer.Data.size(), false);
    InternalEdit();
    SetState(dsEdit);
    NotifyCurrentRecordChanged();
}

QVariant TDataSet::CurrentRowValue(const TField* AField) const {
    const TRecord* record = CurrentRecord();
    return record && AField->FDataIndex >= 0 ? record->Data.value(AField->FDataIndex) : QVariant();
}

QVariant TDataSet::StoredValueAt(int ARow, const TField* AField) const {
    const TRowNode* node = NodeAt(ARow);
    if (!node || AField->FDataIndex < 0) {
        return QVariant();
    }
    return node->Value.Data.value(AField->FDataIndex);
}

void TDataSet::ReplaceCurrentValues(const QList<QPair<const TField*, QVariant>>& AValues) {
    TRecord* record = CurrentRecord();
    if (!record) {
        return;
    }
    // The row is rebuilt as a copy, so the indexes see both its old and its new key before the row
    // changes.
    TRecord fresh = *record;
    for (const auto& [field, value] : AValues) {
        if (field->FDataIndex >= 0 && field->FDataIndex < fresh.Data.size()) {
            fresh.Data[field->FDataIndex] = value;
            // In browse state the buffer is empty and its size differs, so it is left alone.
            // During an edit the buffer takes the same values, so a later Post keeps them.
            if (FEditBuffer.Data.size() == fresh.Data.size()) {
                FEditBuffer.Data[field->FDataIndex] = value;
            }
        }
    }
    fresh.CalcValid = false;
    IndexChanging(FCurrentNode, fresh);
    *record = std::move(fresh);
    FEditBuffer.CalcValid = false;
    NotifyCurrentRecordChanged();
}

void TDataSet::Insert() {
    DoInsert(false);
}

void TDataSet::Append() {
    DoInsert(true);
}

void TDataSet::DoInsert(bool AAppend) {
    CheckBrowseMode();
    CheckCanModify();
    // Insert places the new row before the current one; Append, or having no current row, places
    // it at the end. With the cursor on row 2 (0-based), Insert puts it at index 2 and RecNo
    // reports 3.
    FInsertAt = AAppend || !FCurrentNode ? FRows.Size() : CurrentRow();
    FEditBuffer = TRecord();
    // The buffer gets one null per data field and per calculated field, in slot order.
    for (const auto& field : FFields) {
        if (field->FFieldKind == fkData) {
            FEditBuffer.Data.append(QVariant());
        } else if (field->FFieldKind == fkCalculated) {
            FEditBuffer.Calc.append(QVariant());
        }
    }
    FModified.assign(FEditBuffer.Data.size(), false);
    InternalInsert();
    SetState(dsInsert);
    if (OnNewRecord) {
        OnNewRecord(this);
    }
}

bool TDataSet::FieldModified(const TField* AField) const {
    return AField->FDataIndex >= 0 && size_t(AField->FDataIndex) < FModified.size() &&
           FModified[size_t(AField->FDataIndex)];
}

void TDataSet::Post() {
    CheckActive();
    if (FState != dsEdit && FState != dsInsert) {
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    if (BeforePost) {
        BeforePost(this);
    }
    // InternalPost runs first; when it throws, the buffer and state stay, so the row can be
    // corrected and posted again.
    InternalPost();
    FEditBuffer.CalcValid = false;
    const bool inserted = FState == dsInsert;
    if (inserted) {
        // The new row enters the tree at FInsertAt, and the cursor is set straight to its node.
        TRowNode* node = FRows.Insert(FInsertAt, std::move(FEditBuffer));
        ForgetRowAccess();
        SetCursor(FInsertAt, node);
        IndexInserted(node);
    } else {
        // The indexes are updated from the old values before the node takes the buffer.
        IndexChanging(FCurrentNode, FEditBuffer);
        FCurrentNode->Value = std::move(FEditBuffer);
    }
    FBof = FEof = false;
    FEditBuffer = TRecord();
    SetState(dsBrowse);
    if (inserted) {
        // FCurrent equals FInsertAt here because SetCursor was given that row with its node.
        NotifyRowInserted(FCurrent);
    } else {
        NotifyCurrentRecordChanged();
    }
    if (AfterPost) {
        AfterPost(this);
    }
}

void TDataSet::Cancel() {
    if (FState != dsEdit && FState != dsInsert) {
        return;
    }
    InternalCancel();
    const bool inserted = FState == dsInsert;
    FEditBuffer = TRecord();
    SetState(dsBrowse);
    NotifyCurrentRecordChanged();
    if (AfterCancel) {
        AfterCancel(this);
    }
    // Cancelling an insert leaves the cursor where it was, but RecNo moves back from the insert
    // position, so a scroll is reported.
    if (inserted) {
        DoAfterScroll();
    }
}

void TDataSet::Delete() {
    CheckActive();
    // Deleting a row that is being inserted only cancels the insert.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FState == dsEdit) {
        Cancel();
    }
    if (FRows.Empty()) {
        DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    CheckCanModify();
    InternalDelete();
    // The row number and the index removal are taken while the node is still in the list, since
    // TKeyIndex orders rows by their place in it.
    const int deleted = CurrentRow();
    IndexErasing(FCurrentNode);
    FRows.Erase(FCurrentNode);
    FCurrentNode = nullptr;
    ForgetRowAccess();
    // The cursor goes to the row that took the deleted one's place, or to the new last row. With 3
    // rows, deleting row 2 leaves the cursor on row 1; an emptied dataset gets -1.
    SetCursor(std::min(deleted, FRows.Size() - 1));
    FBof = FCurrent <= 0;
    FEof = FRows.Empty();
    NotifyRowDeleted(deleted);
    if (AfterDelete) {
        AfterDelete(this);
    }
    DoAfterScroll();
}

// ---------------------------------------------------------------------------------------------
// Values

const TDataSet::TRecord* TDataSet::CurrentRecord() const {
    return FCurrentNode ? &FCurrentNode->Value : nullptr;
}

TDataSet::TRecord* TDataSet::CurrentRecord() {
    return FCurrentNode ? &FCurrentNode->Value : nullptr;
}

TDataSet::TRecord* TDataSet::ActiveRecord() {
    switch (FState) {
    // While OnCalcFields runs, values are read from and written to the record being calculated.
    case dsCalcFields:
        return FCalcTarget;
    case dsEdit:
    case dsInsert:
        return &FEditBuffer;
    case dsBrowse:
        return CurrentRecord();
    default:
        return nullptr;
    }
}

void TDataSet::CalculateFields(TRecord& ARecord) {
    // The record is marked valid first, so a record with no handler or no calculated fields is not
    // calculated again.
    ARecord.CalcValid = true;
    if (!OnCalcFields || ARecord.Calc.isEmpty()) {
        return;
    }
    // Calculated values start as null, so a field the handler leaves unset reads null.
    for (QVariant& v : ARecord.Calc) {
        v = QVariant();
    }
    // State and target are saved and restored, so a calculation started inside another one returns
    // to the outer one. On a throw the record stays invalid and is calculated again on the next
    // read.
    const TDataSetState saved = FState;
    TRecord* savedTarget = FCalcTarget;
    FState = dsCalcFields;
    FCalcTarget = &ARecord;
    try {
        OnCalcFields(this);
    } catch (...) {
        FState = saved;
        FCalcTarget = savedTarget;
        ARecord.CalcValid = false;
        throw;
    }
    FState = saved;
    FCalcTarget = savedTarget;
}

QVariant TDataSet::LookupValue(const TField* AField, const TRecord& ARecord) {
    TDataSet* source = AField->FLookupDataSet;
    if (!source || !source->Active()) {
        return QVariant();
    }
    // FKeyFields is looked up as one field name; a list such as "A;B" names no field and yields
    // null.
    const TField* key = FindField(AField->FKeyFields);
    if (!key || key->FDataIndex < 0) {
        return QVariant();
    }
    const QVariant keyValue = ARecord.Data.value(key->FDataIndex);
    if (keyValue.isNull()) {
        return QVariant();
    }
    // Found through the source's own index on its key field, which it keeps up to date.
    TRowNode* row = source->FindRow({source->FieldByName(AField->FLookupKeyFields)}, {keyValue}, 0);
    if (!row) {
        return QVariant();
    }
    // When the source is editing the row it found, the value comes from its edit buffer, so
    // unposted edits show.
    TRecord& record =
        source->FState == dsEdit && row == source->FCurrentNode ? source->FEditBuffer : row->Value;
    return source->RecordValue(record, source->FieldByName(AField->FLookupResultField));
}

QVariant TDataSet::RecordValue(TRecord& ARecord, const TField* AField) {
    switch (AField->FFieldKind) {
    case fkData:
        return ARecord.Data.value(AField->FDataIndex);
    case fkCalculated:
        // Calculated values are worked out lazily on first read, and not while OnCalcFields itself
        // is running.
        if (!ARecord.CalcValid && FState != dsCalcFields) {
            CalculateFields(ARecord);
        }
        return ARecord.Calc.value(AField->FCalcIndex);
    case fkLookup:
        return LookupValue(AField, ARecord);
    }
    return QVariant();
}

QVariant TDataSet::GetFieldValue(const TField* AField) {
    TRecord* record = ActiveRecord();
    if (!record) {
        return QVariant();
    }
    return RecordValue(*record, AField);
}

void TDataSet::SetFieldValue(TField* AField, const QVariant& AValue) {
    // In calculation state only calculated fields may be set, and they go into the record being
    // calculated.
    if (FState == dsCalcFields) {
        if (AField->FFieldKind != fkCalculated) {
            DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(AField->FFieldName));
        }
        FCalcTarget->Calc[AField->FCalcIndex] = AField->Converted(AValue);
        return;
    }
    if (FState != dsEdit && FState != dsInsert) {
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    }
    if (AField->FFieldKind != fkData || AField->FReadOnly) {
        DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(AField->FFieldName));
    }
    FEditBuffer.Data[AField->FDataIndex] = AField->Converted(AValue);
    FModified[size_t(AField->FDataIndex)] = true;
    FEditBuffer.CalcValid = false;
    // During an insert no RecordChanged is sent, because the row is not in the list yet.
    if (FState == dsEdit) {
        NotifyCurrentRecordChanged();
    }
}

QVariant TDataSet::FieldValueAt(int ARow, const TField* AField) {
    // A field of another dataset yields null.
    TRowNode* node = AField->FDataSet == this ? NodeAt(ARow) : nullptr;
    if (!node) {
        return QVariant();
    }
    return RecordValue(FState == dsEdit && node == FCurrentNode ? FEditBuffer : node->Value,
                       AField);
}

// ---------------------------------------------------------------------------------------------
// Links

void TDataSet::AddDataLink(TDataLink* ALink) {
    // A link already on another dataset is taken off it first, so each link belongs to one
    // dataset.
    if (ALink->FDataSet == this) {
        return;
    }
    if (ALink->FDataSet) {
        ALink->FDataSet->RemoveDataLink(ALink);
    }
    ALink->FDataSet = this;
    FDataLinks.push_back(ALink);
}

void TDataSet::RemoveDataLink(TDataLink* ALink) {
    std::erase(FDataLinks, ALink);
    if (ALink->FDataSet == this) {
        ALink->FDataSet = nullptr;
    }
}

void TDataSet::DisableControls() {
    ++FDisableCount;
}

void TDataSet::EnableControls() {
    // EnableControls at a count of zero does nothing, and only the call that ends the last
    // DisableControls sends anything.
    if (FDisableCount == 0 || --FDisableCount > 0) {
        return;
    }
    const bool active = FPendingActive;
    const bool changed = FPendingChange;
    FPendingActive = FPendingChange = false;
    // A deferred activation sends ActiveChanged and then DataSetChanged; all other deferred
    // changes collapse into a single DataSetChanged.
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        if (active) {
            link->ActiveChanged();
        }
        if (active || changed) {
            link->DataSetChanged();
        }
    }
}

bool TDataSet::LinksDeferred(bool AActiveChanged) {
    if (FDisableCount == 0) {
        return false;
    }
    // Every deferred notification marks a change, and the caller sends nothing itself.
    FPendingChange = true;
    FPendingActive = FPendingActive || AActiveChanged;
    return true;
}

void TDataSet::NotifyDataSetChanged() {
    if (LinksDeferred()) {
        return;
    }
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->DataSetChanged();
    }
}

void TDataSet::NotifyRecordChanged(int ARow) {
    if (LinksDeferred()) {
        return;
    }
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->RecordChanged(ARow);
    }
}

void TDataSet::NotifyCurrentRecordChanged() {
    // With no links, the row number walk is skipped entirely.
    if (FDataLinks.empty() || LinksDeferred()) {
        return;
    }
    const int row = CurrentRow();
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->RecordChanged(row);
    }
}

void TDataSet::NotifyRowInserted(int ARow) {
    if (LinksDeferred()) {
        return;
    }
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->RowInserted(ARow);
    }
}

void TDataSet::NotifyRowDeleted(int ARow) {
    if (LinksDeferred()) {
        return;
    }
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->RowDeleted(ARow);
    }
}
