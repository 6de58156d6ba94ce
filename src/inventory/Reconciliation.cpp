/*
 * Compares an inventory's scans with the records on the server. The scanned evidence numbers are
 * uploaded once into the session's temporary table #ScannedEvpno by FillScannedTable, then a
 * single query opened into qryMissingItems lists the items in custody and not archived, in the
 * covered locations, that have no scan. For an imported inventory the same query checks
 * EvidenceInvItems instead, and qryStoredItems reads the stored rows back with a status computed
 * per row. Summarize counts scans by status, and MakeTable wraps a dataset as a report table by
 * its first rcColumnCount columns.
 */
#include "inventory/Reconciliation.h"

#include "platform/data/Connection.h"
#include "platform/runtime/Exception.h"

#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// %1 is the condition that finds a scan of the item P, %2 the condition on its location (the
// scanned locations, or nothing for the whole inventory). The covered locations are every
// location for a full inventory and the linked ones for a partial one; a null IsPartial, like
// a null ARCHIVE, reads as false.
const QString MissingItemsSql = QStringLiteral(
    "select P.EVPNO as Evpno, Cfg.Description as Article, P.DESCRIPT as Description, "
    "P.SERNO as Serno, P.LOCNO as ExpectedLocno "
    "from EVP_PRP P "
    "left join Cfg..CfgPropertyType Cfg on Cfg.UniqueKey = P.FK_PropertyType "
    "where P.CUSTODY = 1 and (P.ARCHIVE = 0 or P.ARCHIVE is null) "
    "and P.LOCNO in (select L.LOCNO from EVP_LOC L "
    "join EvidenceInv I on I.UniqueKey = :InventoryKey "
    "where I.IsPartial = 0 or I.IsPartial is null or L.LOCNO in "
    "(select IL.LOCNO from EvidenceInvLocations IL where IL.EvidenceInvKey = :InventoryKey)) "
    "and not exists (%1) %2"
    "order by P.LOCNO, P.EVPNO");

// Scans loaded now: the item has a row in the temporary table.
const QString ScannedCondition =
    QStringLiteral("select 1 from #ScannedEvpno S where S.Evpno = P.EVPNO");
// Scans already imported: the item has a row of this inventory in EvidenceInvItems.
const QString StoredCondition =
    QStringLiteral("select 1 from EvidenceInvItems S where S.EvidenceInvKey = :InventoryKey "
                   "and S.Evpno = P.EVPNO");
// For the scanned-locations scope, only locations with at least one located scan count. The
// trailing blank keeps "order by" apart from the condition.
const QString ScannedLocations =
    QStringLiteral("and P.LOCNO in (select S.Locno from #ScannedEvpno S where S.Locno is not "
                   "null) ");
// The stored counterpart limits the missing items to the locations the imported scans were found
// in.
const QString StoredLocations =
    QStringLiteral("and P.LOCNO in (select S.FoundLocno from EvidenceInvItems S where "
                   "S.EvidenceInvKey = :InventoryKey) ");

// Left joins keep a stored scan whose evidence number the item master lacks; its ItemKey is then
// null, which the status calculation reads as unknown.
const QString StoredItemsSql = QStringLiteral(
    "select S.Evpno, S.FoundLocno, S.ExpectedLocno, S.Archive, S.Custody, S.ScanDate, S.UserID, "
    "Cfg.Description as Article, P.DESCRIPT as Description, P.SERNO as Serno, "
    "P.UNIQUEKEY as ItemKey "
    "from EvidenceInvItems S "
    "left join EVP_PRP P on P.EVPNO = S.Evpno "
    "left join Cfg..CfgPropertyType Cfg on Cfg.UniqueKey = P.FK_PropertyType "
    "where S.EvidenceInvKey = :InventoryKey "
    "order by S.Evpno");

// COLLATE DATABASE_DEFAULT: a temporary table's text would otherwise take tempdb's collation
// and refuse to be compared with the database's.
const QString CreateScannedSql =
    QStringLiteral("create table #ScannedEvpno (Evpno nvarchar(255) collate DATABASE_DEFAULT "
                   "not null primary key, Locno bigint null)");
// With "if exists", dropping never fails for lack of the table, so the same statement serves both
// cleanup before create and the final drop.
const QString DropScannedSql = QStringLiteral("drop table if exists #ScannedEvpno");

// The server's text comparison ignores letter case and trailing blanks: numbers equal under
// it would break the temporary table's key.
QString ComparedForm(const QString& AEvpno) {
    // Only spaces are trimmed, then the text is case-folded. Example: "ab1 " and "AB1" both give
    // "ab1".
    qsizetype end = AEvpno.size();
    while (end > 0 && AEvpno[end - 1] == QLatin1Char(' ')) {
        --end;
    }
    return AEvpno.left(end).toCaseFolded();
}

// A report table over ADataSet: each report column with the dataset's field of that column.
TReportTable MakeTable(const char* ATitle, TDataSet* ADataSet) {
    // Only the first rcColumnCount columns are mapped. A column the dataset lacks gets a null
    // field, which Text renders empty.
    TReportTable table;
    table.Title = QLatin1String(ATitle);
    table.DataSet = ADataSet;
    for (int c = 0; c < rcColumnCount; ++c) {
        table.Fields[size_t(c)] = ADataSet->FindField(ItemColumn(TReportColumn(c)).Name);
    }
    return table;
}

} // namespace

// Both a missing field and a null value give an empty cell. Booleans read Yes or No, and
// date-times use the ISO 8601 form.
QString TReportTable::Text(int ARow, TReportColumn AColumn) const {
    const TField* field = Fields[size_t(AColumn)];
    if (!field) {
        return QString();
    }
    const QVariant value = DataSet->FieldValueAt(ARow, field);
    if (value.isNull()) {
        return QString();
    }
    switch (field->DataType()) {
    case ftBoolean:
        return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    case ftDateTime:
        return value.toDateTime().toString(Qt::ISODate);
    default:
        return value.toString();
    }
}

TReportTable ScannedItemsTable(TdtmInventory* AModule) {
    return MakeTable("Scanned Items", AModule->tblItems);
}

// ---- TReconciliation ---------------------------------------------------------------------------

TReconciliation::TReconciliation(TComponent* AOwner, TMSConnection* AConnection,
                                 TDataSet* ALocationLookup)
    : TComponent(AOwner), FConnection(AConnection), FLocationLookup(ALocationLookup) {
    // Without a lookup given, the reconciliation creates its own, so the location descriptions
    // always have a source.
    if (!FLocationLookup) {
        FLocationLookup = NewLocationLookup(this, AConnection);
    }

    qryMissingItems = new TQvMSQuery(this);
    qryMissingItems->SetName(QStringLiteral("qryMissingItems"));
    qryMissingItems->SetConnection(AConnection);
    qryMissingItems->SetReadOnly(true);
    // The item master's description is wider than the scanned items keep it.
    for (const TReportColumn c : {rcStatus, rcEvpno, rcArticle, rcDescription, rcSerno,
                                  rcExpectedLocno, rcExpectedLocation}) {
        AddItemField(qryMissingItems, c, FLocationLookup, c == rcDescription ? 100 : -1);
    }
    // Every row of this query is a missing item, so Status is the same for all of them.
    qryMissingItems->OnCalcFields = [](TDataSet* ADataSet) {
        ADataSet->FieldByName(QStringLiteral("Status"))->SetAsString(ItemStatusText(isMissing));
    };

    qryStoredItems = new TQvMSQuery(this);
    qryStoredItems->SetName(QStringLiteral("qryStoredItems"));
    qryStoredItems->SetConnection(AConnection);
    qryStoredItems->SetReadOnly(true);
    qryStoredItems->SetSQL(StoredItemsSql);
    for (const TReportColumn c :
         {rcStatus, rcEvpno, rcFoundLocno, rcExpectedLocno, rcArchive, rcCustody, rcScanDate,
          rcUserID, rcArticle, rcDescription, rcSerno}) {
        AddItemField(qryStoredItems, c, FLocationLookup, c == rcDescription ? 100 : -1);
    }
    // ItemKey is not a report column; it is kept only so the status calculation can tell unknown
    // numbers apart.
    qryStoredItems->AddField(QStringLiteral("ItemKey"), ftString, 22);
    // The location descriptions are added after FoundLocno and ExpectedLocno, the fields they are
    // looked up by.
    AddItemField(qryStoredItems, rcFoundLocation, FLocationLookup);
    AddItemField(qryStoredItems, rcExpectedLocation, FLocationLookup);
    qryStoredItems->OnCalcFields = [](TDataSet* ADataSet) {
        const auto field = [ADataSet](const char* AName) {
            return ADataSet->FieldByName(QLatin1String(AName));
        };
        // An evidence number the item master does not know has no item key.
        field("Status")->SetAsString(ItemStatusText(
            field("ItemKey")->IsNull()
                ? isUnknown
                : ScannedItemStatus(field("Archive")->AsBoolean(), field("Custody")->AsBoolean(),
                                    field("FoundLocno")->AsString(),
                                    field("ExpectedLocno")->AsString())));
    };
}

TReconciliation::~TReconciliation() = default;

// Any scope other than msScannedLocations reads as the whole inventory.
QString MissingScopeText(TMissingScope AScope) {
    return AScope == msScannedLocations ? QStringLiteral("in the scanned locations")
                                        : QStringLiteral("in every location of the inventory");
}

// ---- The scanned numbers on the server ---------------------------------------------------------

void FillScannedTable(TMSConnection* AConnection, const QStringList& AEvpnos,
                      const QList<qint64>& ALocnos, const TProgressEvent& AProgress) {
    // Keeps the first of each compared form and drops the rest, location included. Example: "A1",
    // "a1 ", "B2" keeps rows 0 and 2, so the total is 2. The original text of the kept number is
    // uploaded; the server's own comparison makes it match either spelling.
    QList<qsizetype> rows; // of AEvpnos, the first of each compared form
    {
        QSet<QString> seen;
        seen.reserve(AEvpnos.size());
        rows.reserve(AEvpnos.size());
        for (qsizetype i = 0; i < AEvpnos.size(); ++i) {
            const QString compared = ComparedForm(AEvpnos[i]);
            if (!seen.contains(compared)) {
                seen.insert(compared);
                rows.append(i);
            }
        }
    }
    const int total = int(rows.size());
    const auto progress = [&](int ADone) {
        if (AProgress) {
            AProgress(ADone, total);
        }
    };
    // Progress starts at 0 of the deduplicated total before the first statement is sent.
    progress(0);
    // A table left by a run that failed half-way goes first.
    AConnection->ExecSQL(DropScannedSql);
    AConnection->ExecSQL(CreateScannedSql);
    try {
        // One statement per batch: as many round trips as batches, each text prepared once.
        QString batchSql;
        int batchRows = -1;
        QVariantList values;
        const int batch = TReconciliation::InsertBatch;
        // The statement text is rebuilt only when a batch's size differs from the previous one.
        // With a batch of 100 and 250 numbers, the batches hold 100, 100 and 50 rows, the text is
        // built twice, and progress reports 100, 200 and 250.
        for (qsizetype start = 0; start < rows.size(); start += batch) {
            const int count = int(std::min<qsizetype>(batch, rows.size() - start));
            if (count != batchRows) {
                batchRows = count;
                batchSql = QStringLiteral("insert into #ScannedEvpno (Evpno, Locno) values ");
                for (int i = 0; i < count; ++i) {
                    batchSql += QStringLiteral("%1(:E%2, :L%2)")
                                    .arg(i ? QStringLiteral(", ") : QString())
                                    .arg(i);
                }
            }
            // Values go in pairs, the number then its location, matching :E0, :L0, :E1, :L1 as
            // they appear in the text.
            values.clear();
            for (int i = 0; i < count; ++i) {
                const qsizetype row = rows[start + i];
                values.append(AEvpnos[row]);
                // A number without a matching location gets a typed null, so Locno is stored as
                // null.
                values.append(row < ALocnos.size() ? QVariant(ALocnos[row])
                                                   : QVariant(QMetaType::fromType<qint64>()));
            }
            AConnection->ExecSQL(batchSql, values);
            progress(int(start) + count);
        }
    } catch (...) {
        // The partly filled table is dropped before the error propagates.
        DropScannedTable(AConnection);
        throw;
    }
}

// Only the framework's Exception is swallowed here; anything else still propagates.
void DropScannedTable(TMSConnection* AConnection) {
    try {
        AConnection->ExecSQL(DropScannedSql);
    } catch (const Exception&) {
        // The connection may be gone; its temporary table went with it.
    }
}

// The query is closed first, so a failure before Open leaves it closed rather than showing the
// previous result.
void TReconciliation::FindMissingItems(const QString& AInventoryKey,
                                       const QStringList& AScannedEvpnos,
                                       const QList<qint64>& AScannedLocnos) {
    qryMissingItems->Close();
    FillScannedTable(FConnection, AScannedEvpnos, AScannedLocnos, OnProgress);
    try {
        qryMissingItems->SetSQL(MissingItemsSql.arg(
            ScannedCondition, FMissingScope == msScannedLocations ? ScannedLocations : QString()));
        qryMissingItems->ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
        qryMissingItems->Open();
    } catch (...) {
        DropScannedTable(FConnection);
        throw;
    }
    // This drop is not guarded: an error from it propagates after qryMissingItems has opened.
    FConnection->ExecSQL(DropScannedSql);
}

// Reads by row number, so the table's current row is not moved. The two lists keep tblItems' row
// order and stay the same length.
void ScannedNumbers(TdtmInventory* AModule, QStringList& AEvpnos, QList<qint64>& ALocnos) {
    TVirtualTable* items = AModule->tblItems;
    const TField* evpno = items->FieldByName(ItemColumn(rcEvpno).Name);
    const TField* found = items->FieldByName(ItemColumn(rcFoundLocno).Name);
    AEvpnos.clear();
    ALocnos.clear();
    AEvpnos.reserve(items->RecordCount());
    ALocnos.reserve(items->RecordCount());
    for (int row = 0; row < items->RecordCount(); ++row) {
        AEvpnos.append(items->FieldValueAt(row, evpno).toString());
        ALocnos.append(items->FieldValueAt(row, found).toLongLong());
    }
}

void TReconciliation::FindMissingScannedItems(TdtmInventory* AModule) {
    QStringList numbers;
    QList<qint64> locations;
    ScannedNumbers(AModule, numbers, locations);
    FindMissingItems(AModule->InventoryKey(), numbers, locations);
}

// No temporary table is used: the condition reads this inventory's rows in EvidenceInvItems.
void TReconciliation::FindMissingStoredItems(const QString& AInventoryKey) {
    qryMissingItems->Close();
    qryMissingItems->SetSQL(MissingItemsSql.arg(
        StoredCondition, FMissingScope == msScannedLocations ? StoredLocations : QString()));
    qryMissingItems->ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
    qryMissingItems->Open();
}

void TReconciliation::OpenStoredItems(const QString& AInventoryKey) {
    qryStoredItems->Close();
    qryStoredItems->ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
    qryStoredItems->Open();
}

// An unknown key raises EDatabaseError instead of returning empty facts.
TInventoryFacts TReconciliation::InventoryFacts(const QString& AInventoryKey) {
    TInventoryFacts facts;
    if (!ReadInventoryFacts(FConnection, AInventoryKey, facts)) {
        throw EDatabaseError(
            QStringLiteral("There is no inventory with the key %1").arg(AInventoryKey));
    }
    return facts;
}

// Uses the primary agency's ORG, falling back to ORG_ABBREV when ORG is empty. No primary agency
// gives an empty name.
QString TReconciliation::AgencyName() {
    TQvMSQuery query;
    query.SetConnection(FConnection);
    query.SetSQL(QStringLiteral("select ORG, ORG_ABBREV from Cfg..CFGAGNCY where [PRIMARY] = 1"));
    query.Open();
    if (query.IsEmpty()) {
        return QString();
    }
    const QString name = query.FieldByName(QStringLiteral("ORG"))->AsString();
    return name.isEmpty() ? query.FieldByName(QStringLiteral("ORG_ABBREV"))->AsString() : name;
}

// The number is trimmed for the lookup. When several users share it, the first by name wins. When
// there is no user or the query fails, APerNo comes back as it was passed, untrimmed.
QString TReconciliation::UserNameByPerNo(const QString& APerNo) {
    TQvMSQuery query;
    query.SetConnection(FConnection);
    query.SetSQL(QStringLiteral("select UserName from EmpMast..Users where PerNo = :PerNo "
                                "order by UserName"));
    query.ParamByName(QStringLiteral("PerNo")).SetAsString(APerNo.trimmed());
    try {
        query.Open();
    } catch (const EDatabaseError&) {
        // A login of the records database may not see the user tables.
        return APerNo;
    }
    return query.IsEmpty() ? APerNo : query.FieldByName(QStringLiteral("UserName"))->AsString();
}

// TotalScanned is taken from the caller, and DistinctScanned is the count of the dataset's rows.
// An inactive or null dataset leaves every status count at 0. Missing counts the open
// qryMissingItems rows only, so it is 0 until FindMissingItems has run.
TReconciliationSummary TReconciliation::Summarize(TDataSet* AScanned, const QString& AKnownField,
                                                  int ATotalScanned) const {
    TReconciliationSummary summary;
    summary.TotalScanned = ATotalScanned;
    if (AScanned && AScanned->Active()) {
        const TField* archive = AScanned->FieldByName(QStringLiteral("Archive"));
        const TField* custody = AScanned->FieldByName(QStringLiteral("Custody"));
        const TField* found = AScanned->FieldByName(QStringLiteral("FoundLocno"));
        const TField* expected = AScanned->FieldByName(QStringLiteral("ExpectedLocno"));
        const TField* known = AScanned->FieldByName(AKnownField);
        const int rows = AScanned->RecordCount();
        summary.DistinctScanned = rows;
        const auto text = [](const QVariant& AValue) {
            return AValue.isNull() ? QString() : AValue.toString();
        };
        // By row number, so the user's current row stays where it is.
        for (int row = 0; row < rows; ++row) {
            const TItemStatus status =
                AScanned->FieldValueAt(row, known).isNull()
                    ? isUnknown
                    : ScannedItemStatus(AScanned->FieldValueAt(row, archive).toBool(),
                                        AScanned->FieldValueAt(row, custody).toBool(),
                                        text(AScanned->FieldValueAt(row, found)),
                                        text(AScanned->FieldValueAt(row, expected)));
            // Any status other than the four named ones is counted as not in custody.
            switch (status) {
            case isMatch:
                ++summary.Match;
                break;
            case isWrongLocation:
                ++summary.WrongLocation;
                break;
            case isArchived:
                ++summary.Archived;
                break;
            case isUnknown:
                ++summary.Unknown;
                break;
            default:
                ++summary.NotInCustody;
                break;
            }
        }
    }
    summary.Missing = qryMissingItems->Active() ? qryMissingItems->RecordCount() : 0;
    return summary;
}

TReconciliationSummary TReconciliation::SummarizeScannedItems(TdtmInventory* AModule) const {
    // A scan whose Custody is null is counted as unknown.
    return Summarize(AModule->tblItems, ItemColumn(rcCustody).Name, AModule->TotalScannedItems());
}

TReportTable TReconciliation::MissingTable() const {
    return MakeTable("Missing Items", qryMissingItems);
}

TReportTable TReconciliation::StoredItemsTable() const {
    // The stored scans appear in a report under the same title as scans loaded from the handheld.
    return MakeTable("Scanned Items", qryStoredItems);
}
