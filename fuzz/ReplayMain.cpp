// Runs a fuzz target over files without libFuzzer, so that the ordinary build (and the
// sanitizer build) checks every target's properties over its seed corpus on each test run.
//   <target> FILE-OR-FOLDER...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* AArgc, char*** AArgv);

namespace {

bool Replay(const std::filesystem::path& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", AFile.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // A copy of exactly the input's size, so that AddressSanitizer sees reads past its end.
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            for (const auto& file : files) {
                replayed += Replay(file) ? 1 : 0;
            }
        } else if (Replay(path)) {
            ++replayed;
        } else {
            return 1;
        }
    }
    // An empty corpus would make the check pass without checking anything.
    if (replayed == 0) {
        std::fprintf(stderr, "no input to replay\n");
        return 1;
    }
    std::printf("%d inputs replayed\n", replayed);
    return 0;
}
