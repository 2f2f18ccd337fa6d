#include "mu/elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <string_view>

namespace mu::elf {
namespace {

constexpr std::string_view kDebugLinkSection = ".gnu_debuglink";

// A file of `file_size` bytes and its reader; every range is checked before it is read.
class File {
public:
    File(uint64_t file_size, const ReadAt& read) : size_(file_size), read_(read) {}

    bool holds(uint64_t offset, uint64_t size) const {
        return offset <= size_ && size <= size_ - offset;
    }
    template <class T>
    bool get(uint64_t offset, T& value) const {
        return holds(offset, sizeof(T)) && read_(offset, &value, sizeof(T));
    }
    bool bytes(uint64_t offset, uint64_t size, std::string& out) const {
        if (!holds(offset, size))
            return false;
        out.resize(size);
        return size == 0 || read_(offset, out.data(), size);
    }
    bool section(const Elf64_Shdr& header, std::string& out) const {
        return header.sh_type != SHT_NOBITS && bytes(header.sh_offset, header.sh_size, out);
    }

private:
    uint64_t size_;
    const ReadAt& read_;
};

bool IsElf64LittleEndian(const Elf64_Ehdr& header) {
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
           header.e_ident[EI_VERSION] == EV_CURRENT;
}

// The NUL-terminated text at `offset` of a string table; empty view when it does not
// end inside the table.
std::string_view TextAt(const std::string& table, uint64_t offset) {
    if (offset >= table.size())
        return {};
    const size_t end = table.find('\0', offset);
    if (end == std::string::npos)
        return {};
    return std::string_view(table).substr(offset, end - offset);
}

bool ReadSectionHeaders(const File& file, const Elf64_Ehdr& header,
                        std::vector<Elf64_Shdr>& sections) {
    if (header.e_shoff == 0)
        return true;  // no sections
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    Elf64_Shdr first;
    if (!file.get(header.e_shoff, first))
        return false;
    // With 0xff00 sections or more the count is kept in the first header's size.
    const uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    if (count == 0 || count > UINT64_MAX / sizeof(Elf64_Shdr) ||
        !file.holds(header.e_shoff, count * sizeof(Elf64_Shdr)))
        return false;
    sections.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        if (!file.get(header.e_shoff + i * sizeof(Elf64_Shdr), sections[i]))
            return false;
    return true;
}

bool ReadFunctions(const File& file, const std::vector<Elf64_Shdr>& sections,
                   const Elf64_Shdr& symtab, SymbolFile& out) {
    if (symtab.sh_entsize != sizeof(Elf64_Sym) || symtab.sh_link >= sections.size() ||
        sections[symtab.sh_link].sh_type != SHT_STRTAB)
        return false;
    std::string symbols;
    if (!file.section(symtab, symbols) || !file.section(sections[symtab.sh_link], out.names))
        return false;
    out.has_symbol_table = true;
    const size_t count = symbols.size() / sizeof(Elf64_Sym);
    for (size_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
        Elf64_Sym symbol;
        std::memcpy(&symbol, symbols.data() + i * sizeof(Elf64_Sym), sizeof(symbol));
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
            symbol.st_shndx >= SHN_LORESERVE)
            continue;
        if (TextAt(out.names, symbol.st_name).empty())
            continue;
        out.functions.push_back({symbol.st_name, symbol.st_value, symbol.st_size});
    }
    return true;
}

// The plain file name a debug-link section starts with; empty when it is not plain.
std::string DebugLinkName(const std::string& content) {
    const std::string_view name = TextAt(content, 0);
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return {};
    return std::string(name);
}

}  // namespace

std::vector<uint8_t> FindBuildId(std::span<const uint8_t> notes, uint64_t alignment) {
    const uint64_t align = alignment == 8 ? 8 : 4;
    const auto align_up = [&](uint64_t v) { return (v + align - 1) & ~(align - 1); };
    const uint64_t size = notes.size();
    uint64_t at = 0;
    while (size - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr note;
        std::memcpy(&note, notes.data() + at, sizeof(note));
        const uint64_t name_at = at + sizeof(Elf64_Nhdr);
        if (note.n_namesz > size - name_at)
            break;
        const uint64_t desc_at = align_up(name_at + note.n_namesz);
        if (desc_at > size || note.n_descsz > size - desc_at)
            break;
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == sizeof(ELF_NOTE_GNU) &&
            std::memcmp(notes.data() + name_at, ELF_NOTE_GNU, sizeof(ELF_NOTE_GNU)) == 0 &&
            note.n_descsz > 0)
            return {notes.begin() + desc_at, notes.begin() + desc_at + note.n_descsz};
        at = align_up(desc_at + note.n_descsz);
        if (at > size)
            break;
    }
    return {};
}

bool ReadSymbolFile(uint64_t file_size, const ReadAt& read, SymbolFile& out) {
    out = SymbolFile();
    const File file(file_size, read);
    Elf64_Ehdr header;
    if (!file.get(0, header) || !IsElf64LittleEndian(header))
        return false;
    std::vector<Elf64_Shdr> sections;
    if (!ReadSectionHeaders(file, header, sections))
        return false;

    // Section names, for the debug link; a file without them simply names none.
    uint64_t names_index = header.e_shstrndx;
    if (names_index == SHN_XINDEX && !sections.empty())
        names_index = sections[0].sh_link;
    std::string section_names;
    if (names_index != SHN_UNDEF && names_index < sections.size() &&
        sections[names_index].sh_type == SHT_STRTAB &&
        !file.section(sections[names_index], section_names))
        return false;

    bool symtab_read = false;
    std::string content;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_SYMTAB && !symtab_read) {
            if (!ReadFunctions(file, sections, section, out))
                return false;
            symtab_read = true;
        } else if (section.sh_type == SHT_NOTE && out.build_id.empty()) {
            if (!file.section(section, content))
                return false;
            out.build_id =
                FindBuildId({reinterpret_cast<const uint8_t*>(content.data()), content.size()},
                            section.sh_addralign);
        } else if (section.sh_type == SHT_PROGBITS && out.debug_link.empty() &&
                   TextAt(section_names, section.sh_name) == kDebugLinkSection) {
            if (!file.section(section, content))
                return false;
            out.debug_link = DebugLinkName(content);
        }
    }
    return true;
}

}  // namespace mu::elf
