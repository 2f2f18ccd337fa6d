// The main of a fuzz target built without libFuzzer. It runs the target once on every
// file named on the command line, and on every file of each folder named (in name
// order; a folder that does not exist is skipped), then prints how many inputs ran. It
// fails when no input was found, so that a target without seeds is noticed.
//
// "--write-seeds DIR" instead writes the target's seeds (FuzzSeeds) into DIR.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz.h"

namespace {

namespace fs = std::filesystem;

bool writeSeeds(const fs::path& dir) {
    if (!FuzzSeeds) {
        std::fprintf(stderr, "this target has no seeds of its own\n");
        return false;
    }
    fs::create_directories(dir);
    for (const fuzz::Seed& seed : FuzzSeeds()) {
        std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
        out.write(seed.bytes.data(), std::streamsize(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
            return false;
        }
    }
    return true;
}

// Runs the target on one file. The bytes sit in an allocation of exactly their size, so
// that a read past the end is caught by the address sanitizer.
bool runFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0)
        return writeSeeds(argv[2]) ? 0 : 1;

    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else if (fs::exists(arg)) {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        if (!runFile(file))
            return 1;
    }
    std::printf("%zu inputs ran\n", files.size());
    return files.empty() ? 1 : 0;
}
