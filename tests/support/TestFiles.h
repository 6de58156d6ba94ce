#pragma once

#include <QByteArray>
#include <QString>

// Writes AContent to APath, creating the folders on the way. Fails the test on error.
void WriteTestFile(const QString& APath, const QByteArray& AContent);

// The whole content of a file, or an empty array when it cannot be read.
QByteArray ReadTestFile(const QString& APath);
