/*
 * Small file helpers for tests: writing a file along with its folders and failing the test on
 * error, reading a file whole, and pointing the program's data and crash-report folders at
 * temporary ones.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

void WriteTestFile(const QString& APath, const QByteArray& AContent) {
    // The ASSERTs return from this function only, so the caller keeps running after a failure.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(APath).path())) << qPrintable(APath);
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(APath);
    ASSERT_EQ(file.write(AContent), AContent.size());
}

QByteArray ReadTestFile(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void UseTemporaryReportFolder() {
    // The program's data folder (the custodian's edits) too: tests never write into the
    // user's own.
    static QTemporaryDir data;
    // The data folder is always redirected, even when a report folder is already set.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    if (!qEnvironmentVariableIsEmpty("VARROWBY_ERROR_REPORTS")) {
        return;
    }
    // It is static, so the folder is made once and lasts until the process exits.
    static QTemporaryDir folder;
    qputenv("VARROWBY_ERROR_REPORTS", QFile::encodeName(folder.path()));
}
