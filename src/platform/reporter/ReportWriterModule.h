/*
 * Declares the three functions the module's exported table points to, one per slot: packing an
 * archive, unpacking one and symbolizing stack addresses.
 */
#pragma once

#include "platform/reporter/ReportWriterPlugin.h"

// What libvarrowby-report-writer.so holds behind its table (ReportWriterPlugin.h).

QString PackArchiveBytes(const QList<TArchiveEntry>& AEntries, const QString& APassword,
                         QByteArray& AArchive);
QString UnpackArchiveBytes(const QByteArray& AArchive, const QString& APassword,
                           QList<TArchiveEntry>& AEntries);
// Nothing is returned; the frames come back only through AFrames.
void SymbolizeAddresses(const QList<quintptr>& AAddresses, const QByteArray& AMapsText,
                        bool AFirstIsExact, QList<TStackFrame>& AFrames);
