// simulated-host: loads a plug-in module as the CAD host would and walks it through
// its life: register its tool, create it, show the tool's texts and check its icon, ask
// for its event sink, release it, and unload. Prints every host call the module made.
//
//   simulated-host [--module PATH] [--resources DIR] [--user-folder DIR] [--document FILE]
//
// --document names a document description (see document.h); the default is a saved
// document with one perspective design layer.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "mu/text.h"
#include "tools/simulated_host/simulated_host.h"

namespace {

using namespace platform::host;
using simulated_host::SimulatedHost;

// The tool interface id passed to every entry-point call below, parsed at compile time.
constexpr InterfaceId kToolId = parseInterfaceId("{92CADE2C-9DA8-4364-8C9E-F00708C431C1}");

int usage() {
    std::cerr << "usage: simulated-host [--module PATH] [--resources DIR] [--user-folder DIR] "
                 "[--document FILE]\n";
    // Exit status 2 marks bad arguments, apart from 1 for failures at run time.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modulePath = SIMULATED_HOST_MODULE;
    std::string resources = SIMULATED_HOST_RESOURCES;
    std::string userFolder = "/tmp/simulated-host-user/";
    std::string documentText =
        "file /tmp/simulated-host/House.vwx\nlayer Design-1 design perspective\n";
    // Options come in pairs. With argc 4 (program, --module, x, extra), i=1 takes the pair, i=3
    // stops because 4<4 is false, and the even argc check below rejects the lone "extra".
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--module") {
            modulePath = argv[i + 1];
        } else if (option == "--resources") {
            resources = argv[i + 1];
        } else if (option == "--user-folder") {
            // A separator is appended because Options expects the user folder to end with one.
            userFolder = std::string(argv[i + 1]) + "/";
        } else if (option == "--document") {
            std::ifstream in(argv[i + 1]);
            if (!in) {
                std::cerr << "cannot read " << argv[i + 1] << "\n";
                return 1;
            }
            // The file's content replaces the default document text entirely.
            documentText.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            return usage();
        }
    }
    if (argc % 2 == 0)
        return usage();

    simulated_host::Document document;
    std::string error;
    if (!simulated_host::parseDocument(documentText, document, error)) {
        std::cerr << "document: " << error << "\n";
        return 1;
    }
    // Options holds the user folder as UTF-16, hence the conversion.
    SimulatedHost host({resources, mu::ConvertUtf8ToWide(userFolder)});
    host.setDocument(document);

    simulated_host::LoadedModule module;
    if (!module.load(modulePath)) {
        std::cerr << "cannot load " << modulePath << ": " << module.error() << "\n";
        return 1;
    }
    std::cout << "module " << modulePath << " (SDK version " << module.version() << ")\n";

    bool ok = true;
    // Every entry-point and tool call runs on the host's main thread, as the host would make it.
    // runOnMain waits for the task, so ok is read only after the task has set it.
    host.runOnMain([&] {
        void* io = nullptr;
        // The register reply is printed but not checked.
        std::cout << "register: reply " << module.main(kActionRegister, kToolId, &io) << "\n";
        const int32_t created = module.main(kActionCreate, kToolId, &io);
        std::cout << "create: reply " << created << (io ? ", tool made" : ", no tool") << "\n";
        // Without a tool the remaining steps are skipped and the run fails.
        if (!io) {
            ok = false;
            return;
        }
        auto* tool = static_cast<ExtensionTool*>(io);
        const ToolDefinition& definition = tool->definition();
        for (const StringRef* ref :
             {&definition.title, &definition.category, &definition.help, &definition.message}) {
            std::u16string text;
            // A failed lookup leaves text empty, and it is printed as such.
            host.string(tool->resourceIdentifier(), ref->file, ref->key, text);
            std::cout << "  " << mu::ConvertWideToUtf8(ref->key) << ": "
                      << mu::ConvertWideToUtf8(text) << "\n";
        }
        const bool icon = host.checkImage(definition.iconPath);
        std::cout << "  icon: " << mu::ConvertWideToUtf8(definition.iconPath)
                  << (icon ? "" : " (missing or unreadable)") << "\n";
        // A missing or undecodable icon fails the run.
        ok = ok && icon;
        // Only the sink's creation is checked; it is released at once so it holds no host
        // reference at the end.
        ToolEventSink* sink = tool->createEventSink(nullptr);
        std::cout << "event sink: " << (sink ? "made" : "none") << "\n";
        if (sink)
            sink->release();
        // Release comes before deinit, and both come before the unload below.
        std::cout << "release: reply " << module.main(kActionRelease, kToolId, &io) << "\n";
        module.deinit();
    });
    std::cout << "host calls:\n";
    for (const auto& line : host.calls()) std::cout << "  " << line << "\n";
    std::cout << "references still held: " << host.outstandingReferences() << "\n";
    module.unload();
    // Success needs a created tool, a good icon and every reference the module took on host
    // interfaces given back.
    return ok && host.outstandingReferences() == 0 ? 0 : 1;
}
