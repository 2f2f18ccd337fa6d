#include "tools/demo/link_session.h"

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <utility>

#include "ms/message.h"
#include "mu/text.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/shared_memory.h"
#include "tools/standin_renderer/install.h"

namespace demo {

namespace {

using namespace platform::host;
using namespace std::chrono_literals;

constexpr InterfaceId kToolId = parseInterfaceId("{92CADE2C-9DA8-4364-8C9E-F00708C431C1}");
// How long a failed step waits for the module's message.
constexpr auto kMessageLimit = 10s;
// Requests up to this size are recorded with their bodies: every fence (the document path
// it names is at most 4096 bytes), queries, and the sets and deletes of a few objects.
constexpr size_t kRecordLimit = 8192;

// The variables a session changes, each with the value that reads as unset.
constexpr std::pair<const char*, const char*> kSessionVariables[] = {
    {platform::kSharedMemoryPrefixVariable, ""},
    {platform::registryRootVariable, ""},
    {platform::localAppDataVariable, ""},
    {"TMPDIR", "/tmp"},  // std::filesystem reads "" as a missing folder
    {"VANTREL_UPDATE_URL", ""},
    {"VANTREL_ANALYTICS_URL", ""},
    {"VANTREL_GA_URL", ""},
};
// The web services of a session's module: a closed port on this machine.
constexpr const char* kClosedPort = "https://127.0.0.1:1";

std::string joinAlerts(const std::vector<std::u16string>& alerts) {
    std::string text;
    for (const auto& alert : alerts)
        text += (text.empty() ? "" : "; ") + mu::ConvertWideToUtf8(alert);
    return text.empty() ? "no alert" : text;
}

}  // namespace

void createSessionVariables() {
    for (const auto& [name, unset] : kSessionVariables) setenv(name, unset, 0);
}

LinkSession::LinkSession() = default;

LinkSession::~LinkSession() {
    close();
}

bool LinkSession::open(const LinkSessionOptions& options, simulated_host::GraphicsScene scene,
                       std::string& error) {
    options_ = options;
    std::string pattern = (std::filesystem::temp_directory_path() / "link-demo-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        error = "cannot make a temporary folder";
        return false;
    }
    work_ = pattern;
    // The module and the renderer of this process read these; nothing of the user's own
    // registry, shared memory or folders is touched.
    const std::string prefix = "linkdemo" + std::to_string(getpid()) + "_";
    const std::pair<const char*, std::string> values[] = {
        {platform::kSharedMemoryPrefixVariable, prefix},
        {platform::registryRootVariable, (work_ / "registry").string()},
        {platform::localAppDataVariable, (work_ / "appdata").string()},
        {"TMPDIR", work_.string()},
        {"VANTREL_UPDATE_URL", kClosedPort},
        {"VANTREL_ANALYTICS_URL", kClosedPort},
        {"VANTREL_GA_URL", kClosedPort},
    };
    for (const auto& [name, value] : values)
        if (!setVariable(name, value)) {
            error = std::string(name) +
                    " is not in the environment: the program calls "
                    "demo::createSessionVariables() before it starts a thread";
            return false;
        }

    standin::InstallOptions install;
    if (!standin::installRenderer(options.standin.string(), (work_ / "Va Dirozo").string(),
                                  (work_ / "registry").string(), install, error))
        return false;
    standin::RendererOptions renderer;
    renderer.scenario = options.scenario;
    renderer_ = std::make_unique<standin::NativeRenderer>(renderer);
    if (!renderer_->start()) {
        error = "renderer: " + renderer_->error();
        return false;
    }
    // Small requests are recorded whole, so that the fences tell open-model requests from
    // scene transfers; the bodies of a large document's set messages are not kept twice.
    renderer_->sceneServer().setRecordLimit(kRecordLimit);

    host_ = std::make_unique<simulated_host::SimulatedHost>(simulated_host::SimulatedHost::Options{
        options.resources, mu::ConvertUtf8ToWide((work_ / "user").string() + "/")});
    setScene(std::move(scene));

    module_ = std::make_unique<simulated_host::LoadedModule>();
    if (!module_->load(options.module)) {
        error = "cannot load " + options.module.string() + ": " + module_->error();
        return false;
    }
    host_->runOnMain([&] {
        void* io = nullptr;
        module_->main(kActionRegister, kToolId, &io);
        io = nullptr;
        module_->main(kActionCreate, kToolId, &io);
        tool_ = io;
        if (tool_)
            sink_ = static_cast<ExtensionTool*>(tool_)->createEventSink(nullptr);
    });
    if (!sink_) {
        error = "the module made no tool event sink";
        return false;
    }
    if (!host_->activateTool(*sink_)) {
        error = "the tool did not activate";
        return false;
    }
    return true;
}

void LinkSession::setScene(simulated_host::GraphicsScene scene) {
    simulated_host::Document document = simulated_host::describeDocument(
        "file " + (work_ / "House.vwx").string() + "\nlayer Design-1 design perspective\n");
    document.graphics = std::move(scene);
    host_->setDocument(std::move(document));
}

bool LinkSession::toggle(bool on, std::string& error) {
    host_->runPendingRequests();  // earlier ones, so that what follows is the step's own
    const size_t earlier = host_->alerts().size();
    host_->runOnMain([&] { sink_->onModeBarButton(0); }, options_.startLimit);
    const auto buttons = host_->modeBarButtons();
    // A running link shows its camera and light buttons pressed.
    started_ = buttons.size() > 1 && buttons[1].state == 1;
    // The module posts its message from its worker thread, as a host request that shows
    // it; a step that failed without an alert of its own waits for that request.
    if (started_ != on && host_->alerts().size() == earlier)
        host_->waitForRequest(kMessageLimit);
    host_->runPendingRequests();
    if (started_ != on) {
        const auto alerts = host_->alerts();
        error = std::string(on ? "start" : "stop") +
                " failed: " + joinAlerts({alerts.begin() + std::ptrdiff_t(earlier), alerts.end()});
    }
    return started_ == on;
}

bool LinkSession::start(std::string& error) {
    return toggle(true, error);
}

bool LinkSession::stop(std::string& error) {
    return toggle(false, error);
}

size_t LinkSession::applied() {
    return renderer_->sceneServer().transferCounts().applied;
}

bool LinkSession::waitForApplied(size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (applied() < count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50us);
    }
    return true;
}

LinkSession::Transfers LinkSession::transfers() {
    // The applied count first: fences recorded after it can only make the scene count
    // smaller, so that a wait on it never ends early. A fence is recorded before it is
    // applied.
    const size_t applied = this->applied();
    size_t openRequests = 0;
    std::map<int32_t, bool> opening;  // by session: whether its open transfer asks to open
    for (const auto& request : renderer_->sceneServer().requests("fence")) {
        const auto* fence = dynamic_cast<const ms::FenceMessage*>(request.message.get());
        if (!fence)
            continue;
        if (fence->type == ms::FenceMessage::FenceType::Begin)
            opening[fence->session_id] = fence->open_request;
        else if (fence->type == ms::FenceMessage::FenceType::End &&
                 std::exchange(opening[fence->session_id], false))
            ++openRequests;
    }
    return {applied > openRequests ? applied - openRequests : 0, openRequests};
}

bool LinkSession::waitForSceneTransfers(size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t seen = applied();
    while (transfers().scene < count) {
        // The fences are read again only when the applied count moved.
        while (applied() == seen) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(50us);
        }
        seen = applied();
    }
    return true;
}

std::chrono::steady_clock::time_point LinkSession::settle(std::chrono::milliseconds quiet) {
    using Clock = std::chrono::steady_clock;
    size_t seen = applied();
    Clock::time_point last = Clock::now();
    for (const auto end = Clock::now() + std::chrono::minutes(10); Clock::now() < end;) {
        std::this_thread::sleep_for(1ms);
        const size_t now = applied();
        if (now != seen) {
            seen = now;
            last = Clock::now();
        } else if (Clock::now() - last > quiet) {
            break;
        }
    }
    return last;
}

std::string LinkSession::screenshot() {
    return standin::requestScreenshot(renderer_->scenePort(), std::chrono::seconds(60));
}

void LinkSession::close() {
    if (host_ && sink_) {
        if (started_) {
            std::string ignored;
            stop(ignored);
        }
        host_->deactivateTool(*sink_);
        host_->runOnMain([&] {
            sink_->release();
            void* io = tool_;
            module_->main(kActionRelease, kToolId, &io);
            module_->deinit();
        });
        sink_ = nullptr;
    }
    // The host's threads may still hold closures of the module: they end first.
    host_.reset();
    module_.reset();
    if (renderer_)
        renderer_->stop();
    renderer_.reset();
    if (!work_.empty()) {
        std::error_code ignored;
        // The module wrote its last trace line before it unloaded.
        if (!options_.traceCopy.empty())
            std::filesystem::copy_file(
                work_ / ("qzvantrel-" + std::to_string(geteuid())) / "QzVantrelMaterialTrace.log",
                options_.traceCopy, std::filesystem::copy_options::overwrite_existing, ignored);
        std::filesystem::remove_all(work_, ignored);
        work_.clear();
    }
    // Nothing of the process may go on pointing into the removed folder.
    for (auto it = savedVariables_.rbegin(); it != savedVariables_.rend(); ++it)
        setenv(it->first.c_str(), it->second.c_str(), 1);
    savedVariables_.clear();
}

bool LinkSession::setVariable(const char* name, const std::string& value) {
    const char* old = getenv(name);
    if (!old)
        return false;
    savedVariables_.emplace_back(name, old);
    setenv(name, value.c_str(), 1);
    return true;
}

}  // namespace demo
