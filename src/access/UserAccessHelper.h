#pragma once

#include <QHash>
#include <QString>

// Threads: GUI thread only: a helper is used by the thread that made it, on its connections.

class TMSConnection;

// The access level of a user who holds none in a section.
inline const QString NoAccessLevel = QStringLiteral("XX");

// Answers the two database questions behind every access level: the personnel number (PerNo)
// of a login name, and the level a PerNo holds for a section of a module of a suite. Arguments
// are used as given; the access data module trims and upper-cases them before it asks.
class TUserAccessHelper {
public:
    // Neither connection is owned: the employee and user database, and the rights database.
    TUserAccessHelper(TMSConnection* AEmpMastConnection, TMSConnection* AUserAccessConnection);
    virtual ~TUserAccessHelper();
    TUserAccessHelper(const TUserAccessHelper&) = delete;
    TUserAccessHelper& operator=(const TUserAccessHelper&) = delete;

    // The level code, trimmed and upper-cased; "XX" when there is none. An empty PerNo asks
    // nothing.
    virtual QString GetAccessLevelByPerNo(const QString& APerNo, const QString& ASuite,
                                          const QString& AModule, const QString& ASection);
    // The PerNo, trimmed and upper-cased; empty when there is none. An empty name asks nothing.
    virtual QString GetLoginPerNo(const QString& ALoginName);

protected:
    TMSConnection* FEmpMastConnection;
    TMSConnection* FUserAccessConnection;
};

// Remembers every answer for its own life (the access data module's): each login name that
// has a PerNo and each level is read once. Names without a PerNo are asked again every time,
// so a name that gains one later is seen; rights changed in the database are not. Keys compare
// with letter case.
class TUserAccessCachingHelper : public TUserAccessHelper {
public:
    TUserAccessCachingHelper(TMSConnection* AEmpMastConnection,
                             TMSConnection* AUserAccessConnection);
    ~TUserAccessCachingHelper() override;

    QString GetAccessLevelByPerNo(const QString& APerNo, const QString& ASuite,
                                  const QString& AModule, const QString& ASection) override;
    QString GetLoginPerNo(const QString& ALoginName) override;

private:
    QHash<QString, QString> FUserNamePerNoCache;
    // Key: PerNo, suite, module and section joined by the character 28.
    QHash<QString, QString> FPerNoAccessLevelCache;
};
