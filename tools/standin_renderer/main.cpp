// Runs the stand-in scene server as a process:
//   standin-renderer [--port N]
// or, with --renderer or -pluginFile=, the whole stand-in renderer
// (renderer_program.h).
// Listens on 127.0.0.1:N (0, the default, picks a free port), prints the port
// on a line of its own and runs until SIGINT or SIGTERM. SIGUSR1 prints a
// summary of the scene received so far; the summary is printed again on exit.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "tools/standin_renderer/renderer_program.h"
#include "tools/standin_renderer/scene_server.h"

namespace {

bool parsePort(const char* text, uint16_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

int usage() {
    std::cerr << "usage: standin-renderer [--port N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (standin::isRendererInvocation(argc, argv))
        return standin::runRendererProgram(argc, argv);
    uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (!parsePort(argv[++i], port))
                return usage();
        } else if (arg.rfind("--port=", 0) == 0) {
            if (!parsePort(argv[i] + 7, port))
                return usage();
        } else {
            return usage();
        }
    }

    // Block the handled signals before any thread starts, so that every thread
    // inherits the mask and only sigwait below receives them.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);

    standin::SceneServer server;
    try {
        server.start(port);
    } catch (const std::exception& e) {
        std::cerr << "standin-renderer: cannot listen on port " << port << ": " << e.what() << "\n";
        return 1;
    }
    std::cout << server.port() << std::endl;

    int signal = 0;
    while (sigwait(&handledSignals, &signal) == 0 && signal == SIGUSR1)
        std::cout << standin::formatSummary(server.summary()) << std::flush;
    server.stop();
    std::cout << standin::formatSummary(server.summary()) << std::flush;
    return 0;
}
