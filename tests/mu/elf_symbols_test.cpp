#include "mu/elf_symbols.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/elf_image.h"

namespace mu::elf {
namespace {

using link_test::ElfImage;
using link_test::ElfSymbol;

// Reads exactly the given bytes: the copy is as long as the file, so the address
// sanitizer sees any read past its end.
bool Read(const std::string& bytes, SymbolFile& out) {
    const std::vector<char> file(bytes.begin(), bytes.end());
    return ReadSymbolFile(
        file.size(),
        [&](uint64_t offset, void* dst, size_t size) {
            std::memcpy(dst, file.data() + offset, size);
            return true;
        },
        out);
}

ElfImage SampleImage() {
    ElfImage image;
    image.symbols = {
        {"local_function", STT_FUNC, STB_LOCAL, 1, 0x1000, 0x20},
        {"global_function", STT_FUNC, STB_GLOBAL, 1, 0x1100, 0x10},
        {"undefined_function", STT_FUNC, STB_GLOBAL, SHN_UNDEF, 0, 0},
        {"a_variable", STT_OBJECT, STB_GLOBAL, 1, 0x1200, 8},
        {"absolute_function", STT_FUNC, STB_GLOBAL, SHN_ABS, 0x1300, 0},
        {"", STT_FUNC, STB_LOCAL, 1, 0x1400, 0},
        {"name_out_of_range", STT_FUNC, STB_LOCAL, 1, 0x1500, 0, 0xFFFF},
        {"weak_function", STT_FUNC, STB_WEAK, 1, 0x1600, 4},
    };
    image.build_id = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    image.debug_link = "probe.debug";
    return image;
}

TEST(ElfSymbols, ReadsDefinedFunctionsBuildIdAndDebugLink) {
    SymbolFile file;
    ASSERT_TRUE(Read(SampleImage().bytes(), file));
    EXPECT_TRUE(file.has_symbol_table);
    std::vector<std::pair<std::string, uint64_t>> functions;
    for (const FunctionSymbol& f : file.functions) functions.emplace_back(file.name(f), f.value);
    EXPECT_EQ(functions, (std::vector<std::pair<std::string, uint64_t>>{
                             {"local_function", 0x1000},
                             {"global_function", 0x1100},
                             {"weak_function", 0x1600},
                         }));
    ASSERT_EQ(file.functions.size(), 3u);
    EXPECT_EQ(file.functions[0].size, 0x20u);
    EXPECT_EQ(file.build_id, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x01}));
    EXPECT_EQ(file.debug_link, "probe.debug");

    ElfImage stripped = SampleImage();
    stripped.with_symtab = false;
    ASSERT_TRUE(Read(stripped.bytes(), file));
    EXPECT_FALSE(file.has_symbol_table);
    EXPECT_TRUE(file.functions.empty());
    EXPECT_EQ(file.debug_link, "probe.debug");
}

TEST(ElfSymbols, SectionCountAndNamesIndexMayLieInTheFirstSectionHeader) {
    // Files with 0xff00 sections or more keep both there.
    ElfImage image = SampleImage();
    image.edit = [](Elf64_Ehdr& header, std::vector<Elf64_Shdr>& sections) {
        sections[0].sh_size = header.e_shnum;
        sections[0].sh_link = header.e_shstrndx;
        header.e_shnum = 0;
        header.e_shstrndx = SHN_XINDEX;
    };
    SymbolFile file;
    ASSERT_TRUE(Read(image.bytes(), file));
    EXPECT_EQ(file.functions.size(), 3u);
    EXPECT_EQ(file.debug_link, "probe.debug");
}

TEST(ElfSymbols, DebugLinkMustBeAPlainFileName) {
    for (const char* name : {"../probe.debug", "/etc/probe.debug", "sub/probe.debug", ".", ".."}) {
        ElfImage image = SampleImage();
        image.debug_link = name;
        SymbolFile file;
        ASSERT_TRUE(Read(image.bytes(), file)) << name;
        EXPECT_EQ(file.debug_link, "") << name;
    }
}

TEST(ElfSymbols, DamagedFilesAreRefused) {
    const std::string whole = SampleImage().bytes();
    SymbolFile file;
    // The section headers come last: every shorter file loses some of them.
    for (size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(Read(whole.substr(0, size), file)) << size << " bytes";

    using Headers = std::vector<Elf64_Shdr>;
    using Edit = void (*)(Elf64_Ehdr&, Headers&);
    const std::pair<const char*, Edit> edits[] = {
        {"not ELF", [](Elf64_Ehdr& h, Headers&) { h.e_ident[EI_MAG1] = 'X'; }},
        {"32-bit", [](Elf64_Ehdr& h, Headers&) { h.e_ident[EI_CLASS] = ELFCLASS32; }},
        {"big-endian", [](Elf64_Ehdr& h, Headers&) { h.e_ident[EI_DATA] = ELFDATA2MSB; }},
        {"section header size", [](Elf64_Ehdr& h, Headers&) { h.e_shentsize = 40; }},
        {"section headers past the end", [](Elf64_Ehdr& h, Headers&) { h.e_shnum += 1; }},
        {"section header offset", [](Elf64_Ehdr& h, Headers&) { h.e_shoff = ~uint64_t{0} - 8; }},
        {"symbol entry size",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kSymtab].sh_entsize = 16; }},
        {"symbol names link out of range",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kSymtab].sh_link = 99; }},
        {"symbol names link not a string table",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kSymtab].sh_link = ElfImage::kText; }},
        {"symbol table past the end",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kSymtab].sh_size += 1 << 20; }},
        {"symbol table size wraps",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kSymtab].sh_size = ~uint64_t{0}; }},
        {"string table offset",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kStrtab].sh_offset = 1 << 30; }},
        {"note past the end", [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kNote].sh_size += 4096; }},
        {"debug link past the end",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kDebugLink].sh_offset = ~uint64_t{0}; }},
    };
    for (const auto& [what, edit] : edits) {
        ElfImage image = SampleImage();
        image.edit = edit;
        EXPECT_FALSE(Read(image.bytes(), file)) << what;
    }
}

TEST(ElfSymbols, SectionNamesOutOfRangeNameNoDebugLink) {
    ElfImage image = SampleImage();
    image.edit = [](Elf64_Ehdr&, std::vector<Elf64_Shdr>& s) {
        s[ElfImage::kDebugLink].sh_name = 0x7FFFFFFF;
    };
    SymbolFile file;
    ASSERT_TRUE(Read(image.bytes(), file));
    EXPECT_EQ(file.debug_link, "");
    EXPECT_EQ(file.functions.size(), 3u);
}

// Notes: 32-bit name size, descriptor size and type, then the name and the descriptor,
// each padded to the alignment.
std::vector<uint8_t> Note(uint32_t name_size, uint32_t desc_size, uint32_t type,
                          const std::string& name, const std::vector<uint8_t>& desc,
                          size_t align = 4) {
    std::vector<uint8_t> out(12);
    const uint32_t header[3] = {name_size, desc_size, type};
    std::memcpy(out.data(), header, 12);
    for (const char c : name) out.push_back(uint8_t(c));
    while (out.size() % align) out.push_back(0);
    for (const uint8_t b : desc) out.push_back(b);
    while (out.size() % align) out.push_back(0);
    return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ElfSymbols, BuildIdIsTheFirstGnuBuildIdNote) {
    const std::string gnu("GNU\0", 4);
    const std::vector<uint8_t> id{1, 2, 3, 4, 5};
    const struct {
        const char* what;
        std::vector<uint8_t> notes;
        uint64_t align;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"one note", Note(4, 5, NT_GNU_BUILD_ID, gnu, id), 4, id},
        {"after another kind of note",
         Concat(Note(4, 3, NT_GNU_ABI_TAG, gnu, {9, 9, 9}), Note(4, 5, NT_GNU_BUILD_ID, gnu, id)),
         4, id},
        {"another owner's note of the same type",
         Concat(Note(5, 2, NT_GNU_BUILD_ID, std::string("Xeno\0", 5), {7, 7}),
                Note(4, 5, NT_GNU_BUILD_ID, gnu, id)),
         4, id},
        {"aligned to 8", Concat(Note(4, 3, 5, gnu, {9, 9, 9}, 8), Note(4, 5, 3, gnu, id, 8)), 8,
         id},
        {"empty descriptor", Note(4, 0, NT_GNU_BUILD_ID, gnu, {}), 4, {}},
        {"descriptor past the end", Note(4, 9, NT_GNU_BUILD_ID, gnu, id), 4, {}},
        {"huge descriptor", Note(4, 0xFFFFFFFF, NT_GNU_BUILD_ID, gnu, id), 4, {}},
        {"name past the end", Note(0xFFFFFFF0, 5, NT_GNU_BUILD_ID, gnu, id), 4, {}},
        {"header cut short", {4, 0, 0, 0, 5, 0, 0, 0}, 4, {}},
    };
    for (const auto& c : cases) {
        // A copy of exactly the notes' size, so that a read past the end shows.
        const std::vector<uint8_t> notes = c.notes;
        EXPECT_EQ(FindBuildId(notes, c.align), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace mu::elf
