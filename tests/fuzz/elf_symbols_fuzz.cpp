// The ELF symbol-table reader (InitializeSymbols reads the files of the loaded modules
// and their debug files) on arbitrary bytes, and the build-ID search over notes as both
// alignments lay them out.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mu/elf_symbols.h"
#include "tests/fuzz/fuzz.h"
#include "tests/mu/crafted_elf.h"
#include "tests/support/elf_image.h"

namespace {

bool Read(const uint8_t* data, size_t size, mu::elf::SymbolFile& file,
          const mu::elf::ReadOptions& options) {
    return mu::elf::ReadSymbolFile(
        size,
        [&](uint64_t offset, void* dst, size_t length) {
            if (offset > size || length > size - offset)
                std::abort();  // the reader asked for bytes the file does not have
            std::memcpy(dst, data + offset, length);
            return true;
        },
        file, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mu::elf::SymbolFile file;
    mu::elf::ReadStats stats;
    mu::elf::ReadOptions options;
    options.stats = &stats;
    const bool read = Read(data, size, file, options);
    if (stats.bytes > size)
        std::abort();  // more than the file holds, whatever its sections say
    if (read) {
        // Every name kept ends inside the string table; links are plain file names.
        for (const mu::elf::FunctionSymbol& f : file.functions)
            if (f.name >= file.names.size() || file.names.find('\0', f.name) == std::string::npos)
                std::abort();
        if (file.debug_link.find('/') != std::string::npos)
            std::abort();
        // Its own build ID reads the same functions; any other refuses the file.
        if (!file.build_id.empty()) {
            mu::elf::SymbolFile again;
            options.build_id = file.build_id;
            if (!Read(data, size, again, options) ||
                again.functions.size() != file.functions.size())
                std::abort();
            std::vector<uint8_t> other = file.build_id;
            other.back() ^= 1;
            options.build_id = other;
            if (Read(data, size, again, options))
                std::abort();
        }
    }
    for (const uint64_t alignment : {4, 8})
        if (mu::elf::FindBuildId({data, size}, alignment).size() > size)
            std::abort();
    return 0;
}

// Files as the test image builder lays them out: with a symbol table, stripped with a
// debug link, and one whose section count sits in the first section header; and one whose
// sections overlap.
std::vector<fuzz::Seed> FuzzSeeds() {
    link_test::ElfImage image;
    image.symbols = {
        {"local_function", STT_FUNC, STB_LOCAL, 1, 0x1000, 0x20},
        {"global_function", STT_FUNC, STB_GLOBAL, 1, 0x1100, 0x10},
        {"undefined_function", STT_FUNC, STB_GLOBAL, SHN_UNDEF, 0, 0},
        {"a_variable", STT_OBJECT, STB_GLOBAL, 1, 0x1200, 8},
    };
    image.build_id = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    std::vector<fuzz::Seed> seeds{{"symbols", image.bytes()}};
    image.with_symtab = false;
    image.debug_link = "probe.debug";
    seeds.push_back({"stripped_with_debug_link", image.bytes()});
    image.with_symtab = true;
    image.edit = [](Elf64_Ehdr& header, std::vector<Elf64_Shdr>& sections) {
        sections[0].sh_size = header.e_shnum;
        header.e_shnum = 0;
    };
    seeds.push_back({"extended_section_count", image.bytes()});
    // Notes and debug links that each span the whole file.
    seeds.push_back({"spanning_sections", link_test::SpanningSections(16384, 200, true, true)});
    return seeds;
}
