/*
 * Keeps the host's function table, partition and main interface in file-level globals between bind
 * and release, and implements the helpers over them. Bind first releases whatever an earlier bind
 * left, so binding again at each module entry drops the old references before taking new ones. The
 * main interface is atomic so that other threads can read it through main() while the main thread
 * rebinds. Each helper treats a null main interface, or a missing queried interface, as failure.
 */
#include "vectorworks/host_sdk.h"

#include <atomic>

namespace vectorworks::host_sdk {
namespace {

using namespace platform::host;

// The three interfaces held between module entries. Written only on the main thread
// at module entry; the main interface is read from other threads too.
Interface* gFunctionTable = nullptr;
Interface* gPartition = nullptr;
std::atomic<HostMain*> gMain{nullptr};

// Clears the holder before calling release, so the global never points at an interface that has
// already been released.
void releaseOne(Interface*& held) {
    if (held)
        std::exchange(held, nullptr)->release();
}

}  // namespace

bool bind(HostCallback callback) {
    release();
    if (!callback)
        return false;
    FunctionTableRequest request{kHostSdkVersion, nullptr};
    callback(kSelectorFunctionTable, &request);
    // A null table means the host handed out nothing, and nothing stays held.
    if (!request.table)
        return false;
    gFunctionTable = request.table;
    gPartition = request.table->bindPartition("VWMainPartition");
    gMain = static_cast<HostMain*>(request.table->queryInterface(kHostMainId));
    // On a false return, the function table and partition stay held until the next bind or
    // release.
    return gMain.load() != nullptr;
}

void release() {
    // The main interface is taken out first, so threads reading main() see null before its
    // reference is released.
    Interface* host = gMain.exchange(nullptr);
    releaseOne(host);
    releaseOne(gPartition);
    releaseOne(gFunctionTable);
}

HostMain* main() {
    return gMain.load();
}

std::u16string toolString(const std::u16string& key) {
    std::u16string text;
    if (HostMain* host = main())
        host->string(kResourceId, kStringFile, key, text);
    return text;
}

void showAlert(const std::u16string& text) {
    if (HostMain* host = main())
        host->alert(text, u"", u"", u"", u"", false);
}

bool getDocumentPath(std::u16string& path, bool& hasFile) {
    auto document = query<DocumentFile>(kDocumentFileId);
    // The document interface is released when the Ref leaves scope, whatever fullPath returns.
    return document && document->fullPath(path, hasFile);
}

std::u16string getDocumentName() {
    std::u16string name;
    if (auto document = query<DocumentFile>(kDocumentFileId);
        !document || !document->fileName(name))
        return {};
    return name;
}

bool isActiveLayerSheet() {
    int32_t type = 0;
    HostMain* host = main();
    return host && host->activeLayerType(type) && type == kLayerSheet;
}

bool isViewPerspective() {
    int32_t projection = 0;
    HostMain* host = main();
    return host && host->activeLayerProjection(projection) && projection == kProjectionPerspective;
}

std::u16string getUserPluginFolder() {
    std::u16string path;
    if (auto folders = query<Folders>(kFoldersId); !folders || !folders->folder(0, path))
        return {};
    return path;
}

}  // namespace vectorworks::host_sdk
