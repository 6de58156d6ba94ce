/*
 * Builds an embedded agency server in a temporary folder for database tests and seeds it with
 * three evidence items. It gives tests short ways to run a statement, or read one value, through a
 * fresh connection. LockTables reads the held locks through the server folder that SetUp fills in.
 */
#include "EmbeddedFixture.h"

#include "agencydb/AgencyServer.h"
#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/data/SqliteDatabase.h"
#include "support/HeldLocks.h"

#include <memory>

void EmbeddedFixture::SetUp() {
    RegisterAgencyServer();
    FFolder = FDir.filePath(QStringLiteral("server"));
    TServerOptions options;
    options.Settings = TServerSettings::MinimalHashCost();
    CreateEmbeddedServer(FFolder, options);
    // Each key becomes one EvidenceInvItems row whose Evpno is "E-" followed by the key, so tests
    // start from three known rows.
    for (const char* key : {"k1", "k2", "k3"}) {
        Exec(QStringLiteral("EVIDENCE"),
             QStringLiteral("INSERT INTO EvidenceInvItems (UniqueKey, EvidenceInvKey, Evpno, "
                            "FoundLocno) VALUES (:K, 'inv', :E, 1)"),
             {QString::fromLatin1(key), QStringLiteral("E-%1").arg(QLatin1String(key))});
    }
    // Only the ODBC provider gets a TTdsFront over the server folder.
    if (Provider() == TTestProvider::Odbc) {
        FFront = std::make_unique<TTdsFront>(FFolder);
    }
}

void EmbeddedFixture::Exec(const QString& ADatabase, const QString& ASql,
                           const QVariantList& AValues) {
    TMSConnection c;
    c.SetConnectString(Connection(ADatabase));
    c.ExecSQL(ASql, AValues);
}

QVariant EmbeddedFixture::Scalar(const QString& ADatabase, const QString& ASql,
                                 const QVariantList& AValues) {
    TMSConnection c;
    c.SetConnectString(Connection(ADatabase));
    const std::unique_ptr<TCustomMSDataSet> q = c.CreateDataSet();
    q->SetSQL(ASql);
    // Values are bound by position. Surplus values or unmatched parameters are left alone.
    for (int i = 0; i < q->Params().Count() && i < AValues.size(); ++i) {
        q->Params()[i].SetValue(AValues[i]);
    }
    q->Open();
    // An empty result gives a null QVariant; otherwise the result is the first field of the first
    // row.
    return q->IsEmpty() ? QVariant() : q->Fields(0)->AsVariant();
}

QStringList EmbeddedFixture::LockTables() {
    return HeldLockTables(TEmbeddedServer::ConnectionString(FFolder, QStringLiteral("EVIDENCE")));
}
