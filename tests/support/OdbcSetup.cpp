/*
 * Writes the unixODBC and FreeTDS configuration files into one temporary folder per process and
 * points the environment variables at them.
 */
#include "support/OdbcSetup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The folder is created on first use and lasts until the static is destroyed at exit.
QTemporaryDir& Folder() {
    static QTemporaryDir folder;
    return folder;
}

void Write(const QString& AFile, const QByteArray& AText) {
    QFile file(QDir(Folder().path()).filePath(AFile));
    // A failed write is only recorded as a test failure; the setup carries on.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(AText) != AText.size()) {
        ADD_FAILURE() << "cannot write " << AFile.toStdString();
    }
}

} // namespace

QString OdbcSetupFolder() {
    return Folder().path();
}

void RegisterFreeTdsForTests() {
    static bool done = false;
    if (done) {
        return;
    }
    // The flag is set before writing, so later calls do not retry a failed write.
    done = true;
    Write(QStringLiteral("odbcinst.ini"),
          QByteArrayLiteral("[FreeTDS]\nDescription=FreeTDS\nDriver=" TDS_ODBC_DRIVER "\n"));
    // The file is empty, so no data sources are defined.
    Write(QStringLiteral("odbc.ini"), QByteArray());
    // The defaults a site's freetds.conf would give; the version is in the connection string.
    Write(QStringLiteral("freetds.conf"),
          QByteArrayLiteral("[global]\n\ttds version = 7.4\n\tclient charset = UTF-8\n"));
    qputenv("ODBCSYSINI", QFile::encodeName(Folder().path()));
    qputenv("ODBCINSTINI", "odbcinst.ini");
    qputenv("ODBCINI",
            QFile::encodeName(QDir(Folder().path()).filePath(QStringLiteral("odbc.ini"))));
    qputenv("FREETDSCONF",
            QFile::encodeName(QDir(Folder().path()).filePath(QStringLiteral("freetds.conf"))));
}
