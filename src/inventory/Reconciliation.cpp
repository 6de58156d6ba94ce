#include "inventory/Reconciliation.h"

#include "platform/data/Connection.h"
#include "platform/runtime/Exception.h"

#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString ScannedTable = QStringLiteral("#ScannedEvpno");

// %1 is the condition that finds a scan of the item P. The covered locations are every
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
    "and not exists (%1) "
    "order by P.LOCNO, P.EVPNO");

const QString ScannedCondition =
    QStringLiteral("select 1 from #ScannedEvpno S where S.Evpno = P.EVPNO");
const QString StoredCondition =
    QStringLiteral("select 1 from EvidenceInvItems S where S.EvidenceInvKey = :InventoryKey "
                   "and S.Evpno = P.EVPNO");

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
                   "not null primary key)");
const QString DropScannedSql = QStringLiteral("drop table if exists #ScannedEvpno");

// The server's text comparison ignores letter case and trailing blanks: numbers equal under
// it would break the temporary table's key.
QString ComparedForm(const QString& AEvpno) {
    qsizetype end = AEvpno.size();
    while (end > 0 && AEvpno[end - 1] == QLatin1Char(' ')) {
        --end;
    }
    return AEvpno.left(end).toCaseFolded();
}

// A report table over ADataSet: each report column with the dataset's field of that column.
TReportTable MakeTable(const char* ATitle, TDataSet* ADataSet) {
    TReportTable table;
    table.Title = QLatin1String(ATitle);
    table.DataSet = ADataSet;
    for (int c = 0; c < rcColumnCount; ++c) {
        table.Fields[size_t(c)] = ADataSet->FindField(ItemColumn(TReportColumn(c)).Name);
    }
    return table;
}

} // namespace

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
    if (!FLocationLookup) {
        auto* lookup = new TQvMSQuery(this);
        lookup->SetName(QStringLiteral("qryEvpLocLookup"));
        lookup->SetConnection(AConnection);
        lookup->SetSQL(EvpLocLookupSql());
        lookup->AddField(QStringLiteral("Description"), ftString, 79)->SetReadOnly(true);
        lookup->AddField(QStringLiteral("LOCNO"), ftLargeint)->SetReadOnly(true);
        FLocationLookup = lookup;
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
    qryStoredItems->AddField(QStringLiteral("ItemKey"), ftString, 22);
    AddItemField(qryStoredItems, rcFoundLocation, FLocationLookup);
    AddItemField(qryStoredItems, rcExpectedLocation, FLocationLookup);
    qryStoredItems->OnCalcFields = [](TDataSet* ADataSet) {
        const auto field = [ADataSet](const char* AName) {
            return ADataSet->FieldByName(QLatin1String(AName));
        };
        field("Status")->SetAsString(ItemStatusText(ScannedItemStatus(
            field("Archive")->AsBoolean(), field("Custody")->AsBoolean(),
            field("FoundLocno")->AsString(), field("ExpectedLocno")->AsString())));
    };
}

TReconciliation::~TReconciliation() = default;

void TReconciliation::FindMissingItems(const QString& AInventoryKey,
                                       const QStringList& AScannedEvpnos) {
    qryMissingItems->Close();
    QStringList numbers;
    {
        QSet<QString> seen;
        seen.reserve(AScannedEvpnos.size());
        numbers.reserve(AScannedEvpnos.size());
        for (const QString& evpno : AScannedEvpnos) {
            if (!seen.contains(ComparedForm(evpno))) {
                seen.insert(ComparedForm(evpno));
                numbers.append(evpno);
            }
        }
    }
    const int total = int(numbers.size());
    const auto progress = [&](int ADone) {
        if (OnProgress) {
            OnProgress(ADone, total);
        }
    };
    progress(0);
    // A table left by a run that failed half-way goes first.
    FConnection->ExecSQL(DropScannedSql);
    FConnection->ExecSQL(CreateScannedSql);
    try {
        // One statement per batch: as many round trips as batches, each text prepared once.
        QString batchSql;
        int batchRows = -1;
        QVariantList values;
        for (qsizetype start = 0; start < numbers.size(); start += InsertBatch) {
            const int rows = int(std::min<qsizetype>(InsertBatch, numbers.size() - start));
            if (rows != batchRows) {
                batchRows = rows;
                batchSql = QStringLiteral("insert into #ScannedEvpno (Evpno) values ");
                for (int i = 0; i < rows; ++i) {
                    batchSql += (i ? QStringLiteral(", (:E") : QStringLiteral("(:E")) +
                                QString::number(i) + QLatin1Char(')');
                }
            }
            values.clear();
            for (int i = 0; i < rows; ++i) {
                values.append(numbers[start + i]);
            }
            FConnection->ExecSQL(batchSql, values);
            progress(int(start) + rows);
        }
        qryMissingItems->SetSQL(MissingItemsSql.arg(ScannedCondition));
        qryMissingItems->ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
        qryMissingItems->Open();
    } catch (...) {
        try {
            FConnection->ExecSQL(DropScannedSql);
        } catch (const Exception&) {
            // The error that stopped the search is the one to report.
        }
        throw;
    }
    FConnection->ExecSQL(DropScannedSql);
}

void TReconciliation::FindMissingScannedItems(TdtmInventory* AModule) {
    TVirtualTable* items = AModule->tblItems;
    const TField* evpno = items->FieldByName(QStringLiteral("Evpno"));
    QStringList numbers;
    numbers.reserve(items->RecordCount());
    for (int row = 0; row < items->RecordCount(); ++row) {
        numbers.append(items->FieldValueAt(row, evpno).toString());
    }
    FindMissingItems(AModule->InventoryKey(), numbers);
}

void TReconciliation::FindMissingStoredItems(const QString& AInventoryKey) {
    qryMissingItems->Close();
    qryMissingItems->SetSQL(MissingItemsSql.arg(StoredCondition));
    qryMissingItems->ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
    qryMissingItems->Open();
}

void TReconciliation::OpenStoredItems(const QString& AInventoryKey) {
    qryStoredItems->Close();
    qryStoredItems->ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
    qryStoredItems->Open();
}

TInventoryFacts TReconciliation::InventoryFacts(const QString& AInventoryKey) {
    TInventoryFacts facts;
    if (!ReadInventoryFacts(FConnection, AInventoryKey, facts)) {
        throw EDatabaseError(
            QStringLiteral("There is no inventory with the key %1").arg(AInventoryKey));
    }
    return facts;
}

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
                ScannedItemStatus(AScanned->FieldValueAt(row, archive).toBool(),
                                  AScanned->FieldValueAt(row, custody).toBool(),
                                  text(AScanned->FieldValueAt(row, found)),
                                  text(AScanned->FieldValueAt(row, expected)));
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
            default:
                ++summary.NotInCustody;
                break;
            }
            if (AScanned->FieldValueAt(row, known).isNull()) {
                ++summary.Unknown;
            }
        }
    }
    summary.Missing = qryMissingItems->Active() ? qryMissingItems->RecordCount() : 0;
    return summary;
}

TReconciliationSummary TReconciliation::SummarizeScannedItems(TdtmInventory* AModule) const {
    return Summarize(AModule->tblItems, ItemColumn(rcCustody).Name, AModule->TotalScannedItems());
}

TReportTable TReconciliation::MissingTable() const {
    return MakeTable("Missing Items", qryMissingItems);
}

TReportTable TReconciliation::StoredItemsTable() const {
    return MakeTable("Scanned Items", qryStoredItems);
}
