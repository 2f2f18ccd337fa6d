#include "mu/process.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mu/elf_symbols.h"

namespace mu {
namespace {

constexpr const char* kSearchPathVariable = "LD_LIBRARY_PATH";

// Layout of the parts of a 64-bit PE image that the import binding reads.
constexpr uint16_t kDosMagic = 0x5A4D;             // "MZ"
constexpr size_t kPeHeaderOffsetField = 0x3C;      // 32-bit offset of the PE headers
constexpr size_t kImportDirectoryField = 0x90;     // from the PE headers: data directory 1
constexpr uint64_t kImportByOrdinal = 1ull << 63;  // lookup entry flag
constexpr size_t kHintSize = 2;                    // 16-bit hint before an import's name

struct ImportDescriptor {
    uint32_t lookup_table;  // relative address of the 64-bit lookup entries (0: use address_table)
    uint32_t time_date_stamp;
    uint32_t forwarder_chain;
    uint32_t name;           // relative address of the module's file name
    uint32_t address_table;  // relative address of the 8-byte slots to bind
};
static_assert(sizeof(ImportDescriptor) == 20);

// Image fields need not be aligned.
template <class T>
T Read(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

bool HasEntry(std::string_view path, std::string_view folder) {
    while (true) {
        const size_t end = path.find(':');
        if (path.substr(0, end) == folder)
            return true;
        if (end == std::string_view::npos)
            return false;
        path.remove_prefix(end + 1);
    }
}

// Tries dir/file for every non-empty entry of the search path, in order.
void* LoadFromSearchPath(const std::string& file) {
    const char* value = std::getenv(kSearchPathVariable);
    std::string_view path = value ? value : "";
    while (!path.empty()) {
        const size_t end = path.find(':');
        const std::string_view dir = path.substr(0, end);
        if (!dir.empty()) {
            const std::string candidate = std::string(dir) + "/" + file;
            if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
                return handle;
        }
        if (end == std::string_view::npos)
            break;
        path.remove_prefix(end + 1);
    }
    return nullptr;
}

// Binds one import; false leaves the slot untouched.
bool BindImport(const unsigned char* image, const char* module, uint64_t entry,
                unsigned char* slot) {
    void* handle = GetModuleByName(module);
    if (!handle)
        handle = LoadModule(module);
    if (!handle)
        return false;
    if (entry & kImportByOrdinal)
        return false;  // shared objects export by name only
    const char* name = reinterpret_cast<const char*>(image + entry + kHintSize);
    void* address = dlsym(handle, name);
    if (!address)
        return false;
    if (!SetMemoryProtection(slot, sizeof(address), kProtectExecuteReadWrite))
        return false;
    std::memcpy(slot, &address, sizeof(address));
    SetMemoryProtection(slot, sizeof(address), kProtectExecuteRead);
    return true;
}

// ---- Symbol tables of the loaded modules (InitializeSymbols) ----

// A module as the loader lists it, copied while the loader guarantees it is mapped.
struct LoadedModule {
    std::string name;    // the loader's name for it; empty for the program
    uintptr_t base = 0;  // load bias: run-time address minus file address
    std::vector<ElfW(Phdr)> segments;
    std::vector<uint8_t> build_id;  // from its notes in memory; empty when none
};

// The defined functions of one module at their run-time addresses, in symbol-table order.
struct ModuleSymbols {
    std::string name;
    uintptr_t base = 0;
    std::string names;  // the functions' names, each NUL-terminated
    std::vector<std::pair<size_t, uintptr_t>> functions;  // name offset, address

    void* find(const char* symbol) const {
        for (const auto& [offset, address] : functions)
            if (std::strcmp(names.data() + offset, symbol) == 0)
                return reinterpret_cast<void*>(address);
        return nullptr;
    }
};

using SymbolTables = std::vector<ModuleSymbols>;

struct SymbolState {
    std::mutex mutex;
    std::shared_ptr<const SymbolTables> tables;  // null: not initialised, or it failed
};

SymbolState& Symbols() {
    static SymbolState state;
    return state;
}

std::shared_ptr<const SymbolTables> CurrentSymbolTables() {
    SymbolState& state = Symbols();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.tables;
}

void SetSymbolTables(std::shared_ptr<const SymbolTables> tables) {
    SymbolState& state = Symbols();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.tables = std::move(tables);
}

std::string ExecutablePath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || size_t(n) >= path.size())
        return {};
    path.resize(size_t(n));
    return path;
}

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The existing folders of a ':'-separated search path (empty entries skipped); the
// executable's folder when the path is null.
std::vector<std::string> SearchFolders(const char* search_path) {
    std::vector<std::string> folders;
    const auto add = [&](std::string folder) {
        if (!folder.empty() && IsFolder(folder))
            folders.push_back(std::move(folder));
    };
    if (!search_path) {
        const std::string program = ExecutablePath();
        const size_t slash = program.rfind('/');
        if (slash != std::string::npos)
            add(slash == 0 ? "/" : program.substr(0, slash));
        return folders;
    }
    std::string_view rest = search_path;
    while (true) {
        const size_t end = rest.find(':');
        add(std::string(rest.substr(0, end)));
        if (end == std::string_view::npos)
            return folders;
        rest.remove_prefix(end + 1);
    }
}

int CollectModule(dl_phdr_info* info, size_t, void* data) {
    auto& modules = *static_cast<std::vector<LoadedModule>*>(data);
    try {
        LoadedModule module;
        module.name = info->dlpi_name ? info->dlpi_name : "";
        module.base = info->dlpi_addr;
        module.segments.assign(info->dlpi_phdr, info->dlpi_phdr + info->dlpi_phnum);
        for (const ElfW(Phdr) & segment : module.segments)
            if (segment.p_type == PT_NOTE && module.build_id.empty())
                module.build_id = elf::FindBuildId(
                    {reinterpret_cast<const uint8_t*>(module.base + segment.p_vaddr),
                     size_t(segment.p_memsz)},
                    segment.p_align);
        modules.push_back(std::move(module));
        return 0;
    } catch (const std::exception&) {
        modules.clear();
        return 1;  // nothing may unwind through the loader
    }
}

// The symbols of a module: its own file when that holds a symbol table, else the debug
// file its debug link names, from the first search folder that holds one with the
// module's build ID. A file whose build ID is not the module's is refused from its notes,
// before its symbols are read.
bool FindSymbolFile(const LoadedModule& module, bool program,
                    const std::vector<std::string>& folders, elf::SymbolFile& out) {
    const std::string own = program ? "/proc/self/exe" : module.name;
    elf::SymbolFile file;
    if (own.empty() || !elf::ReadSymbolFileAt(own, file, module.build_id))
        return false;
    if (file.has_symbol_table) {
        out = std::move(file);
        return true;
    }
    if (file.debug_link.empty() || module.build_id.empty())
        return false;
    for (const std::string& folder : folders)
        if (elf::ReadSymbolFileAt(folder + "/" + file.debug_link, out, module.build_id) &&
            out.has_symbol_table)
            return true;
    return false;
}

// True when [value, value + size) lies in one executable segment of the module.
bool InCode(const std::vector<ElfW(Phdr)>& segments, uint64_t value, uint64_t size) {
    for (const ElfW(Phdr) & s : segments)
        if (s.p_type == PT_LOAD && (s.p_flags & PF_X) && value >= s.p_vaddr &&
            value - s.p_vaddr < s.p_memsz && size <= s.p_memsz - (value - s.p_vaddr))
            return true;
    return false;
}

ModuleSymbols TableOf(const LoadedModule& module, const elf::SymbolFile& file) {
    ModuleSymbols table;
    table.name = module.name;
    table.base = module.base;
    for (const elf::FunctionSymbol& function : file.functions) {
        if (!InCode(module.segments, function.value, function.size))
            continue;  // a file that does not describe this module's code
        table.functions.emplace_back(table.names.size(), module.base + function.value);
        table.names.append(file.name(function)).push_back('\0');
    }
    return table;
}

// True while the module the table was read from is still loaded where it was (the tables
// outlive a module that is unloaded after they were read).
bool StillLoaded(const ModuleSymbols& module, void* address) {
    Dl_info info;
    link_map* owner = nullptr;
    return dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) && owner &&
           owner->l_addr == module.base && module.name == (owner->l_name ? owner->l_name : "");
}

}  // namespace

void AddToDllSearchPath(const char* folder) {
    if (!folder || !*folder)
        return;
    const char* value = std::getenv(kSearchPathVariable);
    const std::string path = value ? value : "";
    if (HasEntry(path, folder))
        return;
    const std::string result = path.empty() ? std::string(folder) : folder + (":" + path);
    setenv(kSearchPathVariable, result.c_str(), 1);
}

void* GetModuleByName(const char* module) {
    // RTLD_NOLOAD still counts a reference; hand it back at once. The module
    // stays loaded through the references it already had.
    void* handle = dlopen(module, RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle;
}

void* LoadModule(const char* file) {
    if (!file || !*file)
        return nullptr;
    if (!std::strchr(file, '/')) {
        // A module already loaded under this name wins over any file of the same name.
        if (void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
            return handle;
        if (void* handle = LoadFromSearchPath(file))
            return handle;
    }
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

bool InitializeSymbols(const char* search_path) {
    SetSymbolTables(nullptr);  // until this succeeds, lookups see the exports only
    try {
        const std::vector<std::string> folders = SearchFolders(search_path);
        if (folders.empty())
            return false;
        std::vector<LoadedModule> modules;
        if (dl_iterate_phdr(CollectModule, &modules) != 0 || modules.empty())
            return false;
        auto tables = std::make_shared<SymbolTables>();
        for (size_t i = 0; i < modules.size(); ++i) {
            elf::SymbolFile file;
            // The loader lists the program first.
            if (FindSymbolFile(modules[i], i == 0, folders, file))
                tables->push_back(TableOf(modules[i], file));
        }
        SetSymbolTables(std::move(tables));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void* FindSymbolByName(const char* symbol) {
    if (!symbol)
        return nullptr;
    if (void* address = dlsym(RTLD_DEFAULT, symbol))
        return address;
    if (const auto tables = CurrentSymbolTables())
        for (const ModuleSymbols& module : *tables)
            if (void* address = module.find(symbol); address && StillLoaded(module, address))
                return address;
    return nullptr;
}

void* FindSymbolInModule(const char* symbol, const char* module) {
    if (!symbol)
        return nullptr;
    void* handle = GetModuleByName(module);
    if (!handle)
        return nullptr;
    link_map* wanted = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &wanted) != 0)
        return nullptr;
    // dlsym searches the module first, then its dependencies: keep the address
    // only when the module itself holds it.
    if (void* address = dlsym(handle, symbol)) {
        Dl_info info;
        link_map* owner = nullptr;
        if (dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) &&
            owner == wanted)
            return address;
    }
    if (const auto tables = CurrentSymbolTables())
        for (const ModuleSymbols& table : *tables)
            if (table.base == wanted->l_addr &&
                table.name == (wanted->l_name ? wanted->l_name : ""))
                return table.find(symbol);
    return nullptr;
}

bool ResolveImports(void* base) {
    if (!base)
        return true;
    auto* image = static_cast<unsigned char*>(base);
    if (Read<uint16_t>(image) != kDosMagic)
        return true;
    const uint32_t pe_headers = Read<uint32_t>(image + kPeHeaderOffsetField);
    const uint32_t directory = Read<uint32_t>(image + pe_headers + kImportDirectoryField);
    if (directory == 0)
        return true;

    bool result = true;
    for (const unsigned char* at = image + directory;; at += sizeof(ImportDescriptor)) {
        const auto descriptor = Read<ImportDescriptor>(at);
        if (descriptor.name == 0)
            break;
        const char* module = reinterpret_cast<const char*>(image + descriptor.name);
        // Some linkers leave out the lookup table; the address table then holds the entries.
        const uint32_t lookup =
            descriptor.lookup_table ? descriptor.lookup_table : descriptor.address_table;
        const unsigned char* entry = image + lookup;
        unsigned char* slot = image + descriptor.address_table;
        for (;; entry += 8, slot += 8) {
            const uint64_t value = Read<uint64_t>(entry);
            if (value == 0)
                break;
            if (!BindImport(image, module, value, slot))
                result = false;
        }
    }
    return result;
}

bool SetMemoryProtection(void* address, size_t size, int mode) {
    int protection;
    switch (mode) {
        case kProtectExecuteRead:
            protection = PROT_READ | PROT_EXEC;
            break;
        case kProtectReadWrite:
            protection = PROT_READ | PROT_WRITE;
            break;
        case kProtectExecuteReadWrite:
            protection = PROT_READ | PROT_WRITE | PROT_EXEC;
            break;
        default:
            return false;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(address);
    const uintptr_t start = first & ~(page - 1);
    const uintptr_t end = size ? (first + size + page - 1) & ~(page - 1) : start;
    return mprotect(reinterpret_cast<void*>(start), end - start, protection) == 0;
}

}  // namespace mu
