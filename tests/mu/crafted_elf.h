// Crafted ELF files that cost an unguarded symbol reader far more than the data they hold:
// section tables whose every entry spans the whole file, section counts that run through
// a sparse file's hole, and symbol tables in such a hole. Each is written to a path (a
// sparse file by ftruncate past its data) with POSIX calls only.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace link_test {

inline constexpr uint64_t kKiB = uint64_t{1} << 10;
inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;

// Writes `data` at the start of a new file of `size` bytes: past the data a hole, which
// takes no blocks.
inline bool WriteSparseFile(const std::string& path, const std::string& data, uint64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = write(fd, data.data(), data.size()) == ssize_t(data.size()) &&
                         ftruncate(fd, off_t(size)) == 0;
    return close(fd) == 0 && written;
}

// Offset of the '/' the crafted header carries in its padding: a debug link that starts
// there names no plain file.
inline constexpr uint64_t kSlashOffset = EI_PAD;

// The file header with sections at `shoff`; counts of 0xff00 or more go into the first
// section header (given as `sections[0]`), as ELF lays them out.
inline Elf64_Ehdr CraftedHeader(uint64_t shoff, std::vector<Elf64_Shdr>& sections, uint64_t count,
                                uint64_t names_index) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[kSlashOffset] = '/';
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shoff = shoff;
    header.e_shnum = count < SHN_LORESERVE ? uint16_t(count) : 0;
    header.e_shstrndx = names_index < SHN_LORESERVE ? uint16_t(names_index) : SHN_XINDEX;
    if (count >= SHN_LORESERVE)
        sections[0].sh_size = count;
    if (names_index >= SHN_LORESERVE)
        sections[0].sh_link = uint32_t(names_index);
    return header;
}

inline std::string Bytes(const void* data, size_t size) {
    return std::string(static_cast<const char*>(data), size);
}

// A file of `size` bytes, all real data, whose `count` section headers follow the file
// header and every section after the null one spans the file: notes over all of it, and
// when `debug_links` every other one a .gnu_debuglink from the '/' in the header on (the
// last section then holds the section names, right after the headers). Zeros fill the
// rest.
inline std::string SpanningSections(uint64_t size, uint64_t count, bool notes, bool debug_links) {
    std::vector<Elf64_Shdr> sections(count);
    const uint64_t names_at = sizeof(Elf64_Ehdr) + count * sizeof(Elf64_Shdr);
    const std::string names("\0.gnu_debuglink\0", 16);
    const uint64_t last = debug_links ? count - 1 : count;
    for (uint64_t i = 1; i < last; ++i) {
        Elf64_Shdr& s = sections[i];
        if (notes && (!debug_links || i % 2 == 1)) {
            s.sh_type = SHT_NOTE;
            s.sh_size = size;
            s.sh_addralign = 4;
        } else {
            s.sh_type = SHT_PROGBITS;
            s.sh_name = 1;
            s.sh_offset = kSlashOffset;
            s.sh_size = size - kSlashOffset;
        }
    }
    if (debug_links) {
        sections[last].sh_type = SHT_STRTAB;
        sections[last].sh_offset = names_at;
        sections[last].sh_size = names.size();
    }
    const Elf64_Ehdr header =
        CraftedHeader(sizeof(Elf64_Ehdr), sections, count, debug_links ? last : SHN_UNDEF);
    std::string out = Bytes(&header, sizeof(header));
    out += Bytes(sections.data(), sections.size() * sizeof(Elf64_Shdr));
    if (debug_links)
        out += names;
    out.resize(size, '\0');
    return out;
}

// The first 4 KiB of a sparse file of `size` bytes whose section count (in the first
// section header) makes its headers run from offset 64 to the file's end.
inline std::string SectionCountThroughTheFile(uint64_t size) {
    std::vector<Elf64_Shdr> sections(1);
    const uint64_t count = (size - sizeof(Elf64_Ehdr)) / sizeof(Elf64_Shdr);
    const Elf64_Ehdr header = CraftedHeader(sizeof(Elf64_Ehdr), sections, count, SHN_UNDEF);
    std::string out = Bytes(&header, sizeof(header)) + Bytes(sections.data(), sizeof(Elf64_Shdr));
    out.resize(4 * kKiB, '\0');
    return out;
}

// The first 4 KiB of a sparse file whose `count` section headers (fewer than 0xff00) lie
// at `shoff`, in the file's hole.
inline std::string HeadersInTheHole(uint64_t shoff, uint64_t count) {
    std::vector<Elf64_Shdr> sections(1);
    const Elf64_Ehdr header = CraftedHeader(shoff, sections, count, SHN_UNDEF);
    std::string out = Bytes(&header, sizeof(header));
    out.resize(4 * kKiB, '\0');
    return out;
}

// The first 4 KiB of a sparse file whose few section headers, right after the file
// header, name a symbol table of `symtab_size` bytes at `symtab_at` and its names,
// `strtab_size` bytes at `strtab_at`: both in the file's hole.
inline std::string TablesInTheHole(uint64_t symtab_at, uint64_t symtab_size, uint64_t strtab_at,
                                   uint64_t strtab_size) {
    std::vector<Elf64_Shdr> sections(4);
    sections[1].sh_type = SHT_NOBITS;  // .text
    sections[1].sh_flags = SHF_ALLOC | SHF_EXECINSTR;
    sections[1].sh_size = 0x10000;
    sections[2].sh_type = SHT_SYMTAB;
    sections[2].sh_offset = symtab_at;
    sections[2].sh_size = symtab_size;
    sections[2].sh_entsize = sizeof(Elf64_Sym);
    sections[2].sh_link = 3;
    sections[3].sh_type = SHT_STRTAB;
    sections[3].sh_offset = strtab_at;
    sections[3].sh_size = strtab_size;
    const Elf64_Ehdr header =
        CraftedHeader(sizeof(Elf64_Ehdr), sections, sections.size(), SHN_UNDEF);
    std::string out = Bytes(&header, sizeof(header)) +
                      Bytes(sections.data(), sections.size() * sizeof(Elf64_Shdr));
    out.resize(4 * kKiB, '\0');
    return out;
}

}  // namespace link_test
