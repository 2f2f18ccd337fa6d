// Shared by the fuzz targets. Each target is a file <name>_fuzz.cpp that defines
// LLVMFuzzerTestOneInput; built with clang's libFuzzer it is a fuzzing program, built
// otherwise it gets replay_main.cpp, which feeds it the files of the folders named on its
// command line (CTest: corpus/<name>/ and regressions/<name>/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// One seed input: its file name in corpus/<name>/ and its bytes.
struct Seed {
    std::string name;
    std::string bytes;
};

}  // namespace fuzz

// A target defines this to give its seeds, written with the project's own serialisers;
// the replay program's "--write-seeds DIR" writes them into DIR.
__attribute__((weak)) std::vector<fuzz::Seed> FuzzSeeds();
