// link-demo: the live link end to end on a real building model. The simulated host loads
// the module, holds the model as its document's graphics scene, starts the link to the
// stand-in renderer, applies a few edits (move, re-material, delete), stops, and prints
// after each step what the renderer holds and how long the step took, with a legend under
// the table; a picture of the renderer's scene is saved after each step, and on a
// document of several houses a close-up of the edited house after each edit.
//
//   link-demo [--model FILE] [--grid COLUMNSxROWS] [--out DIR] [--size WIDTHxHEIGHT]
//             [--module PATH] [--resources DIR] [--standin PATH] [--trace FILE]
//
// Everything goes into the folder --out: the pictures into pictures/<document>/ (the
// model's name and the grid, e.g. AC14-FZK-Haus-10x10), and what the module and the rest
// of the process print to standard output and error while the demo runs into
// link-demo.log, so that only the table and the demo's own messages reach the screen.
// --trace keeps a copy of the module's trace log (written in the run's own temporary
// folder) in FILE.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/demo/console_log.h"
#include "tools/demo/ifc_scene.h"
#include "tools/demo/link_session.h"
#include "tools/demo/step_report.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::vgs::HostId;
using namespace std::chrono_literals;

// Joins words that a wrapped line of the legend keeps together; printed as a space.
constexpr char kKeep = '\x01';

struct Options {
    std::string model = demo::kHouseModel;
    int columns = 1, rows = 1;
    std::filesystem::path out = "link-demo";
    int width = 1280, height = 720;
    demo::LinkSessionOptions link{LINK_DEMO_MODULE, LINK_DEMO_RESOURCES, LINK_DEMO_STANDIN};

    std::filesystem::path log() const { return out / "link-demo.log"; }
};

int usage() {
    std::cerr << "usage: link-demo [--model FILE] [--grid COLUMNSxROWS] [--out DIR] "
                 "[--size WIDTHxHEIGHT] [--module PATH] [--resources DIR] [--standin PATH] "
                 "[--trace FILE]\n";
    return 2;
}

bool parsePair(const std::string& text, int& a, int& b) {
    return std::sscanf(text.c_str(), "%dx%d", &a, &b) == 2 && a > 0 && b > 0 && a <= 1000 &&
           b <= 1000;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[i + 1];
        if (option == "--model")
            o.model = value;
        else if (option == "--grid" && parsePair(value, o.columns, o.rows))
            continue;
        else if (option == "--size" && parsePair(value, o.width, o.height))
            continue;
        else if (option == "--out")
            o.out = value;
        else if (option == "--module")
            o.link.module = value;
        else if (option == "--resources")
            o.link.resources = value;
        else if (option == "--standin")
            o.link.standin = value;
        else if (option == "--trace")
            o.link.traceCopy = value;
        else
            return false;
    }
    return true;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first object of tile 0 whose first slot holds the material of that name, the
// `skip`-th such one; else the tile's first object.
HostId pick(const simulated_host::GraphicsScene& scene, const std::string& material, int skip) {
    std::optional<HostId> id;
    for (const auto& m : scene.materials)
        if (m.name == material)
            id = m.id;
    for (const auto& o : scene.objects)
        if (id && !o.slots.empty() && !o.slots[0].empty() && o.slots[0][0] == *id && skip-- == 0)
            return o.id;
    return scene.objects.front().id;
}

HostId materialNamed(const simulated_host::GraphicsScene& scene, const std::string& name) {
    for (const auto& m : scene.materials)
        if (m.name == name)
            return m.id;
    return scene.materials.back().id;
}

const simulated_host::SceneObject& objectOf(const simulated_host::GraphicsScene& scene,
                                            const HostId& id) {
    for (const auto& o : scene.objects)
        if (o.id == id)
            return o;
    return scene.objects.front();
}

// Moves the host's view and waits for the renderer socket's camera frame that the module
// sends while camera following is on; when none comes, the renderer is given the view
// itself. Counts both.
class Viewer {
public:
    explicit Viewer(demo::LinkSession& session) : session_(session) {}

    void show(const standin::ViewCamera& view) {
        auto& shots = session_.renderer().sceneServer().screenshots();
        const uint64_t before = shots.camerasReceived();
        platform::vgs::CameraEvent camera;
        camera.position = {view.position.x, view.position.y, view.position.z};
        camera.second = {view.direction.x, view.direction.y, view.direction.z};
        camera.third = {view.up.x, view.up.y, view.up.z};
        // A 36 mm film across the width: the focal length that gives the view's angle.
        camera.size = {36, 24};
        camera.focalLength = 18 / std::tan(view.fieldOfView * 3.14159265358979323846 / 360);
        session_.host().moveCamera(camera);
        if (shots.waitForCameras(before + 1, 5s)) {
            ++followed_;
        } else {
            shots.setCamera(view);
            ++set_;
        }
    }
    int followed() const { return followed_; }
    int set() const { return set_; }

private:
    demo::LinkSession& session_;
    int followed_ = 0, set_ = 0;
};

// The table: one row per step with what the renderer holds and the pictures taken.
class Report {
public:
    Report(demo::LinkSession& session, Viewer& viewer, const standin::ViewCamera& overview,
           double aspect, FILE* table, std::filesystem::path pictures)
        : session_(session),
          viewer_(viewer),
          overview_(overview),
          aspect_(aspect),
          table_(table),
          pictures_(std::move(pictures)) {
        std::fprintf(table_, "%-12s %9s %10s %10s %17s %17s %10s %11s %12s  %s\n", "step",
                     "time ms", "instances", "meshes", "placed triangles", "unique triangles",
                     "materials", "bytes", "total bytes", "pictures");
    }

    // A row for the step; `closeUp` names the edited object when a close-up of its house
    // is to be taken.
    void row(const std::string& step, double milliseconds,
             std::optional<HostId> closeUp = std::nullopt) {
        const standin::SceneSummary summary = session_.renderer().sceneServer().summary();
        const demo::RendererCounts c = demo::countScene(*session_.renderer().sceneServer().scene());
        const uint64_t bytes = summary.bytes_received - lastBytes_;
        total_ += bytes;
        const size_t scene = session_.transfers().scene;
        transfersByStep_.emplace_back(step, scene - lastScene_);
        lastScene_ = scene;

        ++steps_;
        std::string pictures = save(std::to_string(steps_) + "-" + step);
        // The house as the document holds it now (a lifted roof included).
        if (const auto view =
                closeUp ? demo::closeUpView(session_.host().document().graphics, *closeUp, aspect_)
                        : std::nullopt) {
            viewer_.show(*view);
            pictures += "  " + save(std::to_string(steps_) + "-" + step + "-close-up");
            viewer_.show(overview_);
            closeUps_ = true;
        }
        const auto pair = [](uint64_t placed, uint64_t unplaced) {
            return demo::withCommas(placed) + "+" + demo::withCommas(unplaced);
        };
        std::fprintf(table_, "%-12s %9.1f %10s %10s %17s %17s %10zu %11s %12s  %s\n", step.c_str(),
                     milliseconds, demo::withCommas(c.instances).c_str(),
                     pair(c.placedMeshes, c.unplacedMeshes).c_str(),
                     demo::withCommas(c.placedTriangles).c_str(),
                     pair(c.placedMeshTriangles, c.unplacedMeshTriangles).c_str(), c.materials,
                     demo::withCommas(bytes).c_str(), demo::withCommas(total_).c_str(),
                     pictures.c_str());
        std::fflush(table_);
        // The screenshot messages are not part of the next step.
        lastBytes_ = session_.renderer().sceneServer().summary().bytes_received;
    }

    bool tookCloseUps() const { return closeUps_; }
    // Whether every picture asked for was saved.
    bool savedAll() const { return picturesSaved_ == picturesTaken_; }
    // "start 2, move 1, ...": the scene transfers the renderer applied in each step.
    std::string transfersByStep() const {
        std::string text;
        for (const auto& [step, n] : transfersByStep_)
            text += (text.empty() ? "" : ", ") + step + kKeep + std::to_string(n);
        return text;
    }

private:
    // Saves the renderer's picture as <name>.png; its file name, or why there is none.
    std::string save(const std::string& name) {
        const std::string png = session_.screenshot();
        ++picturesTaken_;
        if (png.empty())
            return "(no picture)";
        const std::string file = name + ".png";
        std::ofstream out(pictures_ / file, std::ios::binary);
        out.write(png.data(), std::streamsize(png.size()));
        out.close();
        if (!out)
            return "(" + file + " not written)";
        ++picturesSaved_;
        return file;
    }

    demo::LinkSession& session_;
    Viewer& viewer_;
    standin::ViewCamera overview_;
    double aspect_;
    FILE* table_;
    std::filesystem::path pictures_;
    uint64_t lastBytes_ = 0;
    uint64_t total_ = 0;  // of the steps, without the screenshot messages
    size_t lastScene_ = 0;
    int steps_ = 0;
    bool closeUps_ = false;
    int picturesTaken_ = 0, picturesSaved_ = 0;
    std::vector<std::pair<std::string, size_t>> transfersByStep_;
};

// Writes `text` after a first column of `head` (17 wide), wrapped at 100 columns; the
// lines after the first are indented to the text.
void printWrapped(FILE* out, const std::string& head, const std::string& text) {
    constexpr size_t kWidth = 100, kIndent = 20;
    std::string line = "  " + head;
    line.resize(kIndent, ' ');
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        std::replace(word.begin(), word.end(), kKeep, ' ');
        if (!first && line.size() + 1 + word.size() > kWidth) {
            std::fprintf(out, "%s\n", line.c_str());
            line.assign(kIndent, ' ');
            first = true;
        }
        line += (first ? "" : " ") + word;
        first = false;
        at = end + 1;
    }
    std::fprintf(out, "%s\n", line.c_str());
}

void printLegend(FILE* out, uint64_t documentPlaced, bool closeUps) {
    std::fprintf(out, "\n");
    printWrapped(out, "time ms",
                 "start: from the click until the renderer applied the whole document; an edit: "
                 "until it applied the edit's transfer; stop: the click");
    printWrapped(out, "instances",
                 "entities that place a mesh the renderer holds, one per object of the document");
    printWrapped(out, "meshes",
                 "meshes the renderer holds, each once: placed by instances + placed by none (the "
                 "module's hidden one-triangle material carriers, one per material)");
    printWrapped(out, "placed triangles",
                 "what the instances place, each counting its mesh's triangles (the document "
                 "places " +
                     demo::withCommas(documentPlaced) + ")");
    printWrapped(out, "unique triangles",
                 "the triangles of the meshes, each mesh once, split as the meshes");
    printWrapped(out, "materials",
                 "material assets the renderer holds: the document's, and one the module adds "
                 "(\"No\x01"
                 "Material\")");
    printWrapped(out, "bytes",
                 "request bodies the renderer's scene server received in the step (transfers, "
                 "open-model requests, status queries; not the picture requests); total bytes: "
                 "of the steps so far");
    printWrapped(out, "pictures", "the renderer's picture after the step");
    if (closeUps)
        printWrapped(out, "",
                     "close-up: the edited house, after the host's view moved onto it (the module "
                     "forwards each view change while the link runs)");
    printWrapped(out, "",
                 "stop: the link has stopped and the renderer still shows the scene it was sent");
}

int run(const Options& o, demo::ConsoleLog& console) {
    FILE* table = console.table();
    FILE* messages = console.messages();
    simulated_host::GraphicsScene house;
    demo::ModelCounts counts;
    std::string error;
    const auto loading = Clock::now();
    if (!demo::loadModel(o.model, house, error, &counts)) {
        std::fprintf(messages, "%s\n", error.c_str());
        return 1;
    }
    const simulated_host::GraphicsScene scene = demo::tileScene(house, o.columns, o.rows, 5000);
    const uint64_t placed = demo::placedTriangles(scene);
    const std::string document = demo::documentName(o.model, o.columns, o.rows);
    const std::filesystem::path pictures = o.out / "pictures" / document;
    std::fprintf(table,
                 "model %s: %zu nodes, %zu meshes (%s triangles), %zu materials; read in %.0f ms\n",
                 o.model.c_str(), counts.nodes, counts.meshes,
                 demo::withCommas(counts.meshTriangles).c_str(), counts.materials,
                 millisecondsSince(loading));
    std::fprintf(table,
                 "document %s: %d x %d, %s objects placing %s triangles, %zu tessellations, %zu "
                 "materials\n",
                 document.c_str(), o.columns, o.rows,
                 demo::withCommas(scene.objects.size()).c_str(), demo::withCommas(placed).c_str(),
                 scene.tessellations.size(), scene.materials.size());
    std::fprintf(table, "the module's own console output (status lines, usage events): %s\n",
                 o.log().c_str());
    std::fprintf(table, "the renderer's pictures: %s/\n\n", pictures.c_str());

    // The edits: the first roof half is lifted by 1.5 m, the first painted wall turns to
    // brick, the second roof half is deleted.
    const HostId lifted = pick(scene, "Ziegel", 0);
    const HostId deleted = pick(scene, "Ziegel", 1);
    const HostId wall = pick(scene, "Anstrich", 0);
    const HostId brick = materialNamed(scene, "Ziegel");
    platform::vgs::Matrix4 moved = objectOf(scene, lifted).transform;
    moved[3][2] += 1500;
    const demo::Bounds bounds = demo::sceneBounds(scene);
    // A document of one house shows it whole in every picture: no close-ups.
    const auto closeUp = [&](const HostId& object) {
        return o.columns * o.rows > 1 ? std::optional(object) : std::nullopt;
    };

    std::error_code made;
    std::filesystem::create_directories(pictures, made);
    if (made) {
        std::fprintf(messages, "cannot make %s: %s\n", pictures.c_str(), made.message().c_str());
        return 1;
    }
    demo::LinkSession session;
    if (!session.open(o.link, scene, error)) {
        std::fprintf(messages, "%s\n", error.c_str());
        return 1;
    }
    auto& shots = session.renderer().sceneServer().screenshots();
    shots.setSize(o.width, o.height);
    const double aspect = double(o.width) / o.height;
    // The designer's view: from the front left and above, the whole document in sight.
    const standin::ViewCamera overview =
        standin::fittingView({bounds.min.x, bounds.min.y, bounds.min.z},
                             {bounds.max.x, bounds.max.y, bounds.max.z}, aspect);
    Viewer viewer(session);
    Report report(session, viewer, overview, aspect, table, pictures);

    auto started = Clock::now();
    if (!session.start(error)) {
        std::fprintf(messages, "%s\n", error.c_str());
        return 1;
    }
    const double returned = millisecondsSince(started);
    const double synced =
        std::chrono::duration<double, std::milli>(session.settle(500ms) - started).count();
    // The host's view moves there; the module follows it over the renderer socket.
    viewer.show(overview);
    report.row("start", std::max(returned, synced));

    const auto edit = [&](const char* step, const HostId& object,
                          const std::function<bool()>& apply) {
        const size_t before = session.transfers().scene;
        const auto begun = Clock::now();
        if (!apply()) {
            std::fprintf(messages, "%s: the host found no such object\n", step);
            return false;
        }
        const bool arrived = session.waitForSceneTransfers(before + 1, 60s);
        const double took = millisecondsSince(begun);
        session.settle(200ms);
        report.row(step, arrived ? took : -1, closeUp(object));
        if (!arrived)
            std::fprintf(messages, "%s: the renderer applied no scene transfer within 60 s\n",
                         step);
        return arrived;
    };
    bool ok = edit("move", lifted, [&] { return session.host().moveObject(lifted, moved); }) &&
              edit("re-material", wall,
                   [&] { return session.host().setObjectMaterials(wall, {{brick}}); }) &&
              edit("delete", deleted, [&] { return session.host().deleteObject(deleted); });

    started = Clock::now();
    if (!session.stop(error)) {
        std::fprintf(messages, "%s\n", error.c_str());
        ok = false;
    }
    const double stopped = millisecondsSince(started);
    session.settle(200ms);
    report.row("stop", stopped);
    printLegend(table, placed, report.tookCloseUps());

    if (!report.savedAll()) {
        std::fprintf(messages, "some pictures are missing (see the table)\n");
        ok = false;
    }
    const auto violations = session.renderer().sceneServer().orderViolations();
    for (const auto& v : violations) std::fprintf(messages, "transfer order: %s\n", v.c_str());
    const demo::LinkSession::Transfers transfers = session.transfers();
    std::fprintf(table, "\n");
    printWrapped(table, "transfers",
                 "the renderer applied " + std::to_string(transfers.scene) + " scene transfers (" +
                     report.transfersByStep() + ") and " + std::to_string(transfers.openRequests) +
                     " open-model requests (a begin and an end fence that ask it to open the "
                     "document; no scene)");
    printWrapped(table, "renderer camera",
                 viewer.set() == 0
                     ? "the host's view, followed over the renderer socket (view changes: " +
                           std::to_string(viewer.followed()) + ")"
                     : std::to_string(viewer.set()) + " of " +
                           std::to_string(viewer.set() + viewer.followed()) +
                           " changes of the host's view not followed over the renderer socket; "
                           "the demo set those in the renderer");
    return ok && violations.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the session only changes variables the environment holds.
    demo::createSessionVariables();
    // Standard output stays byte-oriented whatever writes to it first, or narrow output
    // written after a wide write would be lost.
    std::fwide(stdout, -1);
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    std::error_code made;
    std::filesystem::create_directories(options.out, made);
    demo::ConsoleLog console;
    std::string error;
    if (made || !console.open(options.log(), error)) {
        std::cerr << (made ? "cannot make " + options.out.string() + ": " + made.message() : error)
                  << "\n";
        return 1;
    }
    // The session ends inside run, so that what the module prints until it unloads is
    // in the log.
    return run(options, console);
}
