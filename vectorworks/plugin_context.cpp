/*
 * Carries out the process-wide context: it routes mode-bar buttons to the command toggles and
 * holders, runs whichever sink callbacks are bound, and coordinates threads through two
 * condition-variable channels. The message channel pairs one overwritten text with a wake flag,
 * both changed under mutex_ and signalled on workerCv_. The initial-send channel counts marks and
 * notifications in initialSendEvents_, so a waiter can tell a new event from one it already
 * checked. The settings dialog is made on first use, on the Qt application thread only, and held
 * through SettingsHolder.
 */
#include "vectorworks/plugin_context.h"

#include <QApplication>
#include <QThread>

#include "platform/url_opener.h"
#include "vectorworks/qt_owner.h"
#include "vectorworks/settings_dialog.h"
#include "vectorworks/settings_file.h"
#include "vectorworks/update_check.h"
#include "vectorworks/update_info.h"

namespace vectorworks {

// Defined only here, so the header can hold it by pointer without Qt; its dialog stays null until
// openSettingsDialog makes one.
struct PluginContext::SettingsHolder {
    QtOwner<Settings> dialog;
};

PluginContext::PluginContext(std::unique_ptr<SAUtil> telemetry)
    : telemetry_(std::move(telemetry)), settings_(std::make_unique<SettingsHolder>()) {
    // Only a given telemetry object is initialised; with null, telemetry() returns null and no
    // usage events are sent.
    if (telemetry_)
        telemetry_->init();
}

PluginContext::~PluginContext() {
    if (telemetry_)
        telemetry_->shutdown();
}

void PluginContext::setTelemetry(std::unique_ptr<SAUtil> telemetry) {
    // The old object is shut down before it is replaced; the new one is not initialised here, so
    // callers pass it ready.
    if (telemetry_)
        telemetry_->shutdown();
    telemetry_ = std::move(telemetry);
}

void PluginContext::bindCallbacks(const void* owner, ContextCallbacks callbacks) {
    // The earlier owner is not checked: the last binder wins, and only it can clear them again.
    callbacks_ = std::move(callbacks);
    callbackOwner_ = owner;
}

bool PluginContext::clearCallbacks(const void* owner) {
    // Also false for a null owner, since isBoundTo needs a non-null owner equal to callbackOwner_.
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

void PluginContext::runStopKeepingMessage() {
    bool pending = false;
    {
        // Taken under the mutex, the worker's own test, so that it either took the wake
        // already (and shows the message) or leaves it to be set again here.
        std::lock_guard lock(mutex_);
        pending = wake_.exchange(false);
    }
    runStop();
    // The wake taken out before the stop is put back only if it was set, so a message the worker
    // had not yet taken still gets shown after the stop dropped the flag.
    if (pending)
        wake();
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
    // Deletes any dialog of the earlier commands, so the next press of button 4 builds a fresh
    // one.
    settings_->dialog.reset();
}

Settings* PluginContext::settingsDialog() const {
    return settings_->dialog.get();
}

void PluginContext::dispatchModeBarButton(int32_t index) {
    // Example: index 1 triggers live_, 3 invokes sendLight_, 4 opens settings; -1 or 5 matches no
    // branch. Before createCommands the pointers are null and nothing happens.
    CommandToggle* toggles[] = {startStop_.get(), live_.get(), camera_.get()};
    if (index >= 0 && index < 3) {
        if (toggles[index])
            toggles[index]->trigger();
    } else if (index == 3 && sendLight_) {
        sendLight_->invoke();
    } else if (index == 4) {
        openSettingsDialog();
    }
}

void PluginContext::openSettingsDialog() {
    // Widgets live only on the thread of the host's application object. Without one
    // (a host without Qt) there is no dialog and the button does nothing. The dialog
    // is made when first opened, so that no widget exists that nobody looked at.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    // Any exception while making or filling the dialog is swallowed, leaving the button without
    // effect.
    try {
        Settings* dialog = settings_->dialog.get();
        if (!dialog) {
            dialog = new Settings;
            settings_->dialog.reset(dialog);
            // The dialog is the connections' context: they end when it is deleted.
            QObject::connect(dialog, &Settings::SendSettings, dialog,
                             [](int quality, const QString& path) noexcept {
                                 // The slot is noexcept and catches everything, so nothing thrown
                                 // reaches Qt's signal dispatch.
                                 try {
                                     onSettingsAccepted(
                                         quality, path,
                                         [](const std::string& key, const std::string& value) {
                                             saveSetting(key, value);
                                         });
                                 } catch (...) {
                                 }
                             });
            QObject::connect(dialog, &Settings::Update, dialog, []() noexcept {
                try {
                    onUpdateRequested(getUpdateInfo(), &platform::openWithDefaultHandler,
                                      [](bool opened) {
                                          if (auto* telemetry = getPluginContext().telemetry())
                                              telemetry->sendManagement(opened);
                                      });
                } catch (...) {
                }
            });
        }
        dialog->SetQuality(readTessellationQuality());
        dialog->SetImgPath(QString::fromStdU16String(readTextureImagePath()));
        dialog->SetUpdateFlag(isUpdateAvailable());
        QString title = dialog->windowTitle();
        // Replaces the "[*]" placeholder with the plug-in version; once replaced, no placeholder
        // is left and later openings leave the title as it is.
        title.replace(QStringLiteral("[*]"), QString::fromLatin1(kPluginVersion));
        dialog->setWindowTitle(title);
        dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint);
        dialog->show();
    } catch (...) {
    }
}

bool PluginContext::toggleState(int32_t index) const {
    const CommandToggle* toggles[] = {startStop_.get(), live_.get(), camera_.get()};
    // The range test comes first, so the array is never read out of bounds.
    return index >= 0 && index < 3 && toggles[index] && toggles[index]->state();
}

void PluginContext::resetToggles() {
    // Drops a wake a worker has not taken yet; message_ keeps its text, so pendingMessage still
    // returns it.
    wake_ = false;
    for (CommandToggle* toggle : {startStop_.get(), live_.get(), camera_.get()})
        if (toggle)
            toggle->reset();
}

void PluginContext::postMessage(const std::u16string& text) {
    {
        std::lock_guard lock(mutex_);
        // Text and flag change in one locked step, so a worker woken by this flag reads the new
        // text.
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
    // The flag is cleared under the same lock the predicate was checked in, so two waiters cannot
    // both take one wake.
    workerCv_.wait(lock, [this] { return wake_.load(); });
    wake_ = false;
}

bool PluginContext::waitForWake(const std::atomic<bool>& running) {
    std::unique_lock lock(mutex_);
    // Example: a caller clears running and calls wakeWorkers; the predicate holds, the call
    // returns false and wake_ stays set for another worker.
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

void PluginContext::markInitialSendFailed() {
    // Set before finished, so a waiter that sees finished reads the failure as well.
    initialSendFailed_ = true;
    markInitialSendFinished();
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
        // The counter is read before the unlocked check; a mark that lands between that check and
        // the wait changes the counter, so the wait ends at once instead of missing it.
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
            // At the deadline one last check decides, so a mark that arrived just in time still
            // gives true.
            return isInitialSendFinished() || (done && done());
        }
    }
}

bool PluginContext::isUpdateAvailable() const {
    return getUpdateInfo().canUpgrade();
}

PluginContext& getPluginContext() {
    // A function-local static: built once, on the first call, with thread-safe initialisation; the
    // unique_ptr takes over the SAUtil pointer and deletes it when the context is destroyed at
    // exit.
    static PluginContext context{std::unique_ptr<SAUtil>(SAUtil::getInstance())};
    return context;
}

}  // namespace vectorworks
