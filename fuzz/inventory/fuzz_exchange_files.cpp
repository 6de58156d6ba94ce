// The files the handheld hands over (Items.dat) and the one it is given (Inventory.dat), from
// any bytes in any of a few code pages: Items.dat read as the program's load reads it (scans by
// location, every other line reported, the last scan of each item), and the prepared-inventory
// file written and read back.
// Input: one byte choosing the code page, then the file's bytes.
#include "FuzzInput.h"
#include "device/TextEncoding.h"
#include "inventory/DeviceExchangeFiles.h"
#include "platform/runtime/Text.h"

#include <QSet>

#include <algorithm>

namespace {

void UseCodePage(const char* ACodePage) {
    static const char* current = nullptr;
    if (current != ACodePage) {
        setenv("VARROWBY_ANSI_CODEPAGE", ACodePage, 1);
        ReloadAnsiCodePage();
        current = ACodePage;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    if (ASize < 1) {
        return 0;
    }
    static const char* const codePages[] = {"1252", "65001", "932", "1250"};
    UseCodePage(codePages[AData[0] % 4]);
    const QByteArray bytes = FuzzBytes(AData + 1, ASize - 1);

    const QStringList lines = LinesFromFileBytes(bytes);
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')) &&
                   !line.contains(QChar(0)));
    }

    // Items.dat, read as the program reads it: every line is a location line, a scan, or
    // reported; a scan is never blank, never holds a control character, never runs past a
    // label's length, and always has a location.
    const TScanFile file = ReadScanFile(bytes);
    const QStringList all = SplitLines(DecodeWholeFileText(bytes));
    const auto printable = [](const QString& ALine) {
        return std::all_of(ALine.begin(), ALine.end(),
                           [](QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7F; });
    };
    qsizetype locations = 0;
    for (const QString& line : all) {
        qint32 number = 0;
        locations +=
            IsLocationLine(line) && printable(line) && TryStrToInt(line.mid(5), number) ? 1 : 0;
    }
    for (const TScan& scan : file.Scans) {
        FUZZ_CHECK(!scan.EvpNo.trimmed().isEmpty() && scan.EvpNo.size() <= MaxScanLength &&
                   printable(scan.EvpNo));
    }
    int previous = 0;
    for (const TUnreadLine& line : file.Unread) {
        FUZZ_CHECK(line.Line > previous && line.Line <= all.size() && !line.Reason.isEmpty());
        previous = line.Line;
    }
    FUZZ_CHECK(file.Scans.size() + file.Unread.size() + locations == all.size());
    UnreadLinesText(file.Unread);
    // The load keeps the last scan of each number, letter case ignored, in file order.
    const QList<TScan>& scans = file.Scans;
    const QList<TScan> kept = LastScanPerItem(scans);
    QSet<QString> numbers;
    for (const TScan& scan : scans) {
        numbers.insert(scan.EvpNo.toCaseFolded());
    }
    FUZZ_CHECK(kept.size() == numbers.size());
    // The kept scans are a part of the scans, in file order.
    qsizetype at = 0;
    for (const TScan& scan : kept) {
        while (at < scans.size() &&
               (scans[at].EvpNo != scan.EvpNo || scans[at].LocNo != scan.LocNo)) {
            ++at;
        }
        FUZZ_CHECK(at < scans.size());
        ++at;
    }

    // Inventory.dat: the lines after the key, written in the code page and read back, are the
    // same lines when the code page has every character of them.
    QStringList written{QStringLiteral("0123456789ABCDEFGHIJKL")};
    written.append(lines);
    // Every code page here is stateless and the lines hold no line break, so the lines are
    // exact one by one when they are exact together (and one converter costs less than many).
    const bool exact = EncodeAnsiExactly(lines.join(QStringLiteral("\r\n"))).has_value();
    const QStringList readBack = LinesFromFileBytes(LinesToFileBytes(written));
    if (exact) {
        FUZZ_CHECK(readBack == written);
    }
    FUZZ_CHECK(readBack.size() == written.size());
    DeviceFolderOf(lines.value(0));
    return 0;
}
