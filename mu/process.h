// Utilities that work on the running process through the dynamic loader:
// extending the library search path, finding and loading modules, looking up
// symbols (the exports, and the full ELF symbol tables once read), binding a
// module image's import table by hand, and changing memory protection. A module
// handle is the dlopen handle of a shared object.
//
// Only the symbol functions take a lock (around the tables they share).
// AddToDllSearchPath reads and writes the environment in two steps, so callers do
// not run it on two threads at once.
#pragma once

#include <cstddef>

namespace mu {

// Puts folder in front of LD_LIBRARY_PATH for this process (and the children
// it starts) unless one of its ':'-separated entries already equals folder.
// An unset or empty variable becomes folder alone, without a trailing ':' (an
// empty entry would mean the current directory). A null or empty folder does
// nothing. The dynamic loader reads LD_LIBRARY_PATH only at start-up, so
// LoadModule searches the entries itself.
void AddToDllSearchPath(const char* folder);

// Handle of the already loaded module of that name (file name, soname or path
// it was loaded by), or null when none is loaded. Null names the main program.
// The module's reference count is not raised.
void* GetModuleByName(const char* module);

// Loads a module and returns its handle (raising its reference count), or
// null. A name without '/' is matched against the loaded modules first, then
// looked for in the entries of LD_LIBRARY_PATH as it stands now, in order, then
// in the loader's own search path. All symbols are bound at load time.
void* LoadModule(const char* file);

// Reads the full symbol tables (.symtab) of every module loaded now, so that the
// lookups below also find the functions a module defines without exporting them (by
// their symbol names, C++ names mangled). A module's table comes from its own file, or,
// when that is stripped, from the debug file its .gnu_debuglink names, looked for in the
// folders of search_path (':'-separated; null means the executable's folder) and taken
// only when its build ID is the module's. Functions outside the module's code are
// dropped. Returns false, leaving the lookups to the exports, when no folder of the
// search path exists or the modules cannot be listed; a later call replaces the tables
// (modules loaded since are then included). Modules without a readable table are
// skipped. Thread-safe.
bool InitializeSymbols(const char* search_path);

// Address of the symbol in the global scope (the main program, its dependencies
// and modules loaded as global), else, after InitializeSymbols, of the first
// function of that name in the symbol tables it read (modules in load order, a
// module unloaded since then skipped), or null.
void* FindSymbolByName(const char* symbol);

// Address of the exported symbol defined by the loaded module itself (not by
// one of its dependencies), else, after InitializeSymbols, of the first function
// of that name in the module's symbol table; null when the module is not loaded
// or none is found. Null names the main program.
void* FindSymbolInModule(const char* symbol, const char* module);

// Binds the import address table of a 64-bit module image laid out in memory
// in the PE format (DOS header "MZ", PE header offset at 0x3C, import directory
// address at PE header + 0x90, 20-byte import descriptors). Each import's module
// is found or loaded (GetModuleByName, then LoadModule) and its 8-byte slot is
// made writable, set to the symbol's address, and set to execute-read. Returns
// false when any import could not be bound: its module cannot be loaded, the
// symbol does not exist, it is imported by ordinal (shared objects have no
// ordinals), or its slot could not be made writable; such a slot is left
// untouched and the remaining imports are still bound. A null base, an image
// not starting with "MZ" or one without import directory gives true.
bool ResolveImports(void* base);

// Protection modes of SetMemoryProtection.
inline constexpr int kProtectExecuteRead = 0;
inline constexpr int kProtectReadWrite = 1;
inline constexpr int kProtectExecuteReadWrite = 2;

// Changes the protection of every page holding a byte of [address, address + size)
// to the given mode. Returns false, changing nothing, for any other mode or when
// the system refuses.
bool SetMemoryProtection(void* address, size_t size, int mode);

}  // namespace mu
