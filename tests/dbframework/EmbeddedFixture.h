#pragma once

#include "platform/embedded/EmbeddedDriver.h"
#include "platform/embedded/EmbeddedServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A fresh embedded server with three scanned items of one inventory, for the tests that need
// what only a server gives: global temporary tables and the connection library.
class EmbeddedFixture : public ::testing::Test {
protected:
    void SetUp() override;

    QString Folder() const { return FFolder; }
    QString Connection(const QString& ADatabase) const {
        return TEmbeddedServer::ConnectionString(FFolder, ADatabase);
    }
    // Runs a statement on a connection of its own, as another program would.
    void Exec(const QString& ADatabase, const QString& ASql, const QVariantList& AValues = {});
    QVariant Scalar(const QString& ADatabase, const QString& ASql,
                    const QVariantList& AValues = {});
    // The lock tables that exist in tempdb.
    QStringList LockTables();

    QTemporaryDir FDir;
    QString FFolder;
};
