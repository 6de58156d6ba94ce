// Reading a 100,000-line Items.dat through the binding and the provider library (exists test,
// open, size, one read, decode, split into lines) against plain read(2) of the same file split
// into lines, in the same run.

#include "../BenchSupport.h"
#include "device/UPocketPCStream.h"
#include "device/URAPI.h"
#include "inventory/DeviceExchangeFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int LineCount = 100000;

// Host path of the generated file, set in main before any bench runs.
QString GItemsHost;

// Reads the whole file at its fstat size, looping because read may return less, and stops early on
// 0 or an error. A lone \r, a lone \n or \r\n each end one line, and text after the last break
// forms a last line: "a\r\nb\nc" gives "a", "b" and "c".
std::vector<std::string> ReadAndSplitRaw(const char* APath) {
    std::vector<std::string> lines;
    const int fd = open(APath, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    fstat(fd, &st);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    std::size_t start = 0;
    for (std::size_t i = 0; i < done; ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            lines.emplace_back(bytes, start, i - start);
            // Skips the \n of \r\n so the pair makes one break, not an empty line.
            if (bytes[i] == '\r' && i + 1 < done && bytes[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // When every line ends in \r\n, start equals done here, so no empty last line is added and the
    // count is exactly LineCount.
    if (start < done) {
        lines.emplace_back(bytes, start, done - start);
    }
    return lines;
}

// Reads the device-side path through the binding; the count check turns a wrong or partial read
// into an error.
void BM_ItemsThroughBinding(benchmark::State& AState) {
    for (auto _ : AState) {
        QStringList lines;
        LoadStringsFromDevice(lines, ItemsFilePath);
        if (lines.size() != LineCount) {
            AState.SkipWithError("wrong line count");
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_ItemsThroughBinding)->Unit(benchmark::kMillisecond);

void BM_ItemsRawRead(benchmark::State& AState) {
    // Encoded once, outside the timed loop.
    const QByteArray path = QFile::encodeName(GItemsHost);
    for (auto _ : AState) {
        std::vector<std::string> lines = ReadAndSplitRaw(path.constData());
        if (lines.size() != LineCount) {
            AState.SkipWithError("wrong line count");
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_ItemsRawRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir temp;
    const QString root = temp.path() + QStringLiteral("/device");
    GItemsHost = root + QStringLiteral("/My Documents/Evidence/Items.dat");
    QDir().mkpath(root + QStringLiteral("/My Documents/Evidence"));
    QByteArray content;
    for (int i = 0; i < LineCount; ++i) {
        content += i % 100 == 0 ? QByteArray("LOCNO") + QByteArray::number(1000000000 + i)
                                : QByteArray("2024-") + QByteArray::number(100000 + i);
        content += "\r\n";
    }
    QFile file(GItemsHost);
    // A failed open or a short write ends the run before any bench.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(GItemsHost));
        return 1;
    }
    file.close();
    // Set before RapiConnect, so the root is in place when the provider library connects.
    qputenv("VARROWBY_HANDHELD_ROOT", QFile::encodeName(root));
    if (RapiConnect(2000) != 0) {
        std::fprintf(stderr, "the provider library did not connect\n");
        return 1;
    }

    const int result = RunWithRatios(argc, argv, {{"BM_ItemsThroughBinding", "BM_ItemsRawRead"}});
    // Closes the provider connection after the last bench.
    CeRapiUninit();
    return result;
}
