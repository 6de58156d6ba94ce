#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

void WriteTestFile(const QString& APath, const QByteArray& AContent) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(APath).path())) << qPrintable(APath);
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(APath);
    ASSERT_EQ(file.write(AContent), AContent.size());
}

QByteArray ReadTestFile(const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
