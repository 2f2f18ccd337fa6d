// Reader of the symbol table of an ELF file (a program, a shared object or a separate
// debug file): the defined functions of its full symbol table (.symtab, which also lists
// the functions a module does not export), its GNU build ID and the file name its
// .gnu_debuglink section names. The file is outside input: every offset, size and index
// is checked against the file before it is used, so a damaged or hostile file is refused
// and never read outside its bytes.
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

struct FunctionSymbol {
    uint32_t name = 0;   // offset of its NUL-terminated name in SymbolFile::names
    uint64_t value = 0;  // address in the file's own layout (before the module's load bias)
    uint64_t size = 0;   // bytes of code, 0 when unknown
};

struct SymbolFile {
    bool has_symbol_table = false;  // the file holds a .symtab (a stripped file has none)
    std::vector<uint8_t> build_id;  // the GNU build ID note's bytes; empty when none
    // The separate debug file named by .gnu_debuglink: a plain file name (no '/', not
    // "." or ".."), or empty when the file names none or the name is not plain.
    std::string debug_link;
    std::string names;  // the symbol string table
    // Functions defined in the file (type STT_FUNC, in a section of their own file, with
    // a non-empty name), of every binding, in symbol-table order.
    std::vector<FunctionSymbol> functions;

    const char* name(const FunctionSymbol& f) const { return names.data() + f.name; }
};

// Reads a 64-bit little-endian ELF file of `file_size` bytes. False, with `out` left in
// an unspecified state, when it is not one, when its section headers do not lie within
// it, or when its symbol table, string tables, notes or debug link do not (the whole
// file is then refused); also when `read` fails. Allocates at most about the file size.
bool ReadSymbolFile(uint64_t file_size, const ReadAt& read, SymbolFile& out);

// The descriptor of the first GNU build-ID note (name "GNU", type 3) among the notes
// laid out in `notes` with the given alignment (8, else 4); empty when there is none.
// Notes that run past the end stop the search.
std::vector<uint8_t> FindBuildId(std::span<const uint8_t> notes, uint64_t alignment);

}  // namespace mu::elf
