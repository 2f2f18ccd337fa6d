// Reader of the symbol table of an ELF file (a program, a shared object or a separate
// debug file): the defined functions of its full symbol table (.symtab, which also lists
// the functions a module does not export), its GNU build ID and the file name its
// .gnu_debuglink section names. The file is outside input: every offset, size and index
// is checked against the file before it is used, so a damaged or hostile file is refused
// and never read outside its bytes. Whatever its section table says, the reader reads
// only the sections it needs, each once, and in all no more bytes than the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace mu::elf {

// Reads exactly `size` bytes at `offset` of the file into `dst`; false when it cannot.
// The reader asks only for ranges inside the file size it was given.
using ReadAt = std::function<bool(uint64_t offset, void* dst, size_t size)>;

// What a file's tables may be, well above what real files have (of 4,000 on a development
// machine the largest symbol table had 110,000 entries and 7.5 MB of names, the most notes
// 56 KB, the most sections 28,000, in an object file). A file whose tables go past one is
// refused before any of them is read.
inline constexpr uint64_t kMaxSections = uint64_t{1} << 16;
inline constexpr uint64_t kMaxSymbols = uint64_t{1} << 23;      // 192 MiB of entries
inline constexpr uint64_t kMaxStringTable = uint64_t{1} << 29;  // 512 MiB, each table
inline constexpr uint64_t kMaxNoteBytes = uint64_t{1} << 20;    // read for the build ID

// The reads the reader asked for: bytes in all, and how many calls of ReadAt.
struct ReadStats {
    uint64_t bytes = 0;
    uint64_t reads = 0;
};

struct ReadOptions {
    // The bytes the file really holds: all of its size, or for a sparse file the bytes of
    // its data regions. The reads add up to no more than this (nor the file size), so
    // overlapping sections or tables in a hole cost no more than the file's data: a file
    // that would need more is refused.
    uint64_t data_size = UINT64_MAX;
    // When not empty, the build ID the file must have: a file with another one, or none,
    // is refused from its notes alone, before its section names and symbols are read.
    std::span<const uint8_t> build_id;
    ReadStats* stats = nullptr;  // when set, every read is added to it
};

struct FunctionSymbol {
    uint32_t name = 0;   // offset of its NUL-terminated name in SymbolFile::names
    uint64_t value = 0;  // address in the file's own layout (before the module's load bias)
    uint64_t size = 0;   // bytes of code, 0 when unknown
};

struct SymbolFile {
    bool has_symbol_table = false;  // the file holds a .symtab (a stripped file has none)
    std::vector<uint8_t> build_id;  // the first GNU build ID note's bytes; empty when none
    // The separate debug file named by the first .gnu_debuglink section: a plain file name
    // (no '/', not "." or "..", at most 255 bytes), or empty when the file names none or
    // the name is not plain.
    std::string debug_link;
    std::string names;  // the symbol string table
    // Functions defined in the file (type STT_FUNC, in a section of their own file, with
    // a non-empty name), of every binding, in symbol-table order.
    std::vector<FunctionSymbol> functions;

    const char* name(const FunctionSymbol& f) const { return names.data() + f.name; }
};

// Reads a 64-bit little-endian ELF file of `file_size` bytes. False, with `out` left in
// an unspecified state, when it is not one, when its section headers do not lie within
// it, when its symbol table, string tables, notes or debug link do not (the whole file is
// then refused) or go past the limits above or the data of options, when it has not the
// build ID of options, or when `read` fails. Reads each section it needs once; checks
// every size against the limits and the data left before it allocates, so the memory it
// holds stays within about twice the bytes it read.
bool ReadSymbolFile(uint64_t file_size, const ReadAt& read, SymbolFile& out,
                    const ReadOptions& options = {});

// ReadSymbolFile on the regular file at path (never waiting on a FIFO or device), its
// data taken from the file system: the bytes of its data regions when fewer blocks are
// allocated than its size says. False also when it cannot be opened or is not a regular
// file.
bool ReadSymbolFileAt(const std::string& path, SymbolFile& out,
                      std::span<const uint8_t> build_id = {}, ReadStats* stats = nullptr);

// The descriptor of the first GNU build-ID note (name "GNU", type 3) among the notes
// laid out in `notes` with the given alignment (8, else 4); empty when there is none.
// Notes that run past the end stop the search.
std::vector<uint8_t> FindBuildId(std::span<const uint8_t> notes, uint64_t alignment);

}  // namespace mu::elf
