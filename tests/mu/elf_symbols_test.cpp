/*
 * Tests the reader that takes defined function symbols, the GNU build ID and the debug link from
 * ELF images, and refuses 32-bit and big-endian files. Each test builds an image with ElfImage,
 * may rewrite its file and section headers through the edit hook, and hands the bytes to
 * ReadSymbolFile through a read callback, or writes them to a sparse file for ReadSymbolFileAt.
 * ReadStats counts the bytes the reader fetched, so tests can bound how much a refused or crafted
 * file makes it read. FindBuildId is checked on its own against raw note bytes.
 */
#include "mu/elf_symbols.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/mu/crafted_elf.h"
#include "tests/support/elf_image.h"
#include "tests/support/temp_folder.h"

namespace mu::elf {
namespace {

using link_test::ElfImage;
using link_test::ElfSymbol;

// Reads exactly the given bytes: the copy is as long as the file, so the address
// sanitizer sees any read past its end.
bool Read(const std::string& bytes, SymbolFile& out, const ReadOptions& options = {}) {
    // The callback copies with no bounds check of its own, so any offset and size the reader asks
    // for past the end lands outside this exactly sized vector.
    const std::vector<char> file(bytes.begin(), bytes.end());
    return ReadSymbolFile(
        file.size(),
        [&](uint64_t offset, void* dst, size_t size) {
            std::memcpy(dst, file.data() + offset, size);
            return true;
        },
        out, options);
}

// Of these eight symbols the tests expect only local_function, global_function and weak_function
// among the functions; the undefined, object, absolute, unnamed and 0xFFFF-field entries must all
// be left out.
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
    // Functions come out in symbol table order, so the expected list follows SampleImage's order.
    for (const FunctionSymbol& f : file.functions) functions.emplace_back(file.name(f), f.value);
    EXPECT_EQ(functions, (std::vector<std::pair<std::string, uint64_t>>{
                             {"local_function", 0x1000},
                             {"global_function", 0x1100},
                             {"weak_function", 0x1600},
                         }));
    // functions[0] is local_function, whose size in SampleImage is 0x20.
    ASSERT_EQ(file.functions.size(), 3u);
    EXPECT_EQ(file.functions[0].size, 0x20u);
    EXPECT_EQ(file.build_id, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x01}));
    EXPECT_EQ(file.debug_link, "probe.debug");

    ElfImage stripped = SampleImage();
    stripped.with_symtab = false;
    // The same SymbolFile is reused: an empty functions list here shows the reader resets earlier
    // results instead of appending to them.
    ASSERT_TRUE(Read(stripped.bytes(), file));
    EXPECT_FALSE(file.has_symbol_table);
    EXPECT_TRUE(file.functions.empty());
    EXPECT_EQ(file.debug_link, "probe.debug");
}

TEST(ElfSymbols, SectionCountAndNamesIndexMayLieInTheFirstSectionHeader) {
    // Files with 0xff00 sections or more keep both there.
    ElfImage image = SampleImage();
    // ELF extended numbering: with e_shnum 0 and e_shstrndx SHN_XINDEX, the real section count and
    // names index sit in section 0's sh_size and sh_link.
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
    const std::string longest(255, 'a');  // NAME_MAX
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"../probe.debug", ""},
        {"/etc/probe.debug", ""},
        {"sub/probe.debug", ""},
        {".", ""},
        {"..", ""},
        {longest, longest},
        {longest + "a", ""},  // no file can have that name
    };
    // A bad name never fails the read; only the debug link comes back empty.
    for (const auto& c : cases) {
        ElfImage image = SampleImage();
        image.debug_link = c.name;
        SymbolFile file;
        ASSERT_TRUE(Read(image.bytes(), file)) << c.name;
        EXPECT_EQ(file.debug_link, c.expected) << c.name;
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
    // Each edit breaks one header field, and the reader must refuse the whole file rather than
    // return part of it. The e_shoff case puts the table 8 bytes below the top of the 64-bit
    // range, so offset plus table size wraps.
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
    // Each case starts from a fresh SampleImage, so only one field is broken at a time.
    for (const auto& [what, edit] : edits) {
        ElfImage image = SampleImage();
        image.edit = edit;
        EXPECT_FALSE(Read(image.bytes(), file)) << what;
    }
}

// An sh_name far past the section-name table must not fail the read; that section just goes
// unrecognised, so there is no debug link while the symbols are still read.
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

TEST(ElfSymbols, SectionAndSymbolNamesMayShareOneTable) {
    // As some compilers lay out object files. The table is read once, so a file made
    // mostly of names still fits the bytes it holds.
    ElfImage image;
    const std::string name(2000, 'f');
    image.symbols = {{name, STT_FUNC, STB_GLOBAL, 1, 0x1000, 0x10}};
    // Pointing e_shstrndx at the symbol-name table makes one table serve both, and the 2000-byte
    // name makes that table most of the file.
    image.edit = [](Elf64_Ehdr& h, std::vector<Elf64_Shdr>&) { h.e_shstrndx = ElfImage::kStrtab; };
    const std::string bytes = image.bytes();
    SymbolFile file;
    ReadStats stats;
    ReadOptions options;
    options.stats = &stats;
    ASSERT_TRUE(Read(bytes, file, options));
    ASSERT_EQ(file.functions.size(), 1u);
    EXPECT_EQ(file.name(file.functions[0]), name);
    // Had the shared table been read twice, stats.bytes would exceed the file's size.
    EXPECT_LE(stats.bytes, bytes.size());
}

TEST(ElfSymbols, BuildIdIsComparedBeforeTheSymbolsAreRead) {
    const std::string bytes = SampleImage().bytes();
    ElfImage no_id = SampleImage();
    no_id.build_id.clear();
    const std::vector<uint8_t> own{0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    const std::vector<uint8_t> other{0xDE, 0xAD, 0xBE, 0xEF, 0x02};
    const std::vector<uint8_t> prefix{0xDE, 0xAD, 0xBE, 0xEF};
    // Up to the build ID: the file header (64), 7 section headers (7 x 64) and the note
    // (12-byte header, "GNU\0", 5 bytes of ID padded to 8): 536 bytes.
    const uint64_t through_note = 64 + 7 * 64 + 24;
    const struct {
        const char* what;
        std::string file;
        std::vector<uint8_t> wanted;
        bool read;
    } cases[] = {
        {"its own", bytes, own, true},
        {"none wanted", bytes, {}, true},
        {"another", bytes, other, false},
        {"a prefix of its own", bytes, prefix, false},
        {"a file without one", no_id.bytes(), own, false},
    };
    for (const auto& c : cases) {
        SymbolFile file;
        ReadStats stats;
        ReadOptions options;
        // An empty wanted ID accepts any file; otherwise the file's ID must equal it byte for
        // byte, so a prefix or a file with no ID is refused.
        options.build_id = c.wanted;
        options.stats = &stats;
        EXPECT_EQ(Read(c.file, file, options), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(file.functions.size(), 3u) << c.what;
            EXPECT_LE(stats.bytes, c.file.size()) << c.what;
        } else {
            EXPECT_LE(stats.bytes, through_note) << c.what;  // no names, no symbols
        }
    }
}

// The sample image at the start of a file of 1 TiB that holds data throughout (zeros past
// the image), so that only the limits on the tables stand in the way.
bool ReadHuge(const std::string& image, SymbolFile& out, ReadStats& stats) {
    ReadOptions options;
    options.stats = &stats;
    return ReadSymbolFile(
        uint64_t{1} << 40,
        [&](uint64_t offset, void* dst, size_t size) {
            auto* at = static_cast<char*>(dst);
            // Zero-fill first, then copy whatever part of the request overlaps the image; requests
            // past it get zeros, so every offset below 1 TiB reads successfully.
            std::memset(at, 0, size);
            if (offset < image.size())
                std::memcpy(at, image.data() + offset,
                            std::min<uint64_t>(size, image.size() - offset));
            return true;
        },
        out, options);
}

// Each limit is tried at its value, which must still read, and one past it, which must be refused;
// the 1 TiB size means the file itself never stands in the way.
TEST(ElfSymbols, TablesPastTheLimitsAreRefusedBeforeTheyAreRead) {
    using Headers = std::vector<Elf64_Shdr>;
    using Edit = void (*)(Elf64_Ehdr&, Headers&);
    const struct {
        const char* what;
        Edit edit;
        bool read;
    } cases[] = {
        {"as many sections as allowed",
         [](Elf64_Ehdr& h, Headers& s) {
             s[0].sh_size = kMaxSections;
             h.e_shnum = 0;
         },
         true},
        {"one section more",
         [](Elf64_Ehdr& h, Headers& s) {
             s[0].sh_size = kMaxSections + 1;
             h.e_shnum = 0;
         },
         false},
        {"as many note bytes as allowed",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kNote].sh_size = kMaxNoteBytes; }, true},
        {"one note byte more",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kNote].sh_size = kMaxNoteBytes + 1; }, false},
        {"one symbol more",
         [](Elf64_Ehdr&, Headers& s) {
             // Each Elf64_Sym entry is 24 bytes, so this is exactly one entry past kMaxSymbols.
             s[ElfImage::kSymtab].sh_size = (kMaxSymbols + 1) * sizeof(Elf64_Sym);
         },
         false},
        {"one symbol name byte more",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kStrtab].sh_size = kMaxStringTable + 1; },
         false},
        {"one section name byte more",
         [](Elf64_Ehdr&, Headers& s) { s[ElfImage::kShstrtab].sh_size = kMaxStringTable + 1; },
         false},
    };
    for (const auto& c : cases) {
        ElfImage image = SampleImage();
        image.edit = c.edit;
        const std::string bytes = image.bytes();
        SymbolFile file;
        ReadStats stats;
        EXPECT_EQ(ReadHuge(bytes, file, stats), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(file.functions.size(), 3u) << c.what;
        } else {
            EXPECT_LE(stats.bytes, bytes.size()) << c.what;  // the refused table is not read
        }
    }
}

// Every crafted file is written to disk, often sparse, and read through ReadSymbolFileAt; the
// bytes fetched must stay under both a bound worked out by hand and twice what the file really
// stores.
TEST(ElfSymbols, CraftedFilesCostNoMoreThanTheDataTheyHold) {
    using namespace link_test;
    ElfImage build;
    for (int i = 0; i < 20000; ++i)
        build.symbols.push_back({"function_" + std::to_string(i), STT_FUNC, STB_GLOBAL, 1,
                                 0x1000 + 16 * uint64_t(i), 16});
    build.build_id = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> other_build{1, 2, 3, 4, 5, 6, 7, 9};
    const std::string ordinary = SampleImage().bytes();
    const std::string debug_file = build.bytes();
    // 1 GiB less 4 KiB, later rounded down to a whole number of 24-byte symbols for the symbol
    // table size.
    const uint64_t whole = kGiB - 4 * kKiB;
    const std::vector<uint8_t> any;  // build ID
    // The bounds in most_bytes add up header sizes: 128 is the 64-byte file header plus the first
    // 64-byte section header; 320 is 64 + 4 x 64; 472 is 64 + 6 x 64 plus a 24-byte build ID note.
    const struct {
        const char* what;
        std::string data;
        uint64_t size;  // 0: the data alone; else a sparse file of this size
        std::vector<uint8_t> build_id;
        bool read;
        size_t functions;
        std::string debug_link;
        uint64_t most_bytes;  // what the reader needs at most, worked out by hand
    } cases[] = {
        // All of it: headers, tables, note, debug link.
        {"ordinary file", ordinary, 0, any, true, 3, "probe.debug", ordinary.size()},
        // The headers fill the file; the first note, all of it, is more than is left.
        {"notes spanning 4 MiB of section headers", SpanningSections(4 * kMiB, 65535, true, false),
         0, any, false, 0, "", 4 * kMiB},
        // 131070 sections: the count alone refuses it (file header, first section header).
        {"notes and debug links spanning 8 MiB", SpanningSections(8 * kMiB, 131070, true, true), 0,
         any, false, 0, "", 128},
        {"notes and debug links spanning 8 MiB, 65535 sections",
         SpanningSections(8 * kMiB, 65535, true, true), 0, any, false, 0, "", 4 * kMiB},
        // The headers, 16 bytes of section names and 256 of the first debug link.
        {"debug links spanning 8 MiB", SpanningSections(8 * kMiB, 65535, false, true), 0, any, true,
         0, "", 4 * kMiB + 16 + 256},
        {"section count through a sparse 1 GiB file", SectionCountThroughTheFile(kGiB), kGiB, any,
         false, 0, "", 128},
        {"section headers in a sparse file's hole", HeadersInTheHole(512 * kMiB, 0xfeff), kGiB, any,
         false, 0, "", 128},
        // The file header and 4 section headers.
        {"huge tables over a sparse 1 GiB file",
         TablesInTheHole(4 * kKiB, whole / 24 * 24, 4 * kKiB, whole), kGiB, any, false, 0, "", 320},
        {"tables within the limits in a sparse file's hole",
         TablesInTheHole(512 * kMiB, 96 * kMiB, 640 * kMiB, 256 * kMiB), kGiB, any, false, 0, "",
         320},
        // The file header, 6 section headers and the note (12 + 4 + 8).
        {"debug file of another build", debug_file, 0, other_build, false, 0, "", 472},
        {"debug file of this build", debug_file, 0, build.build_id, true, 20000, "",
         debug_file.size()},
    };
    const TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (folder / "file").string();
        // A size of 0 writes just the data; otherwise the file is made c.size bytes long around
        // the data.
        ASSERT_TRUE(WriteSparseFile(path, c.data, c.size ? c.size : c.data.size()));
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // st_blocks counts 512-byte units, so this is what the file system actually stores, holes
        // excluded.
        const uint64_t data = uint64_t(info.st_blocks) * 512;
        if (c.size) {
            // Without real holes, the 2 * data bound below would be too loose to mean anything.
            ASSERT_LT(data, c.size / 1024) << "the file system keeps no holes";
        }

        SymbolFile file;
        ReadStats stats;
        // An empty build ID (any) accepts the file whatever its ID; other_build differs from the
        // debug file's ID only in its last byte.
        EXPECT_EQ(ReadSymbolFileAt(path, file, c.build_id, &stats), c.read);
        EXPECT_EQ(file.functions.size(), c.functions);
        EXPECT_LE(stats.bytes, c.most_bytes);
        // However large the file claims to be, the reader may fetch at most twice the bytes it
        // really holds.
        EXPECT_LE(stats.bytes, 2 * data);
        if (c.read) {
            EXPECT_EQ(file.debug_link, c.debug_link);
        }
    }
}

// Notes: 32-bit name size, descriptor size and type, then the name and the descriptor,
// each padded to the alignment.
std::vector<uint8_t> Note(uint32_t name_size, uint32_t desc_size, uint32_t type,
                          const std::string& name, const std::vector<uint8_t>& desc,
                          size_t align = 4) {
    // Example: Note(4, 5, type, "GNU\0", id) is a 12-byte header, 4 name bytes and 5 descriptor
    // bytes padded to 24, the size used for the note in the build ID tests.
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

// FindBuildId walks the notes in order, skipping other types and other owners, and returns the
// descriptor of the first note owned by "GNU\0" with type NT_GNU_BUILD_ID.
TEST(ElfSymbols, BuildIdIsTheFirstGnuBuildIdNote) {
    const std::string gnu("GNU\0", 4);
    const std::vector<uint8_t> id{1, 2, 3, 4, 5};
    // In the aligned-to-8 case the second note's type 3 is NT_GNU_BUILD_ID; the first, of type 5,
    // is 12 + 4 + 3 bytes padded to 24, so the second starts only where 8-byte alignment puts it.
    // A name or descriptor running past the end, or a header shorter than 12 bytes, yields an
    // empty ID.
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
