// The simulated host's core: the host callback, test control, reference counting and
// the interfaces it hands out. Its other parts live beside it: the main thread's queue
// (main_thread.cpp), the graphics thread and scene playback (graphics_playback.cpp) and
// the host services (host_services.cpp).
#include "tools/simulated_host/simulated_host.h"

#include <atomic>

namespace simulated_host {

using namespace platform::host;

namespace {

// The pointer hostCallback uses. Each constructor overwrites it, so the most recently constructed
// host is the one found.
std::atomic<SimulatedHost*> gHost{nullptr};

}  // namespace

SimulatedHost::SimulatedHost(Options options) : options_(std::move(options)) {
    // Variable 7013, named dark theme in the header, starts out true.
    variables_[7013] = true;
    gHost = this;
}

SimulatedHost::~SimulatedHost() {
    SimulatedHost* self = this;
    // Clears the pointer only if it still names this host, so destroying an older host does not
    // detach a newer one.
    gHost.compare_exchange_strong(self, nullptr);
}

int64_t SimulatedHost::hostCallback(int32_t selector, void* data) {
    SimulatedHost* host = gHost.load();
    // Only the function-table selector with a non-null request is answered; anything else gets -1
    // and is not recorded.
    if (!host || selector != kSelectorFunctionTable || !data)
        return -1;
    auto* request = static_cast<FunctionTableRequest*>(data);
    host->record("callback " + std::to_string(selector) + " " + std::to_string(request->version));
    // The call is recorded before the failure and version checks, so a refused request still
    // appears in calls().
    if (host->fails("functionTable") || request->version != kHostSdkVersion)
        return -1;
    // Each table handed out counts as one reference that the module must return through release();
    // outstandingReferences reports the balance.
    host->addRef();
    request->table = host;
    return 0;
}

void SimulatedHost::setDocument(Document document) {
    // The scene moves into the graphics thread's own copy. run waits for the task, so the captured
    // document is still alive while it is moved from.
    graphicsThread_.run([&] { graphics_ = std::move(document.graphics); });
    std::lock_guard lock(mutex_);
    document_ = std::move(document);
    // Emptied explicitly so the scene lives only in graphics_.
    document_.graphics = {};
}

Document SimulatedHost::document() const {
    Document copy;
    {
        std::lock_guard lock(mutex_);
        copy = document_;
    }
    // The scene is read on the graphics thread, the only thread that touches it.
    graphicsThread_.run([&] { copy.graphics = graphics_; });
    return copy;
}

void SimulatedHost::setFailing(const std::string& operation, bool failing) {
    std::lock_guard lock(mutex_);
    if (failing)
        failing_.insert(operation);
    else
        failing_.erase(operation);
}

bool SimulatedHost::fails(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    return failing_.count(operation) != 0;
}

void SimulatedHost::record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
}

std::vector<std::string> SimulatedHost::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> SimulatedHost::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : calls())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

std::vector<std::u16string> SimulatedHost::alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

void SimulatedHost::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    alerts_.clear();
}

int32_t SimulatedHost::outstandingReferences() const {
    std::lock_guard lock(mutex_);
    return references_;
}

std::vector<std::pair<InterfaceId, InterfaceId>> SimulatedHost::extensions() const {
    std::lock_guard lock(mutex_);
    return extensions_;
}

void SimulatedHost::addRef() {
    std::lock_guard lock(mutex_);
    ++references_;
}

void SimulatedHost::release() {
    std::lock_guard lock(mutex_);
    --references_;
}

Interface* SimulatedHost::bindPartition(const std::string& name) {
    record("partition " + name);
    if (fails("bindPartition"))
        return nullptr;
    addRef();
    // Whatever partition name is given, the answer is this object as the function table, with a
    // reference taken as for every interface handed out.
    return static_cast<HostFunctionTable*>(this);
}

Interface* SimulatedHost::queryInterface(const InterfaceId& id) {
    struct Known {
        InterfaceId id;
        const char* name;
        Interface* object;
    };
    // Each entry is this object cast to the matching base. The name is what setFailing uses to
    // make that query fail.
    const Known known[] = {
        {kHostMainId, "mainInterface", static_cast<HostMain*>(this)},
        {kProgressWindowId, "queryInterface:ProgressWindow", static_cast<ProgressWindow*>(this)},
        {kDocumentFileId, "queryInterface:DocumentFile", static_cast<DocumentFile*>(this)},
        {kFoldersId, "queryInterface:Folders", static_cast<Folders*>(this)},
        {kFileWriterId, "queryInterface:FileWriter", static_cast<FileWriter*>(this)},
        {kGraphicsSystemId, "queryInterface:GraphicsSystem", static_cast<GraphicsSystem*>(this)},
    };
    for (const auto& entry : known) {
        if (entry.id != id)
            continue;
        // A failing query returns null without taking a reference.
        if (fails(entry.name))
            return nullptr;
        addRef();
        return entry.object;
    }
    return objects_.queryInterface(id);  // document objects, OpenPBR and images
}

}  // namespace simulated_host
