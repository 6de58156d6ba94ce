// The MTP provider against the folder provider in the same run: from plugging the handheld in to
// "device ready" (the provider has the device and the connection is answered), and reading a
// 250,000-line Items.dat through the entry points (open, read whole, close, split into lines).
// The MTP side runs over the in-memory object store, every device call on a worker thread with
// its deadline as in the provider library; the raw side is read(2) of the same bytes.

#include "../BenchSupport.h"
#include "platform/rapi/MtpMemoryStore.h"
#include "platform/rapi/MtpProvider.h"
#include "platform/rapi/RapiExports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Compares, with Google Benchmark, two providers: how long each takes to reach a signalled ready
// event after a plug, and how long each takes to read the whole items file and split it into
// lines. Plain open and read of the same file run alongside as a third reference. main builds the
// content once into GContent and writes it under a temporary folder tree, which the folder
// provider is pointed at through environment variables. It puts the same bytes into an in-memory
// MTP store that GStore points to. Each read benchmark checks the line count against LineCount, so
// a short or garbled read marks the benchmark with an error instead of only timing it.
constexpr int LineCount = 250000;
// Both providers are given this same device-form path; the MTP store holds the file under its own
// device folder, and the folder provider maps it below GRoot.
const char16_t* ItemsPath = u"\\My Documents\\Evidence\\Items.dat";

// The file's bytes, built once in main; its size also sets the read buffers.
std::string GContent;
QString GRoot;
// Points to the store in main's frame, so it is valid only while RunWithRatios runs.
TMtpMemoryStore* GStore = nullptr;

// Splits on CR, LF or CRLF, with a CRLF pair ending one line only: for "a\r\nb\r\n", the '\r' at
// index 1 yields "a" and the '\n' is skipped, and the '\r' at index 4 yields "b", so the result is
// 2. Text after the last line end is not counted. Lines are copied into the vector so that the
// split is part of the timed work.
std::size_t CountLines(const std::string& ABytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < ABytes.size(); ++i) {
        if (ABytes[i] == '\r' || ABytes[i] == '\n') {
            lines.emplace_back(ABytes, start, i - start);
            if (ABytes[i] == '\r' && i + 1 < ABytes.size() && ABytes[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    return lines.size();
}

bool Signalled(int AEvent) {
    // A zero timeout checks whether the event descriptor is readable right now without waiting, so
    // the ready event must already be signalled when RapiInitEx returns.
    pollfd event{AEvent, POLLIN, 0};
    return poll(&event, 1, 0) == 1;
}

THandheld MtpHandheld() {
    // FromKey builds the handheld that the MTP benchmarks tell the provider to use.
    return THandheld::FromKey(QStringLiteral("mtp:1:4"));
}

// Plugging: the device appears, the notifier names it (the provider opens it) and the device
// component connects.
void BM_PlugToReadyMtp(benchmark::State& AState) {
    // One provider serves every iteration, fed by a bus made from the shared store.
    TMtpProvider provider(GStore->MakeBus());
    for (auto _ : AState) {
        AState.PauseTiming();
        // Untimed reset: the device is pulled and the provider is left with no handheld, then the
        // device is plugged in again, so each timed part starts from a freshly plugged device.
        GStore->Pull();
        provider.UseHandheld(THandheld{});
        GStore->Plug();
        AState.ResumeTiming();
        provider.UseHandheld(MtpHandheld());
        // The structure's size comes first, and both output fields start at -1 until the call
        // fills them.
        RAPIINIT init{sizeof(RAPIINIT), -1, -1};
        provider.RapiInitEx(&init);
        if (!Signalled(init.heRapiInit)) {
            AState.SkipWithError("not ready");
        }
        AState.PauseTiming();
        // Uninit is untimed, so an iteration measures only from naming the device to ready.
        provider.RapiUninit();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_PlugToReadyMtp)->Unit(benchmark::kMicrosecond);

void BM_PlugToReadyFolder(benchmark::State& AState) {
    const QString away = GRoot + QStringLiteral(".away");
    for (auto _ : AState) {
        AState.PauseTiming();
        // Renaming the root away and back stands for unplugging and replugging the folder device,
        // outside the timing.
        QDir().rename(GRoot, away);
        QDir().rename(away, GRoot);
        AState.ResumeTiming();
        RAPIINIT init{sizeof(RAPIINIT), -1, -1};
        // The folder side goes through the exported C entry points, which find GRoot through the
        // environment variables set in main.
        CeRapiInitEx(&init);
        if (!Signalled(init.heRapiInit)) {
            AState.SkipWithError("not ready");
        }
        AState.PauseTiming();
        CeRapiUninit();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_PlugToReadyFolder)->Unit(benchmark::kMicrosecond);

// The buffer is one byte longer than the content, so after the whole file is read the next call
// still has room and returns 0 bytes, which ends the loop. For example, with 10 bytes the first
// read returns 10, the second asks for 1 and gets 0. If ARead fails, the loop also stops and the
// bytes read so far are kept.
template <typename TCreate, typename TRead, typename TClose>
std::string ReadThrough(TCreate ACreate, TRead ARead, TClose AClose) {
    const CeHandle file = ACreate();
    std::string bytes(GContent.size() + 1, '\0');
    std::uint32_t done = 0;
    std::uint32_t read = 0;
    while (
        ARead(file, bytes.data() + done, static_cast<std::uint32_t>(bytes.size() - done), &read) &&
        read > 0) {
        done += read;
    }
    AClose(file);
    bytes.resize(done);
    return bytes;
}

void BM_ItemsMtp(benchmark::State& AState) {
    // The provider is connected once, outside the loop, so only open, read, close and the split
    // are timed.
    TMtpProvider provider(GStore->MakeBus());
    provider.UseHandheld(MtpHandheld());
    RAPIINIT init{sizeof(RAPIINIT), -1, -1};
    provider.RapiInitEx(&init);
    for (auto _ : AState) {
        const std::string bytes = ReadThrough(
            [&] {
                return provider.CreateFile(ItemsPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL);
            },
            [&](CeHandle AFile, void* ABuffer, std::uint32_t ACount, std::uint32_t* ARead) {
                return provider.ReadFile(AFile, ABuffer, ACount, ARead, nullptr);
            },
            [&](CeHandle AFile) { provider.CloseHandle(AFile); });
        if (CountLines(bytes) != LineCount) {
            AState.SkipWithError("wrong line count");
        }
    }
    provider.RapiUninit();
}
BENCHMARK(BM_ItemsMtp)->Unit(benchmark::kMillisecond);

void BM_ItemsFolder(benchmark::State& AState) {
    RAPIINIT init{sizeof(RAPIINIT), -1, -1};
    CeRapiInitEx(&init);
    for (auto _ : AState) {
        const std::string bytes = ReadThrough(
            [] {
                return CeCreateFile(ItemsPath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
            },
            [](CeHandle AFile, void* ABuffer, std::uint32_t ACount, std::uint32_t* ARead) {
                return CeReadFile(AFile, ABuffer, ACount, ARead, nullptr);
            },
            [](CeHandle AFile) { CeCloseHandle(AFile); });
        if (CountLines(bytes) != LineCount) {
            AState.SkipWithError("wrong line count");
        }
    }
    CeRapiUninit();
}
BENCHMARK(BM_ItemsFolder)->Unit(benchmark::kMillisecond);

void BM_ItemsRaw(benchmark::State& AState) {
    // The raw side opens the folder provider's backing file directly, using forward slashes and
    // the local file name encoding.
    const QByteArray path =
        QFile::encodeName(GRoot + QStringLiteral("/My Documents/Evidence/Items.dat"));
    for (auto _ : AState) {
        const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
        std::string bytes(GContent.size() + 1, '\0');
        std::size_t done = 0;
        ssize_t n = 0;
        // Same loop shape as ReadThrough: the one spare byte lets the final read return 0 at end
        // of file.
        while ((n = read(fd, bytes.data() + done, bytes.size() - done)) > 0) {
            done += static_cast<std::size_t>(n);
        }
        close(fd);
        bytes.resize(done);
        if (CountLines(bytes) != LineCount) {
            AState.SkipWithError("wrong line count");
        }
    }
}
BENCHMARK(BM_ItemsRaw)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Every thousandth line (i = 0, 1000, ...) is "LOCNO" plus a ten-digit number, for example i =
    // 0 gives "LOCNO1000000000". The others are "2024-" plus seven digits, for example i = 1 gives
    // "2024-1000001". Each line ends in CRLF, so CountLines sees exactly LineCount lines.
    for (int i = 0; i < LineCount; ++i) {
        GContent += i % 1000 == 0 ? "LOCNO" + std::to_string(1000000000 + i)
                                  : "2024-" + std::to_string(1000000 + i);
        GContent += "\r\n";
    }
    // The temporary folder lives until main returns, so the files stay in place for every
    // benchmark.
    QTemporaryDir temp;
    GRoot = temp.path() + QStringLiteral("/device");
    QDir().mkpath(GRoot + QStringLiteral("/My Documents/Evidence"));
    QFile file(GRoot + QStringLiteral("/My Documents/Evidence/Items.dat"));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(GContent.data(), static_cast<qint64>(GContent.size())) !=
            static_cast<qint64>(GContent.size())) {
        std::fprintf(stderr, "cannot write the items file\n");
        return 1;
    }
    file.close();
    // These variables select the folder provider and its root for the Ce* entry points.
    qputenv("VARROWBY_HANDHELD", "folder");
    qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(GRoot));

    TMtpMemoryStore store;
    // The store gets the same Items.dat bytes as the folder file, so both providers read identical
    // content.
    store.PutFile("Quillet/Program Files/Quillet/Quillet.exe", "MZ");
    store.PutFile("Quillet/My Documents/Evidence/Items.dat", GContent);
    GStore = &store;

    // Pairs of benchmark names handed to RunWithRatios, comparing MTP with folder, and each of
    // them with raw read.
    return RunWithRatios(argc, argv,
                         {{"BM_PlugToReadyMtp", "BM_PlugToReadyFolder"},
                          {"BM_ItemsMtp", "BM_ItemsFolder"},
                          {"BM_ItemsFolder", "BM_ItemsRaw"},
                          {"BM_ItemsMtp", "BM_ItemsRaw"}});
}
