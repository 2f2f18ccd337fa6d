// The CAD host as a plug-in module sees it: the module entry points' types, the
// reference-counted interfaces the host hands out by interface id, the tool framework,
// the mode bar, the graphics-system registry and the host's main interface (strings,
// alerts, notifications, generic requests, variables, layers and views).
//
// The module and the host are built by the same compiler and standard library, so
// interfaces pass std::u16string and std::function directly. Every text is UTF-16.
// A call that reports failure (false or null) leaves its out arguments unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

// A 16-byte interface or group id, stored as Windows lays a GUID out in memory (the
// first three fields little-endian). Ids compare as plain bytes.
struct InterfaceId {
    std::array<uint8_t, 16> bytes{};
    friend bool operator==(const InterfaceId&, const InterfaceId&) = default;
};

namespace detail {
constexpr uint8_t hexDigit(char c) {
    return c >= '0' && c <= '9'   ? uint8_t(c - '0')
           : c >= 'a' && c <= 'f' ? uint8_t(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? uint8_t(c - 'A' + 10)
                                  : throw "not a hexadecimal digit";
}
constexpr uint8_t hexByte(std::string_view text, size_t at) {
    return uint8_t(hexDigit(text[at]) << 4 | hexDigit(text[at + 1]));
}
}  // namespace detail

// The id written as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". Meant for constants:
// a malformed text fails to compile when evaluated at compile time.
consteval InterfaceId parseInterfaceId(std::string_view text) {
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-')
        throw "malformed interface id";
    InterfaceId id;
    // Data1 (4 bytes), Data2 and Data3 (2 bytes each) are little-endian in memory.
    constexpr size_t data1[] = {7, 5, 3, 1};
    for (size_t i = 0; i < 4; ++i) id.bytes[i] = detail::hexByte(text, data1[i]);
    id.bytes[4] = detail::hexByte(text, 12);
    id.bytes[5] = detail::hexByte(text, 10);
    id.bytes[6] = detail::hexByte(text, 17);
    id.bytes[7] = detail::hexByte(text, 15);
    id.bytes[8] = detail::hexByte(text, 20);
    id.bytes[9] = detail::hexByte(text, 22);
    for (size_t i = 0; i < 6; ++i) id.bytes[10 + i] = detail::hexByte(text, 25 + 2 * i);
    return id;
}

// Ids of the host interfaces a module queries.
inline constexpr InterfaceId kHostMainId =
    parseInterfaceId("{9C3E6ED0-8290-410F-9984-0C44B71702ED}");
inline constexpr InterfaceId kProgressWindowId =
    parseInterfaceId("{7E8C933D-CC09-4202-B14F-EFFB04FA4220}");
inline constexpr InterfaceId kDocumentFileId =
    parseInterfaceId("{B4B088B1-3793-11DB-9C35-00508D5E9851}");
inline constexpr InterfaceId kFoldersId =
    parseInterfaceId("{C06DFE83-3791-11DB-9C35-00508D5E9851}");
inline constexpr InterfaceId kFileWriterId =
    parseInterfaceId("{4F7F77DD-3796-11DB-9C35-00508D5E9851}");
inline constexpr InterfaceId kGraphicsSystemId =
    parseInterfaceId("{C15C61EF-3A7C-4637-B095-77B1C97F154D}");

// Base of every interface the host or the module hands across: reference counted.
// A pointer received from a query carries one reference that its holder releases.
class Interface {
public:
    virtual void addRef() = 0;
    virtual void release() = 0;

protected:
    ~Interface() = default;
};

// ---- Mode bar ---------------------------------------------------------------------

// One help entry of a mode-bar button, in button order.
struct ModeBarButtonHelp {
    std::u16string title;
    std::u16string text;
    bool flag = true;
};

// The tool's mode bar as the host hands it to the event sink. Buttons are numbered in
// the order they were added, from 0.
class ModeBar {
public:
    // A button that shows a state (0 off, 1 on) and one without a state.
    virtual void addButton(const std::u16string& imagePath, int32_t state) = 0;
    virtual void addButton(const std::u16string& imagePath) = 0;
    virtual void setButtonImage(int32_t index, const std::u16string& imagePath, bool pressed) = 0;
    virtual void enableButton(int32_t index, bool enabled) = 0;
    virtual void setButtonState(int32_t index, int32_t state) = 0;
    virtual void setHelp(const std::vector<ModeBarButtonHelp>& entries) = 0;

protected:
    ~ModeBar() = default;
};

// ---- Tool framework ---------------------------------------------------------------

// A text of a module string file: the file's name and the key.
struct StringRef {
    std::u16string file;
    std::u16string key;
};

// The definition record a tool hands the host; the integers are the host's own tool
// settings, passed as they stand.
struct ToolDefinition {
    int32_t kind = 0;
    StringRef message;
    std::array<int32_t, 3> options{};
    StringRef title;
    StringRef category;
    StringRef help;
    int32_t flags = 0;
    std::u16string iconPath;
    std::array<int32_t, 2> placement{};
};

// The tool's event sink: where the host delivers the tool's events, on the main thread.
class ToolEventSink : public Interface {
public:
    virtual bool onActivate(ModeBar& modeBar) = 0;
    virtual void onDeactivate() = 0;
    virtual void onModeBarButton(int32_t index) = 0;
    // Runs a generic request that the sink posted (see HostMain::postRequest).
    virtual bool onToolEvent(ModeBar& modeBar) = 0;

protected:
    ~ToolEventSink() = default;
};

// A tool extension the module creates for the host.
class ExtensionTool : public Interface {
public:
    virtual const ToolDefinition& definition() const = 0;
    // The folder name of the module's string files and images.
    virtual std::u16string resourceIdentifier() = 0;
    virtual int32_t toolOption() = 0;
    // A new event sink for the host context, or null. The host owns the reference.
    virtual ToolEventSink* createEventSink(void* context) = 0;

protected:
    ~ExtensionTool() = default;
};

// ---- Graphics system ----------------------------------------------------------------

// One graphics-system operation as a listener receives it on the graphics thread.
struct Operation {
    int32_t type = 0;               // event type, 1 to 24
    uint64_t done = 0;              // operations done so far
    uint64_t total = 0;             // operations in total
    int32_t tessellationLevel = 0;  // the listener's answer to the set-up event (type 3)
    const void* data = nullptr;     // the event's data, owned by the host for the call
};

// A host object (a material, a light, an image, a shader record), as the host hands it
// out; 0 is no object.
using ObjectHandle = uint64_t;

// Proxy objects the host hands a proxy-object listener: the objects to describe, and
// the answer, one object and the parameter bytes the host stores for it (and hands
// back with the proxy-object events).
struct ProxyObjectArgs {
    const void* data = nullptr;  // owned by the host for the call
    std::vector<ObjectHandle> objects;
    ObjectHandle outputObject = 0;
    std::vector<uint8_t> outputParameters;
};

using OperationListener = std::function<void(Operation&)>;
using ProxyObjectListener = std::function<void(ProxyObjectArgs&)>;

class GraphicsSystem : public Interface {
public:
    virtual bool hasListener(const std::u16string& name) = 0;
    // Registers both listeners under the name; the host then calls them on its
    // graphics thread until the name is unregistered.
    virtual bool registerListener(const std::u16string& name, OperationListener operations,
                                  ProxyObjectListener proxies, bool flag1, bool flag2) = 0;
    // Returns once no listener call of that name runs any more.
    virtual bool unregisterListener(const std::u16string& name) = 0;

protected:
    ~GraphicsSystem() = default;
};

// ---- Further host interfaces ---------------------------------------------------------

class ProgressWindow : public Interface {
public:
    virtual bool open(int32_t flag) = 0;
    virtual void setTitle(const std::u16string& title) = 0;
    virtual void start(int32_t position, int32_t range) = 0;
    virtual void advance(int32_t steps) = 0;
    virtual void close() = 0;

protected:
    ~ProgressWindow() = default;
};

class DocumentFile : public Interface {
public:
    // The active document's full path; hasFile is false for a document never saved.
    virtual bool fullPath(std::u16string& path, bool& hasFile) = 0;
    virtual bool fileName(std::u16string& name) = 0;

protected:
    ~DocumentFile() = default;
};

class Folders : public Interface {
public:
    // The folder of the kind (0 = the user's plug-in folder); the text ends with a
    // separator.
    virtual bool folder(int32_t kind, std::u16string& path) = 0;

protected:
    ~Folders() = default;
};

class FileWriter : public Interface {
public:
    virtual bool write(const std::u16string& path, const std::vector<uint8_t>& bytes) = 0;

protected:
    ~FileWriter() = default;
};

// The camera of the current view, in host units.
struct ViewCamera {
    std::array<double, 3> eye{};
    std::array<double, 3> target{};
    std::array<double, 3> up{};
    double perspectiveWidth = 0;
    double perspectiveDistance = 0;
};

// Layer types and projections as the host numbers them.
inline constexpr int32_t kLayerDesign = 1;
inline constexpr int32_t kLayerSheet = 2;
inline constexpr int32_t kProjectionPerspective = 1;

using NotificationHandler = std::function<void(int32_t code, uint64_t data)>;
using RequestHandler = std::function<bool(ModeBar& modeBar)>;

// The host's main interface (kHostMainId).
class HostMain : public Interface {
public:
    // Another interface by id, with one reference, or null.
    virtual Interface* queryInterface(const InterfaceId& id) = 0;
    virtual bool registerExtension(const InterfaceId& group, const InterfaceId& interface,
                                   bool flag) = 0;

    // Host notifications, by four-character code, delivered on the main thread. One
    // handler per (code, owner).
    virtual bool addNotification(int32_t code, const void* owner, NotificationHandler handler) = 0;
    virtual void removeNotification(int32_t code, const void* owner) = 0;
    // Queues a request that the host runs later on its main thread with the active
    // tool's mode bar. Callable from any thread.
    virtual bool postRequest(int32_t code, RequestHandler handler) = 0;

    virtual bool variableBool(int32_t selector, bool& value) = 0;
    virtual bool preference(int32_t selector, int32_t& value) = 0;
    virtual bool setPreference(int32_t selector, int32_t value) = 0;

    virtual void alert(const std::u16string& text, const std::u16string& advice,
                       const std::u16string& okText, const std::u16string& cancelText,
                       const std::u16string& customText, bool minorAlert) = 0;
    // The text of a key in a string file of the module's resource folder.
    virtual bool string(const std::u16string& resource, const std::u16string& file,
                        const std::u16string& key, std::u16string& text) = 0;

    // The active layer's type (kLayerDesign, kLayerSheet) and projection.
    virtual bool activeLayerType(int32_t& type) = 0;
    virtual bool activeLayerProjection(int32_t& projection) = 0;
    virtual int32_t savedViewCount() = 0;
    // Saved views are numbered from 1.
    virtual bool savedViewName(int32_t index, std::u16string& name) = 0;
    virtual bool restoreSavedView(int32_t index) = 0;
    virtual bool currentViewCamera(ViewCamera& camera) = 0;

protected:
    ~HostMain() = default;
};

// What the host callback's selector 499 hands back: the host's function table, from
// which the module binds a memory partition and obtains the main interface.
class HostFunctionTable : public Interface {
public:
    virtual Interface* bindPartition(const std::string& name) = 0;
    virtual Interface* queryInterface(const InterfaceId& id) = 0;

protected:
    ~HostFunctionTable() = default;
};

// ---- Module entry -----------------------------------------------------------------

inline constexpr int32_t kSelectorFunctionTable = 499;
inline constexpr int32_t kHostSdkVersion = 3200;

// Data of selector 499: the SDK version the module was built for; the host fills table.
struct FunctionTableRequest {
    int32_t version = 0;
    HostFunctionTable* table = nullptr;
};

using HostCallback = int64_t (*)(int32_t selector, void* data);

// Actions of plugin_module_main.
inline constexpr int32_t kActionRegister = -3;
inline constexpr int32_t kActionCreate = -4;
inline constexpr int32_t kActionRelease = -5;

// The module's exported entry points.
using ModuleMainFn = int32_t (*)(int32_t action, void* moduleInfo, const InterfaceId* iid,
                                 void** ioInterface, HostCallback callback);
using ModuleVersionFn = int32_t (*)();
using ModuleDeinitFn = void (*)();

// Packs a four-character code into an int32, first character in the top byte.
constexpr int32_t fourCharCode(const char (&code)[5]) {
    return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                   uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

}  // namespace platform::host
