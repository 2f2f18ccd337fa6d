// A small 64-bit little-endian ELF file built in memory, for the tests and fuzz seeds of
// the symbol-table reader. Sections: 0 null, 1 .text (executable, no bytes in the file),
// 2 .symtab, 3 .strtab, 4 .shstrtab, 5 .note.gnu.build-id (when a build ID is set),
// 6 .gnu_debuglink (when a debug link is set); the contents follow the file header, the
// section headers come last. `edit` may change any header before the bytes are laid out.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace link_test {

struct ElfSymbol {
    std::string name;
    unsigned char type = STT_FUNC;
    unsigned char bind = STB_GLOBAL;
    uint16_t section = 1;  // .text
    uint64_t value = 0;
    uint64_t size = 0;
    uint32_t name_offset_override = 0;  // when not 0, written as st_name instead
};

struct ElfImage {
    enum Section : uint16_t { kNull, kText, kSymtab, kStrtab, kShstrtab, kNote, kDebugLink };

    bool with_symtab = true;
    std::vector<ElfSymbol> symbols;
    std::vector<uint8_t> build_id;
    std::string debug_link;  // the file name; empty: no section
    std::function<void(Elf64_Ehdr&, std::vector<Elf64_Shdr>&)> edit;

    std::string bytes() const {
        std::string out(sizeof(Elf64_Ehdr), '\0');
        std::vector<Elf64_Shdr> sections(1);
        std::string shstrtab(1, '\0');
        const auto add = [&](const char* name, uint32_t type, const std::string& content,
                             uint64_t align = 1) {
            Elf64_Shdr s{};
            s.sh_name = uint32_t(shstrtab.size());
            shstrtab.append(name).push_back('\0');
            s.sh_type = type;
            while (out.size() % align) out.push_back('\0');
            s.sh_offset = out.size();
            s.sh_size = content.size();
            s.sh_addralign = align;
            out += content;
            sections.push_back(s);
            return sections.size() - 1;
        };
        Elf64_Shdr text{};
        text.sh_type = SHT_NOBITS;
        text.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
        text.sh_size = 0x10000;
        text.sh_name = uint32_t(shstrtab.size());
        shstrtab.append(".text").push_back('\0');
        sections.push_back(text);

        std::string strtab(1, '\0'), symtab(sizeof(Elf64_Sym), '\0');
        for (const ElfSymbol& symbol : symbols) {
            Elf64_Sym s{};
            s.st_name =
                symbol.name_offset_override ? symbol.name_offset_override : uint32_t(strtab.size());
            strtab.append(symbol.name).push_back('\0');
            s.st_info = ELF64_ST_INFO(symbol.bind, symbol.type);
            s.st_shndx = symbol.section;
            s.st_value = symbol.value;
            s.st_size = symbol.size;
            symtab.append(reinterpret_cast<const char*>(&s), sizeof(s));
        }
        if (with_symtab) {
            const size_t index = add(".symtab", SHT_SYMTAB, symtab, 8);
            sections[index].sh_entsize = sizeof(Elf64_Sym);
            sections[index].sh_link = uint32_t(index + 1);
            add(".strtab", SHT_STRTAB, strtab);
        }
        const size_t shstrtab_index = sections.size();
        sections.push_back({});  // filled once every name is in
        if (!build_id.empty()) {
            std::string note(12, '\0');
            const uint32_t header[3] = {4, uint32_t(build_id.size()), NT_GNU_BUILD_ID};
            std::memcpy(note.data(), header, 12);
            note.append("GNU", 4);
            note.append(build_id.begin(), build_id.end());
            while (note.size() % 4) note.push_back('\0');
            add(".note.gnu.build-id", SHT_NOTE, note, 4);
        }
        if (!debug_link.empty()) {
            std::string link = debug_link;
            link.push_back('\0');
            while (link.size() % 4) link.push_back('\0');
            link.append(4, '\x5A');  // CRC, not read
            add(".gnu_debuglink", SHT_PROGBITS, link, 4);
        }
        Elf64_Shdr& names = sections[shstrtab_index];
        names.sh_name = uint32_t(shstrtab.size());
        shstrtab.append(".shstrtab").push_back('\0');
        names.sh_type = SHT_STRTAB;
        names.sh_offset = out.size();
        names.sh_size = shstrtab.size();
        out += shstrtab;

        Elf64_Ehdr header{};
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_machine = EM_X86_64;
        header.e_version = EV_CURRENT;
        header.e_ehsize = sizeof(Elf64_Ehdr);
        header.e_shentsize = sizeof(Elf64_Shdr);
        header.e_shnum = uint16_t(sections.size());
        header.e_shstrndx = uint16_t(shstrtab_index);
        while (out.size() % 8) out.push_back('\0');
        header.e_shoff = out.size();
        if (edit)
            edit(header, sections);
        std::memcpy(out.data(), &header, sizeof(header));
        for (const Elf64_Shdr& s : sections)
            out.append(reinterpret_cast<const char*>(&s), sizeof(s));
        return out;
    }
};

}  // namespace link_test
