/*
 * The base helper answers each question with one parameterised single-value query on its
 * connection and normalises the answer. The caching helper looks first in a QHash keyed by its
 * arguments and calls the base only on a miss. It stores every level, "XX" included, but stores a
 * PerNo only when it is not empty.
 */
#include "access/UserAccessHelper.h"

#include "dbframework/QvDBLib.h"
#include "platform/runtime/Text.h"

namespace {

// Converts to text, trims, and upper-cases; for example, " ab " becomes "AB". An empty result
// stays empty.
QString Normalized(const QVariant& AValue) {
    return TrimText(AValue.toString()).toUpper();
}
} // namespace

TUserAccessHelper::TUserAccessHelper(TMSConnection* AEmpMastConnection,
                                     TMSConnection* AUserAccessConnection)
    : FEmpMastConnection(AEmpMastConnection), FUserAccessConnection(AUserAccessConnection) {}

TUserAccessHelper::~TUserAccessHelper() = default;

QString TUserAccessHelper::GetAccessLevelByPerNo(const QString& APerNo, const QString& ASuite,
                                                 const QString& AModule, const QString& ASection) {
    if (APerNo.isEmpty()) {
        return NoAccessLevel;
    }
    const QString level = Normalized(QueryValue(
        FUserAccessConnection,
        QStringLiteral("SELECT TOP 1 [Level] FROM AccessV4 WHERE PerNo = :PerNo AND Suite = "
                       ":Suite AND Module = :Module AND Section = :Section"),
        {APerNo, ASuite, AModule, ASection}));
    // A missing or blank level, such as "  ", becomes "XX".
    return level.isEmpty() ? NoAccessLevel : level;
}

QString TUserAccessHelper::GetLoginPerNo(const QString& ALoginName) {
    if (ALoginName.isEmpty()) {
        return QString();
    }
    return Normalized(
        QueryValue(FEmpMastConnection,
                   QStringLiteral("SELECT TOP 1 PerNo FROM dbo.Users WHERE UserName = :UserName"),
                   {ALoginName}));
}

TUserAccessCachingHelper::TUserAccessCachingHelper(TMSConnection* AEmpMastConnection,
                                                   TMSConnection* AUserAccessConnection)
    : TUserAccessHelper(AEmpMastConnection, AUserAccessConnection) {}

TUserAccessCachingHelper::~TUserAccessCachingHelper() = default;

QString TUserAccessCachingHelper::GetAccessLevelByPerNo(const QString& APerNo,
                                                        const QString& ASuite,
                                                        const QString& AModule,
                                                        const QString& ASection) {
    // The separator keeps the fields apart: without it, suites "A","BC" and "AB","C" with the same
    // other arguments would share the key.
    const QChar separator(28);
    const QString key = APerNo + separator + ASuite + separator + AModule + separator + ASection;
    const auto found = FPerNoAccessLevelCache.constFind(key);
    if (found != FPerNoAccessLevelCache.constEnd()) {
        return found.value();
    }
    // On a miss the base query runs. Its answer is stored even when it is "XX", so a user without
    // rights is not asked again.
    const QString level =
        TUserAccessHelper::GetAccessLevelByPerNo(APerNo, ASuite, AModule, ASection);
    FPerNoAccessLevelCache.insert(key, level);
    return level;
}

QString TUserAccessCachingHelper::GetLoginPerNo(const QString& ALoginName) {
    const auto found = FUserNamePerNoCache.constFind(ALoginName);
    if (found != FUserNamePerNoCache.constEnd()) {
        return found.value();
    }
    const QString perNo = TUserAccessHelper::GetLoginPerNo(ALoginName);
    // An empty PerNo is not stored, so the next call for that name queries again.
    if (!perNo.isEmpty()) {
        FUserNamePerNoCache.insert(ALoginName, perNo);
    }
    return perNo;
}
