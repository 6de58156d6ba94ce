/*
 * Logs the user in once and keeps the login name, personnel number and the three access levels for
 * suite KVT, module EVIDENCE in GFacts. The accessor functions share this state. GUseCount makes
 * initialization and finalization reset the state only on the first initialization and the last
 * finalization.
 */
#include "inventory/UEvidenceAccess.h"

#include "access/dmAccess.h"

const QString InsufficientRightsMessage =
    QStringLiteral("You do not have sufficient rights to access this module");

namespace {

const QString Suite = QStringLiteral("KVT");
const QString Module = QStringLiteral("EVIDENCE");
const QString NoAccess = QStringLiteral("XX");

struct TEvidenceAccess {
    bool Loaded = false;
    QString LoginName;
    QString PerNo;
    QString OfficerName;
    QString RunLevel;
    QString AccessInvLevel;
    QString ApproveInvLevel;
};

TEvidenceAccess GFacts;
int GUseCount = 0;

} // namespace

void LoadEvidenceAccess() {
    if (GFacts.Loaded) {
        return;
    }
    // Built in a local copy and stored only at the end. A lookup that throws leaves GFacts
    // unloaded, so the next call logs in again.
    TEvidenceAccess facts;
    facts.LoginName = AccessLogin(QStringLiteral("Evidence Inventory Tracker"), true);
    if (!facts.LoginName.isEmpty()) {
        facts.PerNo = AccessGetLoginPERNO(facts.LoginName);
        facts.OfficerName = AccessGetLoginOFFNAME(facts.LoginName);
        facts.RunLevel =
            AccessGetAccessLevel(facts.LoginName, Suite, Module, QStringLiteral("RUN"));
        facts.AccessInvLevel =
            AccessGetAccessLevel(facts.LoginName, Suite, Module, QStringLiteral("ACCESS_INV"));
        facts.ApproveInvLevel =
            AccessGetAccessLevel(facts.LoginName, Suite, Module, QStringLiteral("APPROVE_INV"));
    } else {
        facts.RunLevel = NoAccess;
        facts.AccessInvLevel = NoAccess;
        facts.ApproveInvLevel = NoAccess;
    }
    facts.Loaded = true;
    GFacts = facts;
}

QString EvidenceLoginName() {
    LoadEvidenceAccess();
    return GFacts.LoginName;
}

QString EvidenceUserPerNo() {
    LoadEvidenceAccess();
    return GFacts.PerNo;
}

bool EvidenceCanRun() {
    LoadEvidenceAccess();
    return GFacts.RunLevel == QLatin1String("FA");
}

void UEvidenceAccess::initialization() {
    // Only the first initialization resets the facts.
    if (GUseCount++ > 0) {
        return;
    }
    GFacts = TEvidenceAccess();
}

void UEvidenceAccess::finalization() {
    // A finalization without a matching initialization does nothing. Only the last one clears the
    // facts.
    if (GUseCount == 0 || --GUseCount > 0) {
        return;
    }
    GFacts = TEvidenceAccess();
}
