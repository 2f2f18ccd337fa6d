#include "mu/elf_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace mu::elf {
namespace {

constexpr std::string_view kDebugLinkSection = ".gnu_debuglink";
// A debug link is a file name: at most NAME_MAX bytes and its NUL are read.
constexpr uint64_t kMaxDebugLinkRead = 256;
// Symbols are decoded in blocks of this many entries (48 KiB), not held whole.
constexpr uint64_t kSymbolBlock = 2048;

// A file of `file_size` bytes and its reader. Every range is checked against the file and
// against the data left to read before anything is allocated or read.
class File {
public:
    File(uint64_t file_size, const ReadAt& read, const ReadOptions& options)
        : size_(file_size),
          left_(std::min(file_size, options.data_size)),
          read_(read),
          stats_(options.stats) {}

    bool holds(uint64_t offset, uint64_t size) const {
        return offset <= size_ && size <= size_ - offset;
    }
    // The data left covers `size` more bytes.
    bool leaves(uint64_t size) const { return size <= left_; }
    // The range lies in the file and the data left covers it.
    bool affords(uint64_t offset, uint64_t size) const {
        return holds(offset, size) && leaves(size);
    }
    bool read(uint64_t offset, void* dst, uint64_t size) {
        if (!affords(offset, size))
            return false;
        if (size == 0)
            return true;
        left_ -= size;
        if (stats_) {
            stats_->bytes += size;
            ++stats_->reads;
        }
        return read_(offset, dst, size_t(size));
    }
    template <class T>
    bool get(uint64_t offset, T& value) {
        return read(offset, &value, sizeof(T));
    }
    // `count` entries of T at offset.
    template <class T>
    bool table(uint64_t offset, uint64_t count, std::vector<T>& out) {
        if (count > left_ / sizeof(T) || !affords(offset, count * sizeof(T)))
            return false;
        out.resize(count);
        return read(offset, out.data(), count * sizeof(T));
    }
    bool bytes(uint64_t offset, uint64_t size, std::string& out) {
        if (!affords(offset, size))
            return false;
        out.resize(size);
        return read(offset, out.data(), size);
    }
    bool section(const Elf64_Shdr& header, std::string& out) {
        return header.sh_type != SHT_NOBITS && bytes(header.sh_offset, header.sh_size, out);
    }

private:
    uint64_t size_;
    uint64_t left_;  // bytes the reads may still take
    const ReadAt& read_;
    ReadStats* stats_;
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

bool ReadSectionHeaders(File& file, const Elf64_Ehdr& header, std::vector<Elf64_Shdr>& sections) {
    if (header.e_shoff == 0)
        return true;  // no sections
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        return false;
    Elf64_Shdr first;
    if (!file.get(header.e_shoff, first))
        return false;
    // With 0xff00 sections or more the count is kept in the first header's size.
    const uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    if (count == 0 || count > kMaxSections ||
        !file.holds(header.e_shoff, count * sizeof(Elf64_Shdr)))
        return false;
    const uint64_t rest = header.e_shoff + sizeof(Elf64_Shdr);
    if (!file.affords(rest, (count - 1) * sizeof(Elf64_Shdr)))
        return false;
    sections.resize(count);
    sections[0] = first;
    return file.read(rest, sections.data() + 1, (count - 1) * sizeof(Elf64_Shdr));
}

// The build ID of the first note section that holds one; notes past kMaxNoteBytes in all
// refuse the file.
bool ReadBuildId(File& file, const std::vector<Elf64_Shdr>& sections, SymbolFile& out) {
    uint64_t note_bytes = 0;
    std::string content;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_NOTE)
            continue;
        if (section.sh_size > kMaxNoteBytes - note_bytes || !file.section(section, content))
            return false;
        note_bytes += section.sh_size;
        out.build_id =
            FindBuildId({reinterpret_cast<const uint8_t*>(content.data()), content.size()},
                        section.sh_addralign);
        if (!out.build_id.empty())
            return true;
    }
    return true;
}

// The plain file name the first .gnu_debuglink section starts with; empty when there is
// none or its name is not plain. The section must lie in the file.
bool ReadDebugLink(File& file, const std::vector<Elf64_Shdr>& sections,
                   const std::string& section_names, SymbolFile& out) {
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_PROGBITS ||
            TextAt(section_names, section.sh_name) != kDebugLinkSection)
            continue;
        std::string content;
        if (!file.holds(section.sh_offset, section.sh_size) ||
            !file.bytes(section.sh_offset, std::min(section.sh_size, kMaxDebugLinkRead), content))
            return false;
        const std::string_view name = TextAt(content, 0);
        if (name != "." && name != ".." && name.find('/') == std::string_view::npos)
            out.debug_link = name;
        return true;
    }
    return true;
}

// The functions of the symbol table; its names come from `names_read` when that already
// holds its string table (object files may keep section and symbol names in one table).
bool ReadFunctions(File& file, const std::vector<Elf64_Shdr>& sections, const Elf64_Shdr& symtab,
                   std::string* names_read, SymbolFile& out) {
    if (symtab.sh_entsize != sizeof(Elf64_Sym) || symtab.sh_link >= sections.size())
        return false;
    const Elf64_Shdr& strtab = sections[symtab.sh_link];
    const uint64_t count = symtab.sh_size / sizeof(Elf64_Sym);
    // Both tables must lie in the file, within the limits, and fit the data left together,
    // before either is read.
    if (strtab.sh_type != SHT_STRTAB || !file.holds(symtab.sh_offset, symtab.sh_size) ||
        count > kMaxSymbols || strtab.sh_size > kMaxStringTable ||
        !file.leaves(count * sizeof(Elf64_Sym) + (names_read ? 0 : strtab.sh_size)))
        return false;
    if (names_read)
        out.names = std::move(*names_read);
    else if (!file.section(strtab, out.names))
        return false;
    out.has_symbol_table = true;
    std::vector<Elf64_Sym> block;
    for (uint64_t first = 0; first < count; first += kSymbolBlock) {
        const uint64_t n = std::min(kSymbolBlock, count - first);
        if (!file.table(symtab.sh_offset + first * sizeof(Elf64_Sym), n, block))
            return false;
        for (uint64_t i = first == 0 ? 1 : 0; i < n; ++i) {  // entry 0 is the null symbol
            const Elf64_Sym& symbol = block[i];
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
                symbol.st_shndx >= SHN_LORESERVE)
                continue;
            if (TextAt(out.names, symbol.st_name).empty())
                continue;
            out.functions.push_back({symbol.st_name, symbol.st_value, symbol.st_size});
        }
    }
    return true;
}

// The bytes of the file's data regions, or its size when all of it has blocks. A file
// system without data regions counts its allocated blocks.
uint64_t DataSize(int fd, const struct stat& info) {
    const uint64_t size = uint64_t(info.st_size);
    const uint64_t allocated = uint64_t(info.st_blocks) * 512;
    if (allocated >= size)
        return size;
    uint64_t data = 0;
    off_t at = 0;
    while (uint64_t(at) < size) {
        const off_t start = lseek(fd, at, SEEK_DATA);
        if (start < 0 && errno == ENXIO)
            break;  // only a hole is left
        const off_t end = start < 0 ? start : lseek(fd, start, SEEK_HOLE);
        if (end <= start)
            return allocated;
        data += std::min(uint64_t(end), size) - std::min(uint64_t(start), size);
        at = end;
    }
    return data;
}

bool ReadWhole(int fd, uint64_t offset, void* dst, size_t size) {
    auto* at = static_cast<char*>(dst);
    while (size > 0) {
        const ssize_t n = pread(fd, at, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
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

bool ReadSymbolFile(uint64_t file_size, const ReadAt& read, SymbolFile& out,
                    const ReadOptions& options) {
    out = SymbolFile();
    File file(file_size, read, options);
    Elf64_Ehdr header;
    if (!file.get(0, header) || !IsElf64LittleEndian(header))
        return false;
    std::vector<Elf64_Shdr> sections;
    if (!ReadSectionHeaders(file, header, sections) || !ReadBuildId(file, sections, out))
        return false;
    if (!options.build_id.empty() && !std::equal(out.build_id.begin(), out.build_id.end(),
                                                 options.build_id.begin(), options.build_id.end()))
        return false;  // another build's file: its symbols are not read

    // Section names, for the debug link; a file without them simply names none.
    uint64_t names_index = header.e_shstrndx;
    if (names_index == SHN_XINDEX && !sections.empty())
        names_index = sections[0].sh_link;
    const bool has_names = names_index != SHN_UNDEF && names_index < sections.size() &&
                           sections[names_index].sh_type == SHT_STRTAB;
    std::string section_names;
    if (has_names && (sections[names_index].sh_size > kMaxStringTable ||
                      !file.section(sections[names_index], section_names)))
        return false;
    if (!ReadDebugLink(file, sections, section_names, out))
        return false;

    for (const Elf64_Shdr& section : sections)
        if (section.sh_type == SHT_SYMTAB)
            return ReadFunctions(
                file, sections, section,
                has_names && section.sh_link == names_index ? &section_names : nullptr, out);
    return true;
}

bool ReadSymbolFileAt(const std::string& path, SymbolFile& out, std::span<const uint8_t> build_id,
                      ReadStats* stats) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info;
    bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (read) {
        ReadOptions options;
        options.data_size = DataSize(fd, info);
        options.build_id = build_id;
        options.stats = stats;
        read = ReadSymbolFile(
            uint64_t(info.st_size),
            [fd](uint64_t offset, void* dst, size_t size) {
                return ReadWhole(fd, offset, dst, size);
            },
            out, options);
    }
    close(fd);
    return read;
}

}  // namespace mu::elf
