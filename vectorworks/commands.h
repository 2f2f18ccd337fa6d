// The tool's mode-bar commands. Three toggles pair an on command with an off command
// (start/stop, live sync, camera following); two holders carry one command each (send
// lights, send views). They run on the host's main thread, act on the link through the
// plug-in context's callbacks and the sync-client functions, and report usage events.
// No command throws: any failure inside one is its false result.
#pragma once

#include <array>
#include <memory>
#include <string>

namespace Qz {

class ICommand {
public:
    virtual ~ICommand() = default;
    // True when the command succeeded; a toggle falls back to its initial state on false.
    virtual bool execute() = 0;
};

// Refuses an unsaved document, a sheet layer and a non-perspective view (each with an
// alert); connects; refuses a renderer older than 2.7 (alert); runs the start
// callback, which returns when the initial send has ended; reports "S_start". A failed
// connection stops the link, drops the client and posts the result's message for the
// worker. An initial send that failed (its message already posted) stops the link too.
class Start : public ICommand {
public:
    bool execute() override;
};
// Runs the stop callback.
class Stop : public ICommand {
public:
    bool execute() override;
};
class StartLive : public ICommand {
public:
    bool execute() override;
};
class StopLive : public ICommand {
public:
    bool execute() override;
};
class StartCamera : public ICommand {
public:
    bool execute() override;
};
class StopCamera : public ICommand {
public:
    bool execute() override;
};
// Sends the document's lights as group "0" named after the document file.
class SendLight : public ICommand {
public:
    bool execute() override;
};
// Sends every perspective saved view of the document as a renderer view.
class SendView : public ICommand {
public:
    bool execute() override;
};

// The message key for a non-zero connection result.
const char* connectionMessageKey(int32_t result);

// Shows the text in a host alert, then runs the stop callback when one is bound.
void showAlertAndStop(const std::u16string& text);

// The current view as a renderer camera: eye (scaled by 0.1), view direction and up
// direction, each with x and y exchanged, and the field of view in degrees (at most
// 90; a wider view moves the eye back). False unless the active layer's projection is
// perspective or when the host has no view camera.
bool cameraFromView(std::array<float, 9>& camera, float& fieldOfView);

}  // namespace Qz

namespace vectorworks {

// An on and an off command with a state.
class CommandToggle {
public:
    CommandToggle(std::unique_ptr<Qz::ICommand> on, std::unique_ptr<Qz::ICommand> off,
                  bool initial = false)
        : on_(std::move(on)), off_(std::move(off)), initial_(initial), current_(initial) {}

    // Flips the state and runs the off command when it was on, else the on command.
    // A missing command does nothing more; a false result resets the state.
    void trigger();
    void reset() { current_ = initial_; }
    bool state() const { return current_; }

private:
    std::unique_ptr<Qz::ICommand> on_;
    std::unique_ptr<Qz::ICommand> off_;
    bool initial_;
    bool current_;
};

// One command, run on request; its result is ignored.
class CommandHolder {
public:
    explicit CommandHolder(std::unique_ptr<Qz::ICommand> command) : command_(std::move(command)) {}
    void invoke();

private:
    std::unique_ptr<Qz::ICommand> command_;
};

}  // namespace vectorworks
