#pragma once

#include <QString>
#include <QStringList>

// Threads: GUI thread only.

// Names a program of the suite may give itself; the splash shows them in place of the names in
// the program file's version block. This program sets none of them.
class TQvApplicationInfo {
public:
    const QString& ReportTypeName() const { return FReportTypeName; }
    void SetReportTypeName(const QString& AValue) { FReportTypeName = AValue; }
    const QString& LongName() const { return FLongName; }
    void SetLongName(const QString& AValue) { FLongName = AValue; }
    const QString& ShortName() const { return FShortName; }
    void SetShortName(const QString& AValue) { FShortName = AValue; }
    const QString& LongGroupName() const { return FLongGroupName; }
    void SetLongGroupName(const QString& AValue) { FLongGroupName = AValue; }
    const QString& ReportNumberPrefix() const { return FReportNumberPrefix; }
    void SetReportNumberPrefix(const QString& AValue) { FReportNumberPrefix = AValue; }
    const QString& ShortGroupName() const { return FShortGroupName; }
    void SetShortGroupName(const QString& AValue) { FShortGroupName = AValue; }
    qint32 Variation() const { return FVariation; }
    void SetVariation(qint32 AValue) { FVariation = AValue; }
    QStringList& ConfigStrings() { return FConfigStrings; }
    const QStringList& ConfigStrings() const { return FConfigStrings; }
    void SetConfigStrings(const QStringList& AValue) { FConfigStrings = AValue; }
    const QString& HelpFileName() const { return FHelpFileName; }
    void SetHelpFileName(const QString& AValue) { FHelpFileName = AValue; }

private:
    QString FReportTypeName;
    QString FLongName;
    QString FShortName;
    QString FLongGroupName;
    QString FReportNumberPrefix;
    QString FShortGroupName;
    qint32 FVariation = 0;
    QStringList FConfigStrings;
    QString FHelpFileName;
};

namespace QvApplicationInfo {
// Use-counted: the first initialization creates the empty global object, the last
// finalization frees it.
void initialization();
void finalization();
} // namespace QvApplicationInfo

// The global application information; none outside initialization and finalization.
TQvApplicationInfo* ApplicationInfo();
