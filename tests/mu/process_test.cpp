#include "mu/process.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "mu/elf_symbols.h"
#include "tests/mu/crafted_elf.h"
#include "tests/support/elf_image.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace mu {
namespace {

const char kVariable[] = "LD_LIBRARY_PATH";

// Changes LD_LIBRARY_PATH in one test and restores it afterwards ("" reads as unset).
class SearchPath : public ::testing::Test {
protected:
    void Set(const char* value) { variable_.set(kVariable, value); }
    static std::string Get() { return std::getenv(kVariable); }

private:
    link_test::ScopedEnvironment variable_{kVariable, ""};
};

TEST_F(SearchPath, FolderGoesInFrontUnlessAlreadyAnEntry) {
    const struct {
        const char* before;
        const char* folder;
        const char* after;
    } cases[] = {
        {"/a:/b", "/tools/bin", "/tools/bin:/a:/b"},
        {"/abc:/x", "/a", "/a:/abc:/x"},  // whole entries compare, not substrings
        {"/abc:/x", "/abc", "/abc:/x"},
        {"/abc:/x", "/x", "/abc:/x"},
        {"/a/:/b", "/a", "/a:/a/:/b"},
        {"", "/p", "/p"},  // no trailing ':', which would name the current directory
        {"/a", "", "/a"},
        {"/a", nullptr, "/a"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        Set(c.before);
        AddToDllSearchPath(c.folder);
        SCOPED_TRACE(testing::Message()
                     << "'" << c.before << "' + " << (c.folder ? c.folder : "(null)"));
        EXPECT_EQ(Get(), c.after);
    }
}

// Path of the loaded C library, from the loader's own records.
std::string LibcPath() {
    void* handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    link_map* map = nullptr;
    dlinfo(handle, RTLD_DI_LINKMAP, &map);
    const std::string path = map->l_name;
    dlclose(handle);
    return path;
}

TEST_F(SearchPath, LoadModuleSearchesFoldersAddedAtRunTime) {
    // A folder holding the C library under a name nothing else knows: only the
    // search of the added folder can find it.
    const auto folder =
        std::filesystem::temp_directory_path() / ("mu-process-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(LibcPath(), folder / "libmu-probe.so.1");

    Set("/nonexistent-mu-folder");
    EXPECT_EQ(LoadModule("libmu-probe.so.1"), nullptr);
    AddToDllSearchPath(folder.c_str());
    void* handle = LoadModule("libmu-probe.so.1");
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(handle, GetModuleByName("libc.so.6"));  // the same module, already loaded
    if (handle)
        dlclose(handle);
    std::filesystem::remove_all(folder);
}

TEST(Modules, FindsLoadedModulesOnly) {
    EXPECT_NE(GetModuleByName("libc.so.6"), nullptr);
    EXPECT_NE(GetModuleByName(nullptr), nullptr);  // the main program
    EXPECT_EQ(GetModuleByName("libmu-not-loaded.so.3"), nullptr);
    EXPECT_EQ(LoadModule("libmu-does-not-exist.so.3"), nullptr);
    EXPECT_EQ(LoadModule(nullptr), nullptr);
}

using StrlenFn = size_t (*)(const char*);
using GetpidFn = pid_t (*)();

TEST(Symbols, LookupByNameAndWithinOneModule) {
    auto* strlen_fn = reinterpret_cast<StrlenFn>(FindSymbolByName("strlen"));
    ASSERT_NE(strlen_fn, nullptr);
    EXPECT_EQ(strlen_fn("hello"), 5u);
    EXPECT_EQ(FindSymbolByName("mu_no_such_symbol_anywhere"), nullptr);
    EXPECT_EQ(FindSymbolByName(nullptr), nullptr);

    auto* getpid_fn = reinterpret_cast<GetpidFn>(FindSymbolInModule("getpid", "libc.so.6"));
    ASSERT_NE(getpid_fn, nullptr);
    EXPECT_EQ(getpid_fn(), getpid());
    // libstdc++ reaches strlen only through its dependency on libc.
    EXPECT_NE(GetModuleByName("libstdc++.so.6"), nullptr);
    EXPECT_EQ(FindSymbolInModule("strlen", "libstdc++.so.6"), nullptr);
    EXPECT_EQ(FindSymbolInModule("getpid", "libmu-not-loaded.so.3"), nullptr);
    EXPECT_EQ(FindSymbolInModule("mu_no_such_symbol_anywhere", "libc.so.6"), nullptr);
}

}  // namespace
}  // namespace mu

// A function of this program that is not exported: only the symbol tables name it.
extern "C" {
__attribute__((noinline, used)) static int mu_process_test_hidden_thrice(int x) {
    return 3 * x;
}
}

namespace mu {
namespace {

using TimesFn = int (*)(int);
const char kProgramProbe[] = "mu_process_test_hidden_thrice";
const char kLibraryProbe[] = "mu_probe_hidden_twice";

TEST(Symbols, FunctionsThatAreNotExportedAreFoundOnceTheTablesAreRead) {
    void* probe = reinterpret_cast<void*>(&mu_process_test_hidden_thrice);
    // A search path without an existing folder fails and leaves the exports only.
    EXPECT_FALSE(InitializeSymbols("/nonexistent-mu-folder::"));
    EXPECT_EQ(FindSymbolByName(kProgramProbe), nullptr);
    EXPECT_EQ(FindSymbolInModule(kProgramProbe, nullptr), nullptr);

    ASSERT_TRUE(InitializeSymbols(nullptr));
    EXPECT_EQ(FindSymbolByName(kProgramProbe), probe);
    EXPECT_EQ(FindSymbolInModule(kProgramProbe, nullptr), probe);
    auto* thrice = reinterpret_cast<TimesFn>(FindSymbolByName(kProgramProbe));
    ASSERT_NE(thrice, nullptr);
    EXPECT_EQ(thrice(7), 21);
    EXPECT_EQ(FindSymbolInModule(kProgramProbe, "libc.so.6"), nullptr);  // not libc's
    EXPECT_NE(FindSymbolByName("strlen"), nullptr);                      // exports as before
    EXPECT_EQ(FindSymbolByName("mu_no_such_symbol_anywhere"), nullptr);

    EXPECT_FALSE(InitializeSymbols(""));
    EXPECT_EQ(FindSymbolByName(kProgramProbe), nullptr);
    EXPECT_EQ(FindSymbolInModule(kProgramProbe, nullptr), nullptr);
}

// The bytes of a whole file.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stripped probe library, and the address of its function that is not exported
// (null when the library or its accessor is missing).
struct Probe {
    void* library = nullptr;
    void* hidden = nullptr;
};

Probe loadProbe() {
    Probe probe;
    probe.library = dlopen(MU_SYMBOL_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!probe.library)
        return probe;
    using AddressFn = void* (*)();
    if (auto* address_of =
            reinterpret_cast<AddressFn>(dlsym(probe.library, "mu_probe_hidden_address")))
        probe.hidden = address_of();
    return probe;
}

TEST(Symbols, StrippedModuleTakesTheDebugFileWithItsBuildIdFromTheSearchPath) {
    const Probe probe = loadProbe();
    ASSERT_NE(probe.library, nullptr) << dlerror();
    ASSERT_NE(probe.hidden, nullptr);
    void* library = probe.library;
    void* hidden = probe.hidden;
    EXPECT_EQ(dlsym(library, kLibraryProbe), nullptr);

    // A copy of the debug file whose build ID has one byte changed is not the library's.
    const auto folder =
        std::filesystem::temp_directory_path() / ("mu-symbols-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string debug_name =
        std::filesystem::path(MU_SYMBOL_PROBE_LIBRARY).filename().string() + ".debug";
    std::string bytes = FileBytes(std::string(MU_SYMBOL_PROBE_DEBUG_FOLDER) + "/" + debug_name);
    elf::SymbolFile debug;
    ASSERT_TRUE(elf::ReadSymbolFile(
        bytes.size(),
        [&](uint64_t offset, void* dst, size_t size) {
            std::memcpy(dst, bytes.data() + offset, size);
            return true;
        },
        debug));
    const size_t id = bytes.find(std::string(debug.build_id.begin(), debug.build_id.end()));
    ASSERT_FALSE(debug.build_id.empty());
    ASSERT_NE(id, std::string::npos);
    bytes[id] ^= 0x5A;
    std::ofstream(folder / debug_name, std::ios::binary) << bytes;

    const struct {
        std::string search_path;
        bool finds_library_probe;
    } cases[] = {
        {"", false},  // fails: the exports only
        {folder.string(), false},
        {std::string("/nonexistent-mu-folder:") + MU_SYMBOL_PROBE_DEBUG_FOLDER, true},
        {folder.string() + ":" + MU_SYMBOL_PROBE_DEBUG_FOLDER, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search_path);
        EXPECT_EQ(InitializeSymbols(c.search_path.c_str()), !c.search_path.empty());
        void* expected = c.finds_library_probe ? hidden : nullptr;
        EXPECT_EQ(FindSymbolByName(kLibraryProbe), expected);
        EXPECT_EQ(FindSymbolInModule(kLibraryProbe, MU_SYMBOL_PROBE_LIBRARY), expected);
        EXPECT_EQ(FindSymbolInModule(kLibraryProbe, nullptr), nullptr);  // not the program's
    }
    // The default, the executable's folder, holds no debug file of the library.
    EXPECT_TRUE(InitializeSymbols(nullptr));
    EXPECT_EQ(FindSymbolByName(kLibraryProbe), nullptr);
    EXPECT_NE(FindSymbolByName(kProgramProbe), nullptr);  // the program's own table

    auto* twice = reinterpret_cast<TimesFn>(hidden);
    EXPECT_EQ(twice(21), 42);

    // A library unloaded after the tables were read is no longer found through them.
    ASSERT_TRUE(InitializeSymbols(MU_SYMBOL_PROBE_DEBUG_FOLDER));
    ASSERT_EQ(FindSymbolByName(kLibraryProbe), hidden);
    dlclose(library);
    void* still_loaded = dlopen(MU_SYMBOL_PROBE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_EQ(still_loaded, nullptr) << "the loader kept the library";
    EXPECT_EQ(FindSymbolByName(kLibraryProbe), nullptr);
    EXPECT_FALSE(InitializeSymbols(""));
    std::filesystem::remove_all(folder);
}

// Bytes this process has read so far, by any means. Reading the count reads a few bytes
// more or less as its numbers grow longer.
constexpr int64_t kCountNoise = 64;
uint64_t BytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

TEST(Symbols, CraftedDebugFilesCostLittleAndTheRealOneIsStillFound) {
    using namespace link_test;
    const Probe probe = loadProbe();
    ASSERT_NE(probe.library, nullptr) << dlerror();
    ASSERT_NE(probe.hidden, nullptr);
    void* library = probe.library;
    void* hidden = probe.hidden;

    // A large file of another build: 20,000 functions behind a build ID that is not the
    // library's (it has 20 bytes).
    ElfImage other_build;
    for (int i = 0; i < 20000; ++i)
        other_build.symbols.push_back({"function_" + std::to_string(i), STT_FUNC, STB_GLOBAL, 1,
                                       0x1000 + 16 * uint64_t(i), 16});
    other_build.build_id.assign(20, 0x5A);
    const struct {
        const char* what;
        std::string data;
        uint64_t size;        // 0: the data alone; else a sparse file of this size
        uint64_t most_bytes;  // what the reader needs of it at most, worked out by hand
    } cases[] = {
        // The section headers fill the file; the first note, all of it, is more than is left.
        {"notes spanning 4 MiB of section headers", SpanningSections(4 * kMiB, 65535, true, false),
         0, 4 * kMiB},
        // The file header and the first section header, which holds the count.
        {"section count through a sparse 1 GiB file", SectionCountThroughTheFile(kGiB), kGiB, 128},
        // The file header and 4 section headers.
        {"huge tables over a sparse 1 GiB file",
         TablesInTheHole(4 * kKiB, (kGiB - 4 * kKiB) / 24 * 24, 4 * kKiB, kGiB - 4 * kKiB), kGiB,
         320},
        // The file header, 6 section headers and the note (12 + 4 + 20), not the symbols.
        {"debug file of another build", other_build.bytes(), 0, 64 + 6 * 64 + 36},
    };
    const std::string debug_name =
        std::filesystem::path(MU_SYMBOL_PROBE_LIBRARY).filename().string() + ".debug";
    const TempFolder empty;
    const std::string plain = empty.str() + ":" + MU_SYMBOL_PROBE_DEBUG_FOLDER;
    // What finding the library's debug file after an empty folder reads.
    ASSERT_TRUE(InitializeSymbols(plain.c_str()));
    uint64_t before = BytesReadByProcess();
    ASSERT_TRUE(InitializeSymbols(plain.c_str()));
    const uint64_t plain_bytes = BytesReadByProcess() - before;
    EXPECT_EQ(FindSymbolByName(kLibraryProbe), hidden);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder crafted;
        const std::string path = (crafted / debug_name).string();
        ASSERT_TRUE(WriteSparseFile(path, c.data, c.size ? c.size : c.data.size()));
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        const uint64_t data = uint64_t(info.st_blocks) * 512;

        // The crafted file comes first; it is refused and the real one found after it.
        const std::string search = crafted.str() + ":" + MU_SYMBOL_PROBE_DEBUG_FOLDER;
        before = BytesReadByProcess();
        EXPECT_TRUE(InitializeSymbols(search.c_str()));
        const int64_t crafted_bytes = int64_t(BytesReadByProcess() - before - plain_bytes);
        EXPECT_EQ(FindSymbolByName(kLibraryProbe), hidden);
        EXPECT_LE(crafted_bytes, int64_t(c.most_bytes) + kCountNoise);
        EXPECT_LE(crafted_bytes, int64_t(2 * data) + kCountNoise);
    }
    EXPECT_FALSE(InitializeSymbols(""));
    dlclose(library);
}

// Pages mapped for one test and unmapped afterwards.
class Pages {
public:
    explicit Pages(size_t count) : size_(count * sysconf(_SC_PAGESIZE)) {
        data_ = static_cast<unsigned char*>(
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Pages() { munmap(data_, size_); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    unsigned char* data() const { return data_; }

private:
    size_t size_;
    unsigned char* data_;
};

// Permissions of the page holding address, as /proc/self/maps lists them ("rw-", "r-x", ...).
std::string Protection(const void* address) {
    const auto target = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && start <= target &&
            target < end)
            return std::string(perms, 3);
    }
    return "unmapped";
}

TEST(MemoryProtection, ModesMapToPageProtections) {
    const size_t page = sysconf(_SC_PAGESIZE);
    Pages pages(3);
    unsigned char* p = pages.data();

    // A range straddling the first two pages changes both, and not the third.
    ASSERT_TRUE(SetMemoryProtection(p + page - 4, 8, kProtectExecuteRead));
    EXPECT_EQ(Protection(p), "r-x");
    EXPECT_EQ(Protection(p + page), "r-x");
    EXPECT_EQ(Protection(p + 2 * page), "rw-");

    ASSERT_TRUE(SetMemoryProtection(p + 1, 1, kProtectExecuteReadWrite));
    EXPECT_EQ(Protection(p), "rwx");
    EXPECT_EQ(Protection(p + page), "r-x");

    ASSERT_TRUE(SetMemoryProtection(p, 2 * page, kProtectReadWrite));
    EXPECT_EQ(Protection(p), "rw-");
    EXPECT_EQ(Protection(p + page), "rw-");
    p[0] = 1;

    for (int mode : {3, -1, 100}) {
        EXPECT_FALSE(SetMemoryProtection(p, page, mode)) << mode;
        EXPECT_EQ(Protection(p), "rw-") << mode;
    }
}

// ---------------------------------------------------------------------------
// Import binding on a synthetic 64-bit PE image. Layout (offsets from base):
//   0x000 "MZ", 0x03C offset of the PE headers (0x80)
//   0x110 import directory address (PE headers + 0x90)
//   0x200 import descriptors, 20 bytes each: lookup table, 0, 0, name, address table
//   0x280 / 0x2A0 module names; 0x300 / 0x340 lookup tables; 0x500.. hint + name
//   page 1 (0x1000..) the address tables, filled with a marker before binding
constexpr uint64_t kMarker = 0xA5A5A5A5A5A5A5A5ull;

class Image {
public:
    Image() : pages_(2) { std::memcpy(base(), "MZ", 2); }
    unsigned char* base() const { return pages_.data(); }

    template <class T>
    void Put(size_t offset, T value) {
        std::memcpy(base() + offset, &value, sizeof(T));
    }
    void PutText(size_t offset, const char* text) {
        std::strcpy(reinterpret_cast<char*>(base() + offset), text);
    }
    uint64_t Slot(size_t offset) const {
        uint64_t value;
        std::memcpy(&value, base() + offset, 8);
        return value;
    }
    void Descriptor(int i, uint32_t lookup, uint32_t name, uint32_t address_table) {
        const size_t at = 0x200 + 20 * size_t(i);
        Put<uint32_t>(at, lookup);
        Put<uint32_t>(at + 12, name);
        Put<uint32_t>(at + 16, address_table);
    }
    void Import(size_t offset, const char* name) {
        Put<uint16_t>(offset, 7);  // hint, unused
        PutText(offset + 2, name);
    }

private:
    Pages pages_;
};

TEST(ResolveImports, BindsEveryImportItCanAndReportsTheRest) {
    Image image;
    image.Put<uint32_t>(0x3C, 0x80);
    image.Put<uint32_t>(0x80 + 0x90, 0x200);
    image.PutText(0x280, "libc.so.6");
    image.PutText(0x2A0, "libmu-missing-module.so.0");
    image.Import(0x500, "strlen");
    image.Import(0x520, "getpid");
    image.Import(0x540, "mu_no_such_symbol_anywhere");

    image.Descriptor(0, 0x300, 0x280, 0x1000);  // libc: two good, one missing, one by ordinal
    const uint64_t libc_imports[] = {0x500, 0x520, 0x540, (1ull << 63) | 1, 0};
    for (int i = 0; i < 5; ++i) {
        image.Put<uint64_t>(0x300 + 8 * i, libc_imports[i]);
        image.Put<uint64_t>(0x1000 + 8 * i, i < 4 ? kMarker : 0);
    }
    image.Descriptor(1, 0x340, 0x2A0, 0x1040);  // a module that cannot be loaded
    image.Put<uint64_t>(0x340, 0x500);
    image.Put<uint64_t>(0x1040, kMarker);
    image.Descriptor(2, 0, 0x280, 0x1080);  // no lookup table: the address table holds the entries
    image.Put<uint64_t>(0x1080, 0x520);

    EXPECT_FALSE(ResolveImports(image.base()));

    ASSERT_NE(image.Slot(0x1000), kMarker);
    EXPECT_EQ(reinterpret_cast<StrlenFn>(image.Slot(0x1000))("hello"), 5u);
    ASSERT_NE(image.Slot(0x1008), kMarker);
    EXPECT_EQ(reinterpret_cast<GetpidFn>(image.Slot(0x1008))(), getpid());
    EXPECT_EQ(image.Slot(0x1010), kMarker);  // missing export: left untouched, not null
    EXPECT_EQ(image.Slot(0x1018), kMarker);  // by ordinal: shared objects have none
    EXPECT_EQ(image.Slot(0x1040), kMarker);  // module not found
    EXPECT_EQ(image.Slot(0x1080), image.Slot(0x1008));
    EXPECT_EQ(Protection(image.base() + 0x1000), "r-x");  // bound slots end execute-read
    EXPECT_EQ(Protection(image.base()), "rw-");
}

TEST(ResolveImports, AllFoundGivesTrue) {
    Image image;
    image.Put<uint32_t>(0x3C, 0x40);  // PE headers elsewhere: the offset is followed
    image.Put<uint32_t>(0x40 + 0x90, 0x300);
    image.Put<uint32_t>(0x300, 0x400);  // descriptor: lookup table
    image.Put<uint32_t>(0x300 + 12, 0x380);
    image.Put<uint32_t>(0x300 + 16, 0x1000);
    image.PutText(0x380, "libc.so.6");
    image.Put<uint64_t>(0x400, 0x600);
    image.Import(0x600, "getpid");
    EXPECT_TRUE(ResolveImports(image.base()));
    EXPECT_EQ(reinterpret_cast<GetpidFn>(image.Slot(0x1000))(), getpid());
}

TEST(ResolveImports, NothingToBindGivesTrue) {
    EXPECT_TRUE(ResolveImports(nullptr));

    Image not_an_image;
    not_an_image.PutText(0, "ELF");
    EXPECT_TRUE(ResolveImports(not_an_image.base()));

    Image no_imports;
    no_imports.Put<uint32_t>(0x3C, 0x80);  // import directory address 0
    EXPECT_TRUE(ResolveImports(no_imports.base()));
}

}  // namespace
}  // namespace mu
