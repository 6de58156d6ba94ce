/*
 * Counts, per location an inventory covers, the items expected there, the scans made there, the
 * items found elsewhere and the missing ones, and fills tblLocations and the totals from them.
 * Count first lists the covered locations, then uploads the scanned numbers with FillScannedTable
 * and runs two grouped queries over that temporary table, merging their rows into the covered list
 * by location number. The temporary table is dropped on success and on failure alike. The missing
 * scope must be set before Count, since it decides which locations get a missing count.
 */
#include "inventory/LocationProgress.h"

#include "dbframework/QvMSAccess.h"
#include "inventory/dmInventory.h"
#include "platform/data/Connection.h"
#include "platform/runtime/Exception.h"

#include <QHash>
#include <QLocale>

#include <vector>

namespace {

// The covered locations: every location for a full inventory, the linked ones for a partial
// one (a null IsPartial reads as false, as for the missing items).
const QString CoveredLocations =
    QStringLiteral("select L.LOCNO from EVP_LOC L join EvidenceInv I on I.UniqueKey = "
                   ":InventoryKey where I.IsPartial = 0 or I.IsPartial is null or L.LOCNO in "
                   "(select IL.LOCNO from EvidenceInvLocations IL where IL.EvidenceInvKey = "
                   ":InventoryKey)");

// The covered list alone keeps this ordering; the grouped queries are matched to it by location
// number, so their own row order does not matter.
const QString CoveredSql = CoveredLocations + QStringLiteral(" order by L.LOCNO");

// Per covered location: the items the records place there that can be missing, how many of
// them were scanned, and how many of those somewhere else.
const QString ExpectedSql = QStringLiteral(
    "select P.LOCNO as Locno, count(*) as Expected, "
    "sum(case when S.Evpno is null then 0 else 1 end) as Found, "
    "sum(case when S.Evpno is not null and (S.Locno is null or S.Locno <> P.LOCNO) then 1 "
    "else 0 end) as FoundElsewhere "
    "from EVP_PRP P left join #ScannedEvpno S on S.Evpno = P.EVPNO "
    "where P.CUSTODY = 1 and (P.ARCHIVE = 0 or P.ARCHIVE is null) and P.LOCNO in (%1) "
    "group by P.LOCNO");

// The scans made in each location.
const QString ScannedSql = QStringLiteral(
    "select S.Locno as Locno, count(*) as Scanned from #ScannedEvpno S group by S.Locno");

// One covered location's counts, in the order of the covered query. Found counts its expected
// items scanned anywhere, so Expected minus Found is the count of those not scanned at all.
struct TCounts {
    qint64 Locno = 0;
    int Expected = 0;
    int Scanned = 0;
    int Found = 0;
    int FoundElsewhere = 0;
};

} // namespace

// The percent is truncated, e.g. 480 found of 2,000 expected gives 24. The product is taken in 64
// bits so that a large count times 100 cannot overflow int. With no expected items the percent is
// 0 rather than a division by zero.
QString InventoryProgressText(const TInventoryProgress& AProgress) {
    const QLocale locale;
    const int percent = AProgress.ItemsExpected > 0
                            ? int(qint64(AProgress.ItemsFound) * 100 / AProgress.ItemsExpected)
                            : 0;
    return QStringLiteral("Locations scanned %1 of %2; items found %3 of %4 (%5%); missing %6 %7")
        .arg(locale.toString(AProgress.LocationsScanned), locale.toString(AProgress.Locations),
             locale.toString(AProgress.ItemsFound), locale.toString(AProgress.ItemsExpected))
        .arg(percent)
        .arg(locale.toString(AProgress.Missing), MissingScopeText(AProgress.Scope));
}

TLocationProgress::TLocationProgress(TComponent* AOwner, TMSConnection* AConnection,
                                     TDataSet* ALocationLookup)
    : TComponent(AOwner), FConnection(AConnection) {
    // Without a lookup given, the progress creates one owned by itself, so the Location column
    // always has a source.
    if (!ALocationLookup) {
        ALocationLookup = NewLocationLookup(this, AConnection);
    }
    tblLocations = new TVirtualTable(this);
    tblLocations->SetName(QStringLiteral("tblLocations"));
    tblLocations->AddField(QStringLiteral("Locno"), ftLargeint)
        ->SetDisplayLabel(QStringLiteral("Location Number"));
    tblLocations
        ->AddLookupField(QStringLiteral("Location"), ftString, 79, QStringLiteral("Locno"),
                         ALocationLookup, QStringLiteral("LOCNO"), QStringLiteral("Description"))
        ->SetDisplayLabel(QStringLiteral("Location"));
    // The four counts are integer fields, each added with its own header.
    const auto count = [this](const char* AName, const char* ALabel) {
        tblLocations->AddField(QLatin1String(AName), ftInteger)
            ->SetDisplayLabel(QLatin1String(ALabel));
    };
    count("Expected", "Expected");
    count("Scanned", "Scanned");
    count("FoundElsewhere", "Found Elsewhere");
    count("Missing", "Missing");
    tblLocations->SetReadOnly(false);
    tblLocations->Open();
}

TLocationProgress::~TLocationProgress() = default;

// The scope is kept across a clear, so Totals() still names the scope in force.
void TLocationProgress::Clear() {
    TControlsDisabled quiet(tblLocations);
    tblLocations->Clear();
    FTotals = TInventoryProgress();
    FTotals.Scope = FScope;
    FCounted = false;
}

void TLocationProgress::Count(const QString& AInventoryKey, const QStringList& AEvpnos,
                              const QList<qint64>& ALocnos) {
    // Cleared before anything is asked of the server, so a count that throws leaves an empty table
    // and Counted() false.
    Clear();
    std::vector<TCounts> rows;
    QHash<qint64, size_t> byLocno;
    {
        TQvMSQuery covered;
        covered.SetConnection(FConnection);
        covered.SetSQL(CoveredSql);
        covered.ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
        covered.Open();
        const TField* locno = covered.FieldByName(QStringLiteral("LOCNO"));
        rows.reserve(size_t(covered.RecordCount()));
        for (int row = 0; row < covered.RecordCount(); ++row) {
            const qint64 number = covered.FieldValueAt(row, locno).toLongLong();
            // A location number seen twice keeps its first row, so each covered location appears
            // once.
            if (!byLocno.contains(number)) {
                byLocno.insert(number, rows.size());
                rows.push_back(TCounts{number});
            }
        }
    }

    // The temporary table must exist before the two grouped queries, which both read
    // #ScannedEvpno.
    FillScannedTable(FConnection, AEvpnos, ALocnos, OnProgress);
    try {
        TQvMSQuery expected;
        expected.SetConnection(FConnection);
        // The covered-locations subquery is pasted into ExpectedSql's %1, so its :InventoryKey
        // parameter is bound by the same name.
        expected.SetSQL(ExpectedSql.arg(CoveredLocations));
        expected.ParamByName(QStringLiteral("InventoryKey")).SetAsString(AInventoryKey);
        expected.Open();
        const auto field = [](TQvMSQuery& AQuery, const char* AName) {
            return AQuery.FieldByName(QLatin1String(AName));
        };
        for (int row = 0; row < expected.RecordCount(); ++row) {
            const auto at = byLocno.constFind(
                expected.FieldValueAt(row, field(expected, "Locno")).toLongLong());
            // Rows for a location outside the covered list are skipped.
            if (at == byLocno.constEnd()) {
                continue;
            }
            TCounts& counts = rows[*at];
            counts.Expected = expected.FieldValueAt(row, field(expected, "Expected")).toInt();
            counts.Found = expected.FieldValueAt(row, field(expected, "Found")).toInt();
            counts.FoundElsewhere =
                expected.FieldValueAt(row, field(expected, "FoundElsewhere")).toInt();
        }

        TQvMSQuery scanned;
        scanned.SetConnection(FConnection);
        scanned.SetSQL(ScannedSql);
        scanned.Open();
        for (int row = 0; row < scanned.RecordCount(); ++row) {
            const QVariant locno = scanned.FieldValueAt(row, field(scanned, "Locno"));
            // Scans with no location, and scans in locations the inventory does not cover, add to
            // no row.
            const auto at =
                locno.isNull() ? byLocno.constEnd() : byLocno.constFind(locno.toLongLong());
            if (at != byLocno.constEnd()) {
                rows[*at].Scanned = scanned.FieldValueAt(row, field(scanned, "Scanned")).toInt();
            }
        }
    } catch (...) {
        // Dropped before rethrowing, so the next fill on this connection starts without the old
        // table.
        DropScannedTable(FConnection);
        throw;
    }
    DropScannedTable(FConnection);

    TControlsDisabled quiet(tblLocations);
    TField* locno = tblLocations->FieldByName(QStringLiteral("Locno"));
    TField* expected = tblLocations->FieldByName(QStringLiteral("Expected"));
    TField* scanned = tblLocations->FieldByName(QStringLiteral("Scanned"));
    TField* elsewhere = tblLocations->FieldByName(QStringLiteral("FoundElsewhere"));
    TField* missing = tblLocations->FieldByName(QStringLiteral("Missing"));
    TInventoryProgress totals;
    totals.Scope = FScope;
    for (const TCounts& counts : rows) {
        tblLocations->Append();
        locno->SetAsLargeInt(counts.Locno);
        expected->SetAsInteger(counts.Expected);
        scanned->SetAsInteger(counts.Scanned);
        elsewhere->SetAsInteger(counts.FoundElsewhere);
        // A location counts as visited when it has at least one scan there. Example: Expected 10,
        // Found 7, Scanned 4 gives Missing 3. With Scanned 0 in the scanned-locations scope, the
        // Missing field stays null and adds nothing to the total.
        const bool visited = counts.Scanned > 0;
        if (visited || FScope == msWholeInventory) {
            missing->SetAsInteger(counts.Expected - counts.Found);
            totals.Missing += counts.Expected - counts.Found;
        }
        tblLocations->Post();
        ++totals.Locations;
        totals.LocationsScanned += visited ? 1 : 0;
        totals.ItemsExpected += counts.Expected;
        totals.ItemsFound += counts.Found;
    }
    // Leaves the cursor on the first location, so a grid shows the start of the list.
    tblLocations->First();
    // The totals replace FTotals only once every row is posted.
    FTotals = totals;
    FCounted = true;
}

void TLocationProgress::CountScannedItems(TdtmInventory* AModule) {
    QStringList numbers;
    QList<qint64> locations;
    // Evidence numbers and found locations come as parallel lists in tblItems row order.
    ScannedNumbers(AModule, numbers, locations);
    Count(AModule->InventoryKey(), numbers, locations);
}
