// The module's link to the host: the three host interfaces obtained at every module
// entry (function table, memory partition, main interface), and small helpers over
// the host's main interface that the integration uses (strings, alerts, the active
// document, layer and view, folders).
//
// Every helper is safe to call before the host is bound or after it was released:
// it then reports failure (false or an empty text). Used on the host's main thread.
#pragma once

#include <string>
#include <utility>

#include "platform/host.h"

namespace vectorworks::host_sdk {

// The resource folder of the module's strings and images, and its string file.
inline const std::u16string kResourceId = u"QzVantrelForVectorWorks";
inline const std::u16string kStringFile = u"QzSyncTool";

// Releases the interfaces held from an earlier call, then asks the host callback for
// its function table (selector 499, SDK version 3200), binds the partition
// "VWMainPartition" and queries the main interface. False when the callback is null
// or the host hands out no main interface.
bool bind(platform::host::HostCallback callback);
// Releases the three interfaces and clears them.
void release();

// The host's main interface, or null when not bound.
platform::host::HostMain* main();

// One reference to a host interface, released when the holder goes away.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (p_)
            std::exchange(p_, nullptr)->release();
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Queries a further host interface by id; empty when unavailable. T must be the type
// the host hands out under that id.
template <class T>
Ref<T> query(const platform::host::InterfaceId& id) {
    platform::host::HostMain* host = main();
    return Ref<T>(host ? static_cast<T*>(host->queryInterface(id)) : nullptr);
}

// The text of a key of the module's string file; empty when the host has none.
std::u16string toolString(const std::u16string& key);
// Shows a host alert with the text.
void showAlert(const std::u16string& text);

// The active document's full path and whether it has a file; false when the host
// cannot tell.
bool getDocumentPath(std::u16string& path, bool& hasFile);
// The active document's file name; empty when the host reports a failure.
std::u16string getDocumentName();
// Whether the active layer is a sheet layer; false when the host cannot tell.
bool isActiveLayerSheet();
// Whether the active layer's view is perspective; false when the host cannot tell.
bool isViewPerspective();
// The user's plug-in folder (folder kind 0), ending with a separator; empty when the
// folder interface is missing or the host reports a failure.
std::u16string getUserPluginFolder();

}  // namespace vectorworks::host_sdk
