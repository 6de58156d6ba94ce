/*
 * Hashes and verifies secrets in libsodium's Argon2id string format, raising the configured cost
 * to the library's minimums. DummySecretHash gives unknown users a hash of the same cost to verify
 * against. StrongerHashCost reads the cost held in a stored hash to decide when to hash again.
 * Every entry point calls sodium_init first, which libsodium allows to be repeated.
 */
#include "platform/embedded/PasswordHash.h"

#include "platform/runtime/Exception.h"

#include <QMap>
#include <QPair>
#include <QRegularExpression>

#include <mutex>
#include <sodium.h>

namespace {

void InitSodium() {
    if (sodium_init() < 0) {
        throw EDatabaseError(QStringLiteral("The password library cannot be started"));
    }
}

// The cost a stored hash was made with; false when the text is no Argon2 hash.
bool StoredCost(const QString& AStored, qint64& AOps, qint64& AMemKiB) {
    // Takes m (memory in KiB) and t (passes) from the prefix of the hash; with no match both
    // outputs become 0.
    static const QRegularExpression cost(
        QStringLiteral("^\\$argon2id?\\$v=\\d+\\$m=(\\d+),t=(\\d+),"));
    const QRegularExpressionMatch m = cost.match(AStored);
    AMemKiB = m.captured(1).toLongLong();
    AOps = m.captured(2).toLongLong();
    return m.hasMatch();
}

qint64 OpsOf(const TServerSettings& ASettings) {
    return qMax<qint64>(ASettings.PasswordOpsLimit, crypto_pwhash_argon2id_OPSLIMIT_MIN);
}

qint64 MemKiBOf(const TServerSettings& ASettings) {
    // Settings are in KiB while the library minimum is in bytes, hence the division; HashSecret
    // multiplies back by 1024.
    return qMax<qint64>(ASettings.PasswordMemLimitKiB, crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024);
}

} // namespace

QString HashSecret(const QByteArray& ASecret, const TServerSettings& ASettings) {
    InitSodium();
    char out[crypto_pwhash_STRBYTES] = {};
    const int rc =
        crypto_pwhash_str_alg(out, ASecret.constData(), (unsigned long long)ASecret.size(),
                              (unsigned long long)OpsOf(ASettings),
                              size_t(MemKiBOf(ASettings)) * 1024, crypto_pwhash_ALG_ARGON2ID13);
    if (rc != 0) {
        // libsodium fails here chiefly when it cannot allocate the memory limit.
        throw EDatabaseError(QStringLiteral("Not enough memory to hash a password"));
    }
    return QString::fromLatin1(out);
}

bool VerifySecret(const QString& AStored, const QByteArray& ASecret) {
    InitSodium();
    const QByteArray stored = AStored.toLatin1();
    return !stored.isEmpty() && crypto_pwhash_str_verify(stored.constData(), ASecret.constData(),
                                                         (unsigned long long)ASecret.size()) == 0;
}

QString DummySecretHash(const TServerSettings& ASettings) {
    qint64 ops = 0;
    qint64 memKiB = 0;
    // The configured hash is used only when its m and t equal the clamped settings exactly.
    if (StoredCost(ASettings.UnknownUserHash, ops, memKiB) && ops == OpsOf(ASettings) &&
        memKiB == MemKiBOf(ASettings)) {
        return ASettings.UnknownUserHash;
    }
    static std::mutex lock;
    // Keyed by the raw settings, one hash per pair, made under the mutex so that concurrent first
    // calls hash only once.
    static QMap<QPair<qint64, qint64>, QString> hashes;
    std::lock_guard<std::mutex> guard(lock);
    const auto key = qMakePair(ASettings.PasswordOpsLimit, ASettings.PasswordMemLimitKiB);
    auto it = hashes.find(key);
    if (it == hashes.end()) {
        it = hashes.insert(key, HashSecret(QByteArrayLiteral("NO SUCH USER"), ASettings));
    }
    return it.value();
}

bool StrongerHashCost(const QString& AStored, const TServerSettings& ASettings,
                      TServerSettings& AStronger) {
    qint64 ops = 0;
    qint64 memKiB = 0;
    if (!StoredCost(AStored, ops, memKiB)) {
        return false;
    }
    AStronger = ASettings;
    AStronger.PasswordOpsLimit = OpsOf(ASettings);
    AStronger.PasswordMemLimitKiB = MemKiBOf(ASettings);
    // Example: stored m=65536, t=2 with settings t=3, m=19456 gives t=3, m=65536, because each
    // parameter becomes the larger of the stored and set values.
    if (AStronger.PasswordOpsLimit <= ops && AStronger.PasswordMemLimitKiB <= memKiB) {
        return false;
    }
    AStronger.PasswordOpsLimit = qMax(AStronger.PasswordOpsLimit, ops);
    AStronger.PasswordMemLimitKiB = qMax(AStronger.PasswordMemLimitKiB, memKiB);
    return true;
}
