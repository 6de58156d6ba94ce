/*
 * A gtest fixture that builds a fresh SQLite file with five small tables inside a temporary
 * directory. Each test then gets a TMSConnection to that file under the Varrowby.SQLite provider;
 * the connection is configured but not yet connected. Query creates queries bound to this
 * connection. Scalar reads the file through its own TSqliteDatabase, so a test can check what
 * reached the file apart from the query's buffers.
 */
#pragma once

#include "platform/data/Connection.h"
#include "platform/data/MSDataSet.h"
#include "platform/data/SqliteDatabase.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A small SQLite database with a handful of rows, and a connection to it.
class DataFixture : public ::testing::Test {
protected:
    // SetUp runs before every test, so each test starts from the same rows in its own directory.
    void SetUp() override {
        FFile = FDir.filePath("agency.db");
        TSqliteDatabase db;
        db.Open(FFile, true);
        // Row k1 stores Note 'one  ' and Code 'AB  ' with trailing blanks, and k3 has Locno 9,
        // which has no matching Locs row. Plain has an INTEGER PRIMARY KEY but no UniqueKey
        // column.
        db.Execute(QStringLiteral(
            "CREATE TABLE Items (UniqueKey VARCHAR(22) PRIMARY KEY, Evpno VARCHAR(15) NOT NULL, "
            "Locno INT, Archive BIT, ScanDate DATETIME, Note VARCHAR(10), Code CHAR(4));"
            "CREATE TABLE Locs (LOCNO INT PRIMARY KEY, Description VARCHAR(79));"
            "CREATE TABLE Plain (Id INTEGER PRIMARY KEY, Name VARCHAR(20));"
            "CREATE TABLE Inv (UniqueKey VARCHAR(22) PRIMARY KEY, Description VARCHAR(100));"
            "CREATE TABLE InvItems (UniqueKey VARCHAR(22) PRIMARY KEY, InvKey VARCHAR(22), "
            "Evpno VARCHAR(15));"
            "INSERT INTO Items VALUES ('k1', 'E1', 1, 0, '2026-01-02 03:04:05.000', 'one  ', 'AB  "
            "');"
            "INSERT INTO Items VALUES ('k2', 'E2', 2, 1, NULL, NULL, NULL);"
            "INSERT INTO Items VALUES ('k3', 'e3', 9, 0, NULL, 'three', NULL);"
            "INSERT INTO Locs VALUES (1, 'MAIN/1'), (2, 'MAIN/2');"
            "INSERT INTO Plain VALUES (1, 'a'), (2, 'b');"
            "INSERT INTO Inv VALUES ('i1', 'First'), ('i2', 'Second');"
            "INSERT INTO InvItems VALUES ('x1', 'i1', 'E1'), ('x2', 'i1', 'E2'), ('x3', 'i2', "
            "'E3');"));
        // The setup handle is closed before the connection is created, so the connection opens the
        // file on its own.
        db.Close();
        FConnection = std::make_unique<TMSConnection>();
        FConnection->SetConnectString(ConnectString());
    }

    QString ConnectString() const {
        return QStringLiteral("Provider=Varrowby.SQLite;Data Source=") + FFile;
    }

    // A query on the fixture's connection, owned by the test.
    std::unique_ptr<TMSQuery> Query(const QString& ASql, const QString& AName = QString()) {
        // An empty AName is allowed; a given name appears as the prefix of the query's error
        // messages.
        auto q = std::make_unique<TMSQuery>();
        q->SetName(AName);
        q->SetConnection(FConnection.get());
        q->SetSQL(ASql);
        return q;
    }

    // What another program reading the file sees.
    QVariant Scalar(const QString& ASql) {
        TSqliteDatabase db;
        db.Open(FFile, false);
        const TExecResult r = db.Execute(ASql);
        // The result is the first column of the first row, or a null QVariant when the statement
        // returns no rows.
        return r.ResultSet.Rows.empty() ? QVariant() : r.ResultSet.Rows.front().value(0);
    }

    // Members are destroyed in reverse order, so FConnection goes first and the temporary
    // directory, which removes the file, goes last.
    QTemporaryDir FDir;
    QString FFile;
    std::unique_ptr<TMSConnection> FConnection;
};
