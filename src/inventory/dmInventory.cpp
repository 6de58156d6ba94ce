/*
 * The evidence-inventory data module. It opens the database and lists the open inventories, with
 * each one's locations and stored items as detail queries. It holds the scanned items in tblItems
 * with a computed status per row, and imports them. LoadScannedItems fills tblItems from the
 * handheld's scans, looking each number up in the item master. ImportScannedItems checks the key,
 * the inventory and the number lengths, then writes EvidenceInvItems and the accepted or matching
 * location moves in one transaction, batching requests to a server over the network.
 * TProgressReport throttles the progress callbacks of both loops.
 */
#include "inventory/dmInventory.h"

#include "dbframework/QvDBLib.h"
#include "dbframework/QvUniqueID.h"
#include "inventory/DeviceExchangeFiles.h"
#include "inventory/ItemColumns.h"
#include "inventory/UEvidenceAccess.h"
#include "platform/runtime/Exception.h"

#include <QDateTime>

#include <algorithm>
#include <memory>

// The module's global instance; the destructor clears it only when it points to the module being
// destroyed.
TdtmInventory* dtmInventory = nullptr;

// Returns an empty string for a value outside the enum.
QString ItemStatusText(TItemStatus AStatus) {
    switch (AStatus) {
    case isUnknown:
        return QStringLiteral("Unknown");
    case isMatch:
        return QStringLiteral("Match");
    case isArchived:
        return QStringLiteral("Archived");
    case isMissing:
        return QStringLiteral("Missing");
    case isWrongLocation:
        return QStringLiteral("Wrong Location");
    case isNotInCustody:
        return QStringLiteral("Not In Custody");
    case isTooLong:
        return QStringLiteral("Number Too Long");
    case isLocationUpdated:
        return QStringLiteral("Location Updated");
    }
    return QString();
}

// The checks come in a fixed order: archive, then custody, then location. For example, an archived
// item found in the wrong place reads Archived. The locations are compared as text, so "12"
// against "15" gives Wrong Location.
TItemStatus ScannedItemStatus(bool AArchive, bool ACustody, const QString& AFoundLocno,
                              const QString& AExpectedLocno) {
    if (AArchive) {
        return isArchived;
    }
    if (!ACustody) {
        return isNotInCustody;
    }
    if (AFoundLocno != AExpectedLocno) {
        return isWrongLocation;
    }
    return isMatch;
}

int EvidenceNumberWidth() {
    return ItemColumn(rcEvpno).Size;
}

// Joins the non-empty location parts with '/'. For example, building "A", an empty room and
// SUBLOC1 "3" give "A/3". Rows without a building are left out.
const QStringList& EvpLocLookupSql() {
    static const QStringList sql = {
        QStringLiteral("-- Meant only for lookup lists of location descriptions"),
        QStringLiteral("SELECT"),
        QStringLiteral("  (CASE WHEN (BUILDING <> '') AND (BUILDING IS NOT NULL) THEN BUILDING"),
        QStringLiteral("  ELSE '' END) +"),
        QStringLiteral("  (CASE WHEN (ROOM <> '') AND (ROOM IS NOT NULL) THEN '/' + ROOM"),
        QStringLiteral("  ELSE '' END) +"),
        QStringLiteral("  (CASE WHEN (SUBLOC1 <> '') AND (SUBLOC1 IS NOT NULL) THEN '/' + SUBLOC1"),
        QStringLiteral("  ELSE '' END) +"),
        QStringLiteral("  (CASE WHEN (SUBLOC2 <> '') AND (SUBLOC2 IS NOT NULL) THEN '/' + SUBLOC2"),
        QStringLiteral("  ELSE '' END) +"),
        QStringLiteral("  (CASE WHEN (SUBLOC3 <> '') AND (SUBLOC3 IS NOT NULL) THEN '/' + SUBLOC3"),
        QStringLiteral("  ELSE '' END) AS [Description],"),
        QStringLiteral("  LOCNO, UNIQUEKEY"),
        QStringLiteral("FROM"),
        QStringLiteral("  EVP_LOC"),
        QStringLiteral("WHERE"),
        QStringLiteral("  (BUILDING <> '') AND (BUILDING IS NOT NULL)"),
        QStringLiteral("ORDER BY"),
        QStringLiteral("  BUILDING, ROOM, SUBLOC1, SUBLOC2, SUBLOC3"),
    };
    return sql;
}

// The query belongs to AOwner. Its fields are read-only and match the lookup field's size of 79.
TQvMSQuery* NewLocationLookup(TComponent* AOwner, TMSConnection* AConnection) {
    auto* lookup = new TQvMSQuery(AOwner);
    lookup->SetName(QStringLiteral("qryEvpLocLookup"));
    lookup->SetConnection(AConnection);
    lookup->SetSQL(EvpLocLookupSql());
    lookup->AddField(QStringLiteral("Description"), ftString, 79)->SetReadOnly(true);
    lookup->AddField(QStringLiteral("LOCNO"), ftLargeint)->SetReadOnly(true);
    return lookup;
}

namespace {

// The left join returns every location. IL.UniqueKey is null where the location is not linked to
// the inventory bound as :UniqueKey.
const QStringList EvidenceInvLocationsSql = {
    QStringLiteral("select EL.LOCNO LOCNO, IL.UniqueKey, IL.EvidenceInvKey"),
    QStringLiteral("from EVP_LOC EL"),
    QStringLiteral("left outer join EvidenceInvLocations IL on "),
    QStringLiteral("((EL.LOCNO = IL.LOCNO) and (IL.EvidenceInvKey = :UniqueKey))"),
};

const QStringList EvidenceInvItemsSql = {
    QStringLiteral("select *"),
    QStringLiteral("from EvidenceInvItems"),
    QStringLiteral("where EvidenceInvKey = :EvidenceInvKey"),
};

// The evidence number is bound where the statement once took it as a quoted literal.
const QString ItemSql = QStringLiteral(
    "SELECT Cfg.Description AS ARTICLE, EVP_PRP.EVPNO, EVP_PRP.DESCRIPT, EVP_PRP.SERNO, "
    "EVP_PRP.OAN, "
    "EVP_PRP.MODELNO, EVP_PRP.BRAND, EVP_PRP.LOCNO, EVP_PRP.ARCHIVE, EVP_PRP.CUSTODY FROM EVP_PRP "
    "LEFT JOIN Cfg..CfgPropertyType Cfg ON Cfg.UniqueKey = EVP_PRP.FK_PropertyType WHERE "
    "EVP_PRP.EVPNO = :Evpno");

const QString InventorySql =
    QStringLiteral("select * from EvidenceInv where UniqueKey = :UniqueKey");

const QString MoveItemSql =
    QStringLiteral("update EVP_PRP set LOCNO = :Locno where EVPNO = :Evpno");

// Over a network an import sends the item master's moves this many to a request, as each request
// costs a round trip and a move is one row of one table; the import's rows and moves touch
// different tables, so sending the moves a little later leaves the same result. Likewise the
// new rows: nine values a row keeps a request well under the 2,100 values SQL Server takes. A
// server in the process gets them one by one: a text of many changes costs it a savepoint.
constexpr int MovesPerRequest = 200;
constexpr int InsertsPerRequest = 200;

// The moves in one text, each the statement above with its values named by its place.
QString MoveItemsSql(int ACount) {
    // For a count of 2 this gives two statements, with parameters Locno0, Evpno0, Locno1 and
    // Evpno1, each on its own CRLF-ended line.
    QString sql;
    for (int i = 0; i < ACount; ++i) {
        sql +=
            QStringLiteral("update EVP_PRP set LOCNO = :Locno%1 where EVPNO = :Evpno%1\r\n").arg(i);
    }
    return sql;
}

// Collects the moves of an import and sends them a request at a time.
class TItemMoves {
public:
    TItemMoves(TMSConnection* AConnection, int AMovesPerRequest)
        : FConnection(AConnection), FMovesPerRequest(AMovesPerRequest) {}

    // FValues alternates a location and an evidence number, matching each statement's parameter
    // order. Reaching 2 × FMovesPerRequest values sends a full request.
    void Add(qint32 ALocno, const QString& AEvpno) {
        FValues << QString::number(ALocno) << AEvpno;
        if (FValues.size() >= 2 * FMovesPerRequest) {
            Send();
        }
    }

    // A full request reuses the cached text. A single move uses the one-statement text. A partial
    // final batch builds a text for its own size. With FMovesPerRequest 1 (in process) every Add
    // sends right away through MoveItemSql.
    void Send() {
        if (FValues.isEmpty()) {
            return;
        }
        const int count = int(FValues.size() / 2);
        if (count == FMovesPerRequest && count > 1) {
            if (FFullSql.isEmpty()) {
                FFullSql = MoveItemsSql(count);
            }
            FConnection->ExecSQL(FFullSql, FValues);
        } else if (count == 1) {
            FConnection->ExecSQL(MoveItemSql, FValues);
        } else {
            FConnection->ExecSQL(MoveItemsSql(count), FValues);
        }
        FValues.clear();
    }

private:
    TMSConnection* FConnection;
    int FMovesPerRequest;
    QVariantList FValues;
    QString FFullSql;
};

TField* ReadOnlyField(TField* AField) {
    AField->SetReadOnly(true);
    return AField;
}

void SetStringParam(TQvMSQuery* AQuery, const QString& AName, int ASize) {
    TParam& param = AQuery->ParamByName(AName);
    param.SetDataType(ftString);
    param.SetSize(ASize);
}

} // namespace

// The step is 1/200 of the total but at least 1. For example, a total of 1000 reports at 0, 5, 10,
// ... and 1000. A total below 400 reports every row or every other one.
TProgressReport::TProgressReport(const TProgressEvent& AEvent, int ATotal)
    : FEvent(AEvent), FTotal(ATotal), FStep(std::max(1, ATotal / 200)), FNext(FStep) {
    if (FEvent) {
        FEvent(0, FTotal);
    }
}

// Reports when the step is reached and always at the total, so the last call shows completion.
void TProgressReport::Done(int ADone) {
    if (FEvent && (ADone >= FNext || ADone == FTotal)) {
        FNext = ADone + FStep;
        FEvent(ADone, FTotal);
    }
}

// ---- Construction ------------------------------------------------------------------------------

TdtmInventory::TdtmInventory(TComponent* AOwner) : TComponent(AOwner) {
    CreateComponents();
    DataModuleCreate();
}

TdtmInventory::TdtmInventory(TComponent* AOwner, const QString& AConnectionStringOverlay)
    : TComponent(AOwner), FConnectionStringOverlay(AConnectionStringOverlay) {
    CreateComponents();
    DataModuleCreate();
}

TdtmInventory::~TdtmInventory() {
    if (dtmInventory == this) {
        dtmInventory = nullptr;
    }
}

// Builds the components in dependency order: configuration, database, the open-inventory list
// (DateEnd null), then its detail queries and the scan table.
void TdtmInventory::CreateComponents() {
    SetName(QStringLiteral("dtmInventory"));
    QvConfigInfo = MakeComponent<TQvConfigInfo>(this, "QvConfigInfo");
    if (!FConnectionStringOverlay.isEmpty()) {
        QvConfigInfo->SetOverrideSettings(true);
        QvConfigInfo->SetConnectionStringOverlay(FConnectionStringOverlay);
    }
    dbEvidence = MakeComponent<TQvSQLDatabase>(this, "dbEvidence");
    dbEvidence->Options().ReadProvider(QStringLiteral("SQLOLEDB.1"));
    dbEvidence->SetQvConfigInfo(QvConfigInfo);
    dbEvidence->SetProgramName(QStringLiteral("EVIDENCE"));

    qryEvidenceInv = MakeQuery(this, "qryEvidenceInv", dbEvidence,
                               {QStringLiteral("select * from EvidenceInv where DateEnd is null")});
    qryEvidenceInv->AddField(QStringLiteral("UniqueKey"), ftString, 22);
    qryEvidenceInv->AddField(QStringLiteral("Description"), ftString, 100);
    qryEvidenceInv->AddField(QStringLiteral("DateStart"), ftDateTime);
    qryEvidenceInv->AddField(QStringLiteral("IsPartial"), ftBoolean);
    // Moving to another inventory re-reads its locations and stored items.
    qryEvidenceInv->AfterScroll = [this](TDataSet* ADataSet) {
        qryEvidenceInvAfterScroll(ADataSet);
    };

    dsEvidenceInv = MakeComponent<TDataSource>(this, "dsEvidenceInv");
    dsEvidenceInv->SetDataSet(qryEvidenceInv);

    qryEvpLocLookup = MakeQuery(this, "qryEvpLocLookup", dbEvidence, EvpLocLookupSql());
    ReadOnlyField(qryEvpLocLookup->AddField(QStringLiteral("Description"), ftString, 79));
    ReadOnlyField(qryEvpLocLookup->AddField(QStringLiteral("LOCNO"), ftLargeint));

    qryEvidenceInvLocations =
        MakeQuery(this, "qryEvidenceInvLocations", dbEvidence, EvidenceInvLocationsSql);
    // The data source makes these queries details of the selected inventory; the parameter is
    // typed as a 22-character string like the keys.
    qryEvidenceInvLocations->SetDataSource(dsEvidenceInv);
    SetStringParam(qryEvidenceInvLocations, QStringLiteral("UniqueKey"), 22);
    qryEvidenceInvLocations->AddField(QStringLiteral("UniqueKey"), ftString, 22);
    qryEvidenceInvLocations->AddField(QStringLiteral("EvidenceInvKey"), ftString, 22);
    qryEvidenceInvLocations->AddField(QStringLiteral("Locno"), ftLargeint);
    // The location description is looked up through qryEvpLocLookup by Locno, not stored.
    qryEvidenceInvLocations->AddLookupField(QStringLiteral("Description"), ftString, 79,
                                            QStringLiteral("Locno"), qryEvpLocLookup,
                                            QStringLiteral("LOCNO"), QStringLiteral("Description"));

    qryEvidenceInvItems = MakeQuery(this, "qryEvidenceInvItems", dbEvidence, EvidenceInvItemsSql);
    qryEvidenceInvItems->SetDataSource(dsEvidenceInv);
    SetStringParam(qryEvidenceInvItems, QStringLiteral("EvidenceInvKey"), 22);

    tblItems = MakeComponent<TVirtualTable>(this, "tblItems");
    const auto field = [this](TReportColumn AColumn) {
        return AddItemField(tblItems, AColumn, qryEvpLocLookup);
    };
    // Whole, however long the scanned line: a number is never cut into another one.
    FEvpno = AddItemField(tblItems, rcEvpno, nullptr, MaxScanLength);
    // The field keeps the whole scan, but only the database's width shows; longer numbers get the
    // status Number Too Long.
    FEvpno->SetDisplayWidth(EvidenceNumberWidth());
    field(rcFoundLocation);
    field(rcExpectedLocation);
    FArchive = field(rcArchive);
    FCustody = field(rcCustody);
    FArticle = field(rcArticle);
    FDescription = field(rcDescription);
    FSerno = field(rcSerno);
    FOAN = field(rcOAN);
    FModelno = field(rcModelno);
    FBrand = field(rcBrand);
    FFoundLocno = field(rcFoundLocno);
    FExpectedLocno = field(rcExpectedLocno);
    FStatus = field(rcStatus);
    // Not a column of its own: the status shows it.
    FLocationAccepted = tblItems->AddField(QStringLiteral("LocationAccepted"), ftBoolean);
    FLocationAccepted->SetVisible(false);
    tblItems->OnCalcFields = [this](TDataSet* ADataSet) { tblItemsCalcFields(ADataSet); };

    dsItems = MakeComponent<TDataSource>(this, "dsItems");
    dsItems->SetDataSet(tblItems);
}

void TdtmInventory::DataModuleCreate() {
    // Opening the table opens its lookup source: the location list is read here, once.
    tblItems->Open();
    ClearScannedItems();
}

// ---- Inventories -------------------------------------------------------------------------------

bool ReadInventoryFacts(TMSConnection* AConnection, const QString& AKey, TInventoryFacts& AFacts) {
    // Returns false when no row has the key. A result without a DateEnd column, or with a null
    // one, leaves DateEnd invalid, which RefuseUnlessOpen reads as open.
    TQvMSQuery query;
    query.SetConnection(AConnection);
    query.SetSQL(InventorySql);
    query.ParamByName(QStringLiteral("UniqueKey")).SetAsString(AKey);
    query.Open();
    if (query.IsEmpty()) {
        return false;
    }
    AFacts.Key = query.FieldByName(QStringLiteral("UniqueKey"))->AsString();
    AFacts.Description = query.FieldByName(QStringLiteral("Description"))->AsString();
    AFacts.DateStart = query.FieldByName(QStringLiteral("DateStart"))->AsDateTime();
    AFacts.IsPartial = query.FieldByName(QStringLiteral("IsPartial"))->AsBoolean();
    const TField* end = query.FindField(QStringLiteral("DateEnd"));
    AFacts.DateEnd = end && !end->IsNull() ? end->AsDateTime() : QDateTime();
    return true;
}

bool TdtmInventory::GetInventoryInfo(const QString& AInventoryKey, QString& ADescription) {
    TInventoryFacts facts;
    if (!ReadInventoryFacts(dbEvidence, AInventoryKey, facts)) {
        return false;
    }
    ADescription = facts.Description;
    return true;
}

// Needs a selected open inventory. For a partial inventory only linked locations are marked
// included; otherwise every location is.
QStringList TdtmInventory::PreparedInventoryLines() {
    if (!qryEvidenceInv->Active() || qryEvidenceInv->IsEmpty()) {
        qryEvidenceInv->DatabaseError(QStringLiteral("No open inventory is selected"));
    }
    const QString key = qryEvidenceInv->FieldByName(QStringLiteral("UniqueKey"))->AsString();
    const QString description =
        qryEvidenceInv->FieldByName(QStringLiteral("Description"))->AsString();
    const bool partial = qryEvidenceInv->FieldByName(QStringLiteral("IsPartial"))->AsBoolean();

    RefreshKeepingPosition(qryEvidenceInvLocations, true, QString());
    const TField* link = qryEvidenceInvLocations->FieldByName(QStringLiteral("UniqueKey"));
    const TField* locno = qryEvidenceInvLocations->FieldByName(QStringLiteral("Locno"));
    const TField* locationDescription =
        qryEvidenceInvLocations->FieldByName(QStringLiteral("Description"));
    QList<TInventoryLocation> locations;
    locations.reserve(qryEvidenceInvLocations->RecordCount());
    for (qryEvidenceInvLocations->First(); !qryEvidenceInvLocations->Eof();
         qryEvidenceInvLocations->Next()) {
        locations.append(TInventoryLocation{locno->AsInteger(), locationDescription->AsString(),
                                            !partial || !link->IsNull()});
    }
    return InventoryFileLines(key, description, locations);
}

void TdtmInventory::qryEvidenceInvAfterScroll(TDataSet* ADataSet) {
    RefreshKeepingPosition(qryEvidenceInvLocations, true, QString());
    RefreshKeepingPosition(qryEvidenceInvItems, true, QString());
}

// ---- Scanned items -----------------------------------------------------------------------------

void TdtmInventory::ClearScannedItems() {
    // Clears the key as well, so ImportScannedItems refuses until new scans are loaded.
    tblItems->Clear();
    FInventoryKey.clear();
    FTotalScannedItems = 0;
}

// One row per distinct scanned item, unlike FTotalScannedItems, which counts every scan given.
int TdtmInventory::DistinctScannedItems() const {
    return tblItems->RecordCount();
}

// The key and the total are set before the rows, so a failure partway leaves them describing the
// full load. Only the scans LastScanPerItem keeps become rows.
void TdtmInventory::LoadScannedItems(const QString& AInventoryKey, const QList<TScan>& AScans) {
    TControlsDisabled quiet(tblItems);
    ClearScannedItems();
    FInventoryKey = AInventoryKey;
    FTotalScannedItems = int(AScans.size());
    const QList<TScan> kept = LastScanPerItem(AScans);
    TProgressReport progress(OnProgress, int(kept.size()));
    int done = 0;
    for (const TScan& scan : kept) {
        AddScannedItem(scan);
        progress.Done(++done);
    }
}

// The row is posted even when the item master lacks the number. Its custody then stays null, which
// GetItemStatus reads as Unknown.
void TdtmInventory::AddScannedItem(const TScan& AScan) {
    tblItems->Insert();
    try {
        FFoundLocno->SetAsLargeInt(AScan.LocNo);
        FEvpno->SetAsString(AScan.EvpNo);

        TQvMSQuery query;
        query.SetConnection(dbEvidence);
        query.SetSQL(ItemSql);
        query.ParamByName(QStringLiteral("Evpno")).SetAsString(AScan.EvpNo);
        query.Open();
        if (!query.IsEmpty()) {
            const auto text = [&query](const char* AName) {
                return query.FieldByName(QLatin1String(AName))->AsString();
            };
            // Stored as the records spell it, whatever case the label was scanned in.
            FEvpno->SetAsString(text("EVPNO"));
            FExpectedLocno->SetAsString(text("LOCNO"));
            FArticle->SetAsString(text("ARTICLE"));
            FDescription->SetAsString(text("DESCRIPT"));
            FSerno->SetAsString(text("SERNO"));
            FOAN->SetAsString(text("OAN"));
            FModelno->SetAsString(text("MODELNO"));
            FBrand->SetAsString(text("BRAND"));
            FArchive->SetAsBoolean(query.FieldByName(QStringLiteral("ARCHIVE"))->AsBoolean());
            FCustody->SetAsBoolean(query.FieldByName(QStringLiteral("CUSTODY"))->AsBoolean());
        }
        tblItems->Post();
    } catch (...) {
        // The rows posted so far stay; the half-filled one goes.
        tblItems->Cancel();
        throw;
    }
}

// Edits and posts the current row. Taking the acceptance back stores null rather than false.
void TdtmInventory::SetFoundLocationAccepted(bool AAccepted) {
    tblItems->Edit();
    if (AAccepted) {
        FLocationAccepted->SetAsBoolean(true);
    } else {
        FLocationAccepted->SetValue(QVariant());
    }
    tblItems->Post();
}

bool TdtmInventory::FoundLocationAccepted() const {
    return FLocationAccepted->AsBoolean();
}

// Works on tblItems through the cached fields, or on another data set with the same field names.
// An empty set is Unknown except while computing fields.
TItemStatus TdtmInventory::GetItemStatus(TDataSet* ADataSet) {
    if (ADataSet->IsEmpty() && ADataSet->State() != dsCalcFields) {
        return isUnknown;
    }
    const bool own = ADataSet == tblItems;
    const auto field = [&](TField* AOwn, const char* AName) {
        return own ? AOwn : ADataSet->FieldByName(QLatin1String(AName));
    };
    // Length is checked first, so an over-long number is Number Too Long whatever the records say.
    if (field(FEvpno, "Evpno")->AsString().size() > EvidenceNumberWidth()) {
        return isTooLong;
    }
    // A number the item master knows always has its custody flag; an unknown one has none.
    if (field(FCustody, "Custody")->IsNull()) {
        return isUnknown;
    }
    const TItemStatus status = ScannedItemStatus(
        field(FArchive, "Archive")->AsBoolean(), field(FCustody, "Custody")->AsBoolean(),
        field(FFoundLocno, "FoundLocno")->AsString(),
        field(FExpectedLocno, "ExpectedLocno")->AsString());
    // An accepted wrong location reads Location Updated. For example, found 12, expected 15,
    // accepted.
    if (status == isWrongLocation) {
        const TField* accepted =
            own ? FLocationAccepted : ADataSet->FindField(QStringLiteral("LocationAccepted"));
        if (accepted && accepted->AsBoolean()) {
            return isLocationUpdated;
        }
    }
    return status;
}

void TdtmInventory::tblItemsCalcFields(TDataSet* ADataSet) {
    TField* status =
        ADataSet == tblItems ? FStatus : ADataSet->FieldByName(QStringLiteral("Status"));
    status->SetAsString(ItemStatusText(GetItemStatus(ADataSet)));
}

// ---- Import ------------------------------------------------------------------------------------

void TdtmInventory::RefuseTooLongNumbers() {
    // Reads every row by index without moving the cursor. Any over-long number refuses the whole
    // import before anything is written.
    const int width = EvidenceNumberWidth();
    QStringList tooLong;
    for (int row = 0; row < tblItems->RecordCount(); ++row) {
        const QString evpno = tblItems->FieldValueAt(row, FEvpno).toString();
        if (evpno.size() > width) {
            tooLong.append(evpno);
        }
    }
    if (tooLong.isEmpty()) {
        return;
    }
    // The wording follows the count. With two numbers it says "are", "those rows" and "labels".
    throw EUserError(
        QStringLiteral("%1 of the scanned evidence numbers %2 longer than the %3 characters the "
                       "database keeps, for example \"%4\". Nothing was imported. Delete %5 "
                       "(status \"%6\") or correct the label%7 and scan again.")
            .arg(tooLong.size())
            .arg(tooLong.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"))
            .arg(width)
            .arg(tooLong.first())
            .arg(tooLong.size() == 1 ? QStringLiteral("that row") : QStringLiteral("those rows"))
            .arg(ItemStatusText(isTooLong))
            .arg(tooLong.size() == 1 ? QString() : QStringLiteral("s")));
}

// Throws a user error both for an unknown key and for an inventory with a valid DateEnd.
void TdtmInventory::RefuseUnlessOpen(const QString& AKey) {
    TInventoryFacts facts;
    if (!ReadInventoryFacts(dbEvidence, AKey, facts)) {
        throw EUserError(
            QStringLiteral("The handheld was prepared for an inventory the database does not "
                           "know (key %1). Nothing was imported; the scans stay on the handheld. "
                           "Prepare the handheld for an open inventory and scan again.")
                .arg(AKey));
    }
    if (facts.DateEnd.isValid()) {
        throw EUserError(
            QStringLiteral("The handheld was prepared for the inventory \"%1\" (key %2), which is "
                           "closed. Nothing was imported; the scans stay on the handheld. "
                           "Prepare the handheld for an open inventory and scan again.")
                .arg(facts.Description, AKey));
    }
}

// Goes through tblItems once. Each row updates the stored item with the same number (letter case
// ignored) or appends a new one. Commit comes only after the held inserts and the moves are sent.
// On success the scan table is emptied.
TdtmInventory::TImportResult TdtmInventory::ImportScannedItems() {
    // Rows under an empty key would belong to no inventory.
    if (FInventoryKey.isEmpty()) {
        tblItems->DatabaseError(
            QStringLiteral("The scanned items were loaded without an inventory key"));
    }
    RefuseTooLongNumbers();
    // Asked before the transaction: the first call may still have to log the user in.
    const QString userId = EvidenceUserPerNo();
    const QString key = FInventoryKey;
    TControlsDisabled quiet(tblItems);
    TImportResult result;
    result.InventoryKey = key;
    // One stamp for the whole import, so its rows can be told apart from other imports'.
    QDateTime stamp = QDateTime::currentDateTime();
    stamp.setTime(QTime(stamp.time().hour(), stamp.time().minute(), stamp.time().second()));
    result.ScanDate = stamp;

    // Begun through the connection, so that the server's write lock is taken now and nobody
    // commits between the read of the stored items and the writes.
    dbEvidence->StartTransaction();
    try {
        // Under the transaction's write lock: nobody closes it between the check and the writes.
        RefuseUnlessOpen(key);
        qryEvidenceInvItems->Close();
        qryEvidenceInvItems->ParamByName(QStringLiteral("EvidenceInvKey")).SetAsString(key);
        qryEvidenceInvItems->Open();
        TField* storedUniqueKey = qryEvidenceInvItems->FieldByName(QStringLiteral("UniqueKey"));
        TField* storedInventory =
            qryEvidenceInvItems->FieldByName(QStringLiteral("EvidenceInvKey"));
        TField* storedEvpno = qryEvidenceInvItems->FieldByName(QStringLiteral("Evpno"));
        TField* storedFound = qryEvidenceInvItems->FieldByName(QStringLiteral("FoundLocno"));
        TField* storedExpected = qryEvidenceInvItems->FieldByName(QStringLiteral("ExpectedLocno"));
        TField* storedArchive = qryEvidenceInvItems->FieldByName(QStringLiteral("Archive"));
        TField* storedCustody = qryEvidenceInvItems->FieldByName(QStringLiteral("Custody"));
        TField* storedScanDate = qryEvidenceInvItems->FieldByName(QStringLiteral("ScanDate"));
        TField* storedUserId = qryEvidenceInvItems->FieldByName(QStringLiteral("UserID"));

        // Counts rows against the distinct scans in tblItems.
        TProgressReport progress(OnProgress, tblItems->RecordCount());
        // Within the server's process the moves go one at a time and inserts are not held back;
        // over a network both are batched as the constants describe.
        const bool inProcess = dbEvidence->Driver().InProcess();
        TItemMoves moves(dbEvidence, inProcess ? 1 : MovesPerRequest);
        qryEvidenceInvItems->SetInsertsPerRequest(inProcess ? 0 : InsertsPerRequest);
        int done = 0;
        for (tblItems->First(); !tblItems->Eof(); tblItems->Next()) {
            const QString evpno = FEvpno->AsString();
            if (qryEvidenceInvItems->Locate(QStringLiteral("Evpno"), evpno, loCaseInsensitive)) {
                qryEvidenceInvItems->Edit();
            } else {
                qryEvidenceInvItems->Append();
                ++result.Inserted;
                // New rows get a fresh unique key and the inventory key; updated rows keep theirs.
                storedUniqueKey->SetAsString(CreateUniqueKey());
                storedEvpno->SetAsString(evpno);
                storedInventory->SetAsString(key);
            }
            const qint32 found = FFoundLocno->AsInteger();
            const qint32 expected = FExpectedLocno->AsInteger();
            storedFound->SetAsInteger(found);
            storedExpected->SetAsInteger(expected);
            storedArchive->SetAsBoolean(FArchive->AsBoolean());
            storedCustody->SetAsBoolean(FCustody->AsBoolean());
            storedScanDate->SetAsDateTime(stamp);
            storedUserId->SetAsString(userId);
            qryEvidenceInvItems->Post();
            ++result.Rows;
            // An acceptance counts only where the locations differ.
            const bool accepted = FLocationAccepted->AsBoolean() && found != expected;
            // Only matching or accepted locations become moves, so a wrong location that was not
            // accepted leaves the item master as it was. Found 12 and expected 12 sends a move to
            // 12 with Moved unchanged. Found 12, expected 15 and accepted moves the item to 12 and
            // adds one to Moved.
            if (found == expected || accepted) {
                moves.Add(found, evpno);
                result.Moved += accepted ? 1 : 0;
            }
            progress.Done(++done);
        }
        // Held inserts are flushed and batching is switched off before the moves and the commit,
        // so every row is inside the transaction.
        qryEvidenceInvItems->SendHeldInserts();
        qryEvidenceInvItems->SetInsertsPerRequest(0);
        moves.Send();
        dbEvidence->Commit();
    } catch (...) {
        // A row left in edit holds its record lock; closing also drops rows the rollback
        // takes back, and the new rows not yet sent.
        qryEvidenceInvItems->Cancel();
        qryEvidenceInvItems->Close();
        qryEvidenceInvItems->SetInsertsPerRequest(0);
        if (dbEvidence->InTransaction()) {
            try {
                dbEvidence->Rollback();
            } catch (const Exception&) {
                // The error that ended the import is the one to report.
            }
        }
        throw;
    }
    // Cleared only after the commit. A failed import keeps the scans to try again.
    tblItems->Clear();
    return result;
}
