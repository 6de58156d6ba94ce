// What the agency configuration hands the connection library: the connection-string overlay laid
// over a base, the library path expanded against a mount table, and the mount table itself.
// Input: base, NUL, overlay (the overlay's text doubles as LibPath and as a mount table).
#include "FuzzInput.h"
#include "dbframework/WrenfoldCfg.h"
#include "platform/data/ConnectionString.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    QString base;
    QString overlay;
    FuzzTwoTexts(AData, ASize, base, overlay);

    const QString applied = TWrenfoldIni::ApplyConnectionStringOverlay(base, overlay);
    // The first overlay pair of a name, when it has a value, always ends up in the result.
    QSet<QString> seen;
    for (const QString& item : overlay.split(QLatin1Char(';'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            continue;
        }
        const bool first = !seen.contains(item.left(eq).toCaseFolded());
        seen.insert(item.left(eq).toCaseFolded());
        if (first && eq + 1 < item.size()) {
            FUZZ_CHECK(applied.contains(item.left(eq) + QLatin1Char('='), Qt::CaseInsensitive));
        }
    }
    TConnectionParams::Parse(applied);

    const QList<TMountEntry> mounts = ParseMountTable(overlay);
    DiskRoots(mounts, [](const QString&) { return false; });
    MountPointOf(base, mounts);
    const QString expanded =
        ExpandLibPath(overlay, QStringLiteral("/etc/varrowby/Wrenfold.ini"), mounts);
    (void)expanded;
    ExpandLibPath(base, base, mounts);
    return 0;
}
