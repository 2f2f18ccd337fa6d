#include "tools/standin_renderer/renderer_program.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

namespace standin {

namespace {

constexpr std::string_view kPluginFilePrefix = "-pluginFile=";
// One hour in milliseconds, the upper bound of every delay option.
constexpr long kMaxDelayMs = 3600 * 1000;

// Accepts only base-10 text that strtol consumes whole and that lies in [low, high]; "" fails
// though strtol gives 0, and "12x" fails because end stops at 'x'. `value` is written even on
// failure.
bool parseNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// A missing file yields no arguments. A trailing CR is dropped so that CRLF files work, and blank
// lines are skipped; each line is one argument, spaces kept.
std::vector<std::string> readOptionsFile() {
    std::vector<std::string> args;
    std::ifstream file(kOptionsFileName);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            args.push_back(line);
    }
    return args;
}

}  // namespace

bool isRendererInvocation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A prefix match, so "-pluginFile=" with an empty name counts too.
        if (arg == "--renderer" || arg.substr(0, kPluginFilePrefix.size()) == kPluginFilePrefix)
            return true;
    }
    return false;
}

bool parseRendererOptions(const std::vector<std::string>& args, RendererOptions& options,
                          std::string& pluginFile, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--renderer")
            continue;
        // These three options take no value; a repeated -pluginFile= keeps the last name.
        if (arg.rfind(kPluginFilePrefix, 0) == 0) {
            pluginFile = arg.substr(kPluginFilePrefix.size());
            continue;
        }
        if (arg == "--query-empty") {
            options.query_script.emplace_back();
            continue;
        }
        // Every other argument, known or not, consumes the next one as its value, so an unknown
        // option in last place reports "option without a value".
        if (i + 1 >= args.size()) {
            error = "option without a value: " + arg;
            return false;
        }
        const std::string& value = args[++i];
        long number = 0;
        bool ok = true;
        // A numeric branch stores its parse result in ok. On failure the later conditions fail and
        // `else if (ok)` is skipped, so "--native-port 70000" gives "bad value", not "unknown
        // option". Only --ready-delay admits -1.
        if (arg == "--scenario")
            ok = parseScenario(value, options.scenario);
        else if (arg == "--accept-delay" && (ok = parseNumber(value, 0, kMaxDelayMs, number)))
            options.accept_delay = std::chrono::milliseconds(number);
        else if (arg == "--publish-delay" && (ok = parseNumber(value, 0, kMaxDelayMs, number)))
            options.publish_delay = std::chrono::milliseconds(number);
        else if (arg == "--ready-delay" && (ok = parseNumber(value, -1, kMaxDelayMs, number)))
            options.ready_delay = std::chrono::milliseconds(number);
        else if (arg == "--native-port" && (ok = parseNumber(value, 0, 65535, number)))
            options.native_port = static_cast<uint16_t>(number);
        else if (arg == "--port" && (ok = parseNumber(value, 0, 65535, number)))
            options.scene_port = static_cast<uint16_t>(number);
        else if (arg == "--log")
            options.log_path = value;
        else if (arg == "--query-reply")
            options.query_script.push_back({value});
        else if (arg == "--int-reply" && (ok = parseNumber(value, INT32_MIN, INT32_MAX, number)))
            options.int_reply = static_cast<int32_t>(number);
        else if (arg == "--string-reply")
            options.string_reply = value;
        else if (arg == "--stop-at")
            options.stop_at = value;
        else if (ok) {
            error = "unknown option: " + arg;
            return false;
        }
        if (!ok) {
            error = "bad value for " + arg + ": " + value;
            return false;
        }
    }
    return true;
}

int runRendererProgram(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string pluginFile;
    bool launched = false;
    for (const std::string& arg : args) launched = launched || arg.rfind(kPluginFilePrefix, 0) == 0;
    if (launched) {
        const std::vector<std::string> fromFile = readOptionsFile();
        args.insert(args.end(), fromFile.begin(), fromFile.end());
    }
    RendererOptions options;
    std::string error;
    if (!parseRendererOptions(args, options, pluginFile, error)) {
        std::cerr << "standin-renderer: " << error << "\n";
        // Exit code 2 for bad arguments, 1 when the renderer fails to start.
        return 2;
    }

    // Block the handled signals before any thread starts, so that every thread
    // inherits the mask and only the wait below receives them.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);

    NativeRenderer renderer(options);
    // A stop point holds the endpoint's replies back until the program has stopped; set
    // before the servers start, so that no request of that endpoint is answered first.
    bool stopPending = !options.stop_at.empty();
    if (stopPending)
        renderer.sceneServer().setDelay(options.stop_at, std::chrono::hours(1));
    if (!renderer.start()) {
        std::cerr << "standin-renderer: " << renderer.error() << "\n";
        return 1;
    }
    if (launched)
        renderer.writeLogLine(
            nlohmann::json{{"event", "launched"}, {"plugin_file", pluginFile}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace));
    // std::endl flushes, so a parent reading stdout gets the ports at once.
    std::cout << renderer.nativePort() << " " << renderer.scenePort() << std::endl;

    const timespec slice{0, 100 * 1000 * 1000};
    while (!renderer.finished()) {
        // Returns the signal number on SIGINT or SIGTERM; on a time-out it returns -1 and the loop
        // goes on.
        if (sigtimedwait(&handled, nullptr, &slice) > 0)
            break;
        // Checked once per slice; clearing stopPending makes the self-stop happen only once.
        if (stopPending && !renderer.sceneServer().requests(options.stop_at).empty()) {
            stopPending = false;
            renderer.writeLogLine(
                nlohmann::json{{"event", "stopping"}, {"endpoint", options.stop_at}}.dump());
            // The process is suspended here until SIGCONT, then continues with the next line.
            raise(SIGSTOP);
            // Continued: later requests are answered at once.
            renderer.sceneServer().setDelay(options.stop_at, std::chrono::milliseconds(0));
            renderer.writeLogLine(nlohmann::json{{"event", "continued"}}.dump());
        }
    }
    // Reached on a signal and on the renderer's own end alike.
    renderer.stop();
    return 0;
}

}  // namespace standin
