#include "mu/process.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

void* FindSymbolByName(const char* symbol) {
    return symbol ? dlsym(RTLD_DEFAULT, symbol) : nullptr;
}

void* FindSymbolInModule(const char* symbol, const char* module) {
    if (!symbol)
        return nullptr;
    void* handle = GetModuleByName(module);
    if (!handle)
        return nullptr;
    // dlsym searches the module first, then its dependencies: keep the address
    // only when the module itself holds it.
    void* address = dlsym(handle, symbol);
    if (!address)
        return nullptr;
    link_map* wanted = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &wanted) != 0)
        return nullptr;
    Dl_info info;
    link_map* owner = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP))
        return nullptr;
    return owner == wanted ? address : nullptr;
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
