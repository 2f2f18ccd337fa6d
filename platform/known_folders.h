// Well-known folders of the user and the system, as UTF-8 paths without a trailing
// slash.
#pragma once

#include <string>

namespace platform {

// Environment variable that names the local application data folder outright.
inline constexpr const char* localAppDataVariable = "LINK_LOCAL_APPDATA";

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // The user's local application data folder; empty when it cannot be told.
    // Callers write nothing when it is empty.
    virtual std::string localAppData() = 0;
    // The folder for temporary files; never empty.
    virtual std::string temporary() = 0;
};

// The process-wide folders (ScopedOverride<KnownFolders> replaces them in tests):
// - local application data: LINK_LOCAL_APPDATA, else XDG_DATA_HOME, else
//   HOME + "/.local/share"; each only when it is an absolute path other than the
//   file-system root, and read afresh at every call;
// - temporary: TMPDIR when it is an absolute path, else "/tmp".
KnownFolders& knownFolders();

}  // namespace platform
