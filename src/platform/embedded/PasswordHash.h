#pragma once

#include "platform/embedded/EmbeddedServer.h"

#include <QByteArray>
#include <QString>

// Threads: any thread may call these.

// Salted slow hashes of secrets as the server stores them: Argon2id hash strings that carry
// their own salt and cost. The caller decides what a secret is compared as (letter case, say)
// and wipes its bytes afterwards.

QString HashSecret(const QByteArray& ASecret, const TServerSettings& ASettings);
bool VerifySecret(const QString& AStored, const QByteArray& ASecret);

// A hash of no one's secret at the settings' cost, verified when a name is unknown so that the
// refusal costs as much as a wrong secret's: the server's UnknownUserHash when it has that cost,
// else one made once per process and cost.
QString DummySecretHash(const TServerSettings& ASettings);

// A hash made at a lower cost than the settings is made again when next verified; a lower
// setting never weakens a stored hash, whose every cost parameter is kept when higher. True,
// with the cost to hash again at, when AStored is weaker than ASettings.
bool StrongerHashCost(const QString& AStored, const TServerSettings& ASettings,
                      TServerSettings& AStronger);
