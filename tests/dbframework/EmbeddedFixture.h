#pragma once

#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"
#include "support/TdsFront.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A fresh embedded server with three scanned items of one inventory, for the tests that need
// what only a server gives: global temporary tables and the connection library. When
// Provider() says Odbc, the server is also served over TDS and ClientConnection reaches it
// through ODBC.
class EmbeddedFixture : public ::testing::Test {
protected:
    void SetUp() override;
    virtual TTestProvider Provider() const { return TTestProvider::Embedded; }

    QString Folder() const { return FFolder; }
    QString Connection(const QString& ADatabase) const {
        return TEmbeddedServer::ConnectionString(FFolder, ADatabase);
    }
    // The connection string the program under test uses, through the test's provider.
    QString ClientConnection(const QString& ADatabase) const {
        return ProviderConnectionString(Provider(), FFolder, ADatabase, FFront.get());
    }
    // Runs a statement on a connection of its own, as another program would.
    void Exec(const QString& ADatabase, const QString& ASql, const QVariantList& AValues = {});
    QVariant Scalar(const QString& ADatabase, const QString& ASql,
                    const QVariantList& AValues = {});
    // The lock tables that exist in tempdb.
    QStringList LockTables();

    QTemporaryDir FDir;
    QString FFolder;
    std::unique_ptr<TTdsFront> FFront;
};
