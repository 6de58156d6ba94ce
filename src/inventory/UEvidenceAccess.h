#pragma once

#include <QString>

// Threads: GUI thread only: the answers are kept in unlocked unit state.

// Who uses the evidence-inventory module and whether the user may run it. The first call of
// any of the three functions logs the user in (the login dialog, through the access data
// module dtmAccess, which must exist) and looks up the user's facts and rights for suite "KVT",
// module "EVIDENCE"; the answers are kept for the rest of the run. A cancelled login is not
// retried: the user is nobody, with level "XX" everywhere.
//
// Admission: the user may use the program when EvidenceCanRun() is true and EvidenceLoginName()
// is not empty; a user who logged in without it is told "You do not have sufficient rights to
// access this module".

// Logs in and looks the facts up, once. An error of a look-up propagates and leaves the facts
// not loaded, so that the next call starts again with the login dialog.
void LoadEvidenceAccess();

// The login name; empty when the login was cancelled or failed.
QString EvidenceLoginName();
// The user's personnel number (PerNo), stamped on the items an import stores.
QString EvidenceUserPerNo();
// True exactly when the user's level for section "RUN" is "FA".
bool EvidenceCanRun();

// The text shown to a logged-in user whom EvidenceCanRun() refuses.
extern const QString InsufficientRightsMessage;

// Use-counted unit state: initialization marks the facts as not loaded, finalization clears
// them.
namespace UEvidenceAccess {
void initialization();
void finalization();
} // namespace UEvidenceAccess
