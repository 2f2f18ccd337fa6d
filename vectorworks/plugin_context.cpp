#include "vectorworks/plugin_context.h"

#include "vectorworks/update_info.h"

namespace vectorworks {

PluginContext::PluginContext(std::unique_ptr<SAUtil> telemetry) : telemetry_(std::move(telemetry)) {
    if (telemetry_)
        telemetry_->init();
}

PluginContext::~PluginContext() {
    if (telemetry_)
        telemetry_->shutdown();
}

void PluginContext::setTelemetry(std::unique_ptr<SAUtil> telemetry) {
    if (telemetry_)
        telemetry_->shutdown();
    telemetry_ = std::move(telemetry);
}

void PluginContext::bindCallbacks(const void* owner, ContextCallbacks callbacks) {
    callbacks_ = std::move(callbacks);
    callbackOwner_ = owner;
}

bool PluginContext::clearCallbacks(const void* owner) {
    if (!isBoundTo(owner))
        return false;
    callbacks_ = {};
    callbackOwner_ = nullptr;
    return true;
}

void PluginContext::runStart() {
    if (callbacks_.start)
        callbacks_.start();
}

void PluginContext::runStop() {
    if (callbacks_.stop)
        callbacks_.stop();
}

void PluginContext::runLive(bool on) {
    if (callbacks_.live)
        callbacks_.live(on);
}

void PluginContext::runCamera(bool on) {
    if (callbacks_.camera)
        callbacks_.camera(on);
}

void PluginContext::runAllEvents(bool on) {
    if (callbacks_.allEvents)
        callbacks_.allEvents(on);
}

void PluginContext::createCommands() {
    startStop_ = std::make_unique<CommandToggle>(std::make_unique<Qz::Start>(),
                                                 std::make_unique<Qz::Stop>());
    live_ = std::make_unique<CommandToggle>(std::make_unique<Qz::StartLive>(),
                                            std::make_unique<Qz::StopLive>());
    camera_ = std::make_unique<CommandToggle>(std::make_unique<Qz::StartCamera>(),
                                              std::make_unique<Qz::StopCamera>());
    sendLight_ = std::make_unique<CommandHolder>(std::make_unique<Qz::SendLight>());
    sendView_ = std::make_unique<CommandHolder>(std::make_unique<Qz::SendView>());
}

void PluginContext::dispatchModeBarButton(int32_t index) {
    CommandToggle* toggles[] = {startStop_.get(), live_.get(), camera_.get()};
    if (index >= 0 && index < 3) {
        if (toggles[index])
            toggles[index]->trigger();
    } else if (index == 3 && sendLight_) {
        sendLight_->invoke();
    }
}

bool PluginContext::toggleState(int32_t index) const {
    const CommandToggle* toggles[] = {startStop_.get(), live_.get(), camera_.get()};
    return index >= 0 && index < 3 && toggles[index] && toggles[index]->state();
}

void PluginContext::resetToggles() {
    wake_ = false;
    for (CommandToggle* toggle : {startStop_.get(), live_.get(), camera_.get()})
        if (toggle)
            toggle->reset();
}

void PluginContext::postMessage(const std::u16string& text) {
    {
        std::lock_guard lock(mutex_);
        message_ = text;
        wake_ = true;
    }
    workerCv_.notify_all();
}

std::u16string PluginContext::pendingMessage() const {
    std::lock_guard lock(mutex_);
    return message_;
}

void PluginContext::wake() {
    {
        std::lock_guard lock(mutex_);
        wake_ = true;
    }
    workerCv_.notify_all();
}

void PluginContext::waitForWake() {
    std::unique_lock lock(mutex_);
    workerCv_.wait(lock, [this] { return wake_.load(); });
    wake_ = false;
}

bool PluginContext::waitForWake(const std::atomic<bool>& running) {
    std::unique_lock lock(mutex_);
    workerCv_.wait(lock, [&] { return wake_.load() || !running.load(); });
    if (!running.load())
        return false;
    wake_ = false;
    return true;
}

void PluginContext::wakeWorkers() {
    // Taking the mutex orders the caller's cleared run flag before a waiter's check.
    { std::lock_guard lock(mutex_); }
    workerCv_.notify_all();
}

void PluginContext::markInitialSendFinished() {
    initialSendFinished_ = true;
    notifyInitialSendWaiters();
}

void PluginContext::notifyInitialSendWaiters() {
    {
        std::lock_guard lock(initialSendMutex_);
        ++initialSendEvents_;
    }
    initialSendCv_.notify_all();
}

bool PluginContext::waitInitialSend(const std::function<bool()>& done,
                                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(initialSendMutex_);
    for (;;) {
        const uint64_t seen = initialSendEvents_;
        lock.unlock();
        const bool finished = isInitialSendFinished() || (done && done());
        lock.lock();
        if (finished)
            return true;
        // Sleep until a mark or notification newer than the check above, or the deadline.
        if (!initialSendCv_.wait_until(lock, deadline,
                                       [&] { return initialSendEvents_ != seen; })) {
            lock.unlock();
            return isInitialSendFinished() || (done && done());
        }
    }
}

bool PluginContext::isUpdateAvailable() const {
    return getUpdateInfo().canUpgrade();
}

PluginContext& getPluginContext() {
    static PluginContext context{std::unique_ptr<SAUtil>(SAUtil::getInstance())};
    return context;
}

}  // namespace vectorworks
