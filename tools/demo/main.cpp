// link-demo: the live link end to end on a real building model. The simulated host loads
// the module, holds the model as its document's graphics scene, starts the link to the
// stand-in renderer, applies a few edits (move, re-material, delete), stops, and prints
// after each step what the renderer holds and how long the step took; a picture of the
// renderer's scene is saved after each step.
//
//   link-demo [--model FILE] [--grid COLUMNSxROWS] [--out DIR] [--size WIDTHxHEIGHT]
//             [--module PATH] [--resources DIR] [--standin PATH] [--trace FILE]
//
// --trace keeps a copy of the module's trace log (written in the run's own temporary
// folder) in FILE.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tools/demo/ifc_scene.h"
#include "tools/demo/link_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::vgs::HostId;
using namespace std::chrono_literals;

struct Options {
    std::string model = demo::kHouseModel;
    int columns = 1, rows = 1;
    std::filesystem::path out = "demo-pictures";
    int width = 1280, height = 720;
    demo::LinkSessionOptions link{LINK_DEMO_MODULE, LINK_DEMO_RESOURCES, LINK_DEMO_STANDIN};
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

class Report {
public:
    Report(demo::LinkSession& session, std::filesystem::path out)
        : session_(session), out_(std::move(out)) {
        std::printf("%-12s %10s %9s %7s %10s %9s %12s %12s  %s\n", "step", "time ms", "entities",
                    "meshes", "triangles", "materials", "bytes", "total bytes", "picture");
    }

    void row(const std::string& step, double milliseconds) {
        const standin::SceneSummary s = session_.renderer().sceneServer().summary();
        size_t entities = 0;
        for (const auto& [type, count] : s.entities_by_type) entities += count;
        const uint64_t bytes = s.bytes_received - lastBytes_;
        total_ += bytes;
        const std::string picture = save(step);
        std::printf("%-12s %10.1f %9zu %7zu %10llu %9zu %12llu %12llu  %s\n", step.c_str(),
                    milliseconds, entities, s.meshes, (unsigned long long)s.triangles, s.materials,
                    (unsigned long long)bytes, (unsigned long long)total_, picture.c_str());
        std::fflush(stdout);
        // The screenshot message itself is not part of the next step.
        lastBytes_ = session_.renderer().sceneServer().summary().bytes_received;
    }

private:
    std::string save(const std::string& step) {
        const std::string png = session_.screenshot();
        if (png.empty())
            return "(no picture)";
        const std::filesystem::path path =
            out_ / (std::to_string(++pictures_) + "-" + step + ".png");
        std::ofstream(path, std::ios::binary).write(png.data(), std::streamsize(png.size()));
        return path.string();
    }

    demo::LinkSession& session_;
    std::filesystem::path out_;
    uint64_t lastBytes_ = 0;
    uint64_t total_ = 0;  // of the steps, without the screenshot messages
    int pictures_ = 0;
};

// Plays a camera move to the view on the host's graphics system and waits for the
// renderer socket's camera frame; when none comes, the renderer is given the view itself.
bool followView(demo::LinkSession& session, const standin::ViewCamera& view) {
    auto& shots = session.renderer().sceneServer().screenshots();
    const uint64_t before = shots.camerasReceived();
    platform::vgs::CameraEvent camera;
    camera.position = {view.position.x, view.position.y, view.position.z};
    camera.second = {view.direction.x, view.direction.y, view.direction.z};
    camera.third = {view.up.x, view.up.y, view.up.z};
    // A 36 mm film across the width: the focal length that gives the view's angle.
    camera.size = {36, 24};
    camera.focalLength = 18 / std::tan(view.fieldOfView * 3.14159265358979323846 / 360);
    session.host().playOperations({{platform::vgs::kCameraModify, 0, 0, 0, &camera}});
    if (shots.waitForCameras(before + 1, 5s))
        return true;
    shots.setCamera(view);
    return false;
}

int run(const Options& o) {
    simulated_host::GraphicsScene house;
    demo::ModelCounts counts;
    std::string error;
    const auto loading = Clock::now();
    if (!demo::loadModel(o.model, house, error, &counts)) {
        std::cerr << error << "\n";
        return 1;
    }
    const simulated_host::GraphicsScene scene = demo::tileScene(house, o.columns, o.rows, 5000);
    std::printf(
        "model %s: %zu nodes, %zu meshes (%llu triangles), %zu materials; read in %.0f ms\n",
        o.model.c_str(), counts.nodes, counts.meshes, (unsigned long long)counts.meshTriangles,
        counts.materials, millisecondsSince(loading));
    std::printf(
        "document: %d x %d, %zu objects placing %llu triangles, %zu tessellations, %zu "
        "materials\n\n",
        o.columns, o.rows, scene.objects.size(), (unsigned long long)demo::placedTriangles(scene),
        scene.tessellations.size(), scene.materials.size());

    // The edits: the first roof half is lifted by 1.5 m, the first painted wall turns to
    // brick, the second roof half is deleted.
    const HostId lifted = pick(scene, "Ziegel", 0);
    const HostId deleted = pick(scene, "Ziegel", 1);
    const HostId wall = pick(scene, "Anstrich", 0);
    const HostId brick = materialNamed(scene, "Ziegel");
    platform::vgs::Matrix4 moved = objectOf(scene, lifted).transform;
    moved[3][2] += 1500;
    const demo::Bounds bounds = demo::sceneBounds(scene);

    std::filesystem::create_directories(o.out);
    demo::LinkSession session;
    if (!session.open(o.link, scene, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    auto& shots = session.renderer().sceneServer().screenshots();
    shots.setSize(o.width, o.height);
    // The designer's view: from the front left and above, the whole document in sight.
    const standin::ViewCamera view = standin::fittingView(
        {bounds.min.x, bounds.min.y, bounds.min.z}, {bounds.max.x, bounds.max.y, bounds.max.z},
        double(o.width) / o.height);
    Report report(session, o.out);

    auto started = Clock::now();
    if (!session.start(error)) {
        std::cerr << error << "\n";
        return 1;
    }
    const double returned = millisecondsSince(started);
    const double synced =
        std::chrono::duration<double, std::milli>(session.settle(500ms) - started).count();
    // The host's view moves there; the module follows it over the renderer socket.
    const bool followed = followView(session, view);
    report.row("start", std::max(returned, synced));

    const auto edit = [&](const char* step, const std::function<bool()>& apply) {
        const size_t before = session.applied();
        const auto begun = Clock::now();
        if (!apply()) {
            std::cerr << step << ": the host found no such object\n";
            return false;
        }
        const bool arrived = session.waitForApplied(before + 1, 60s);
        const double took = millisecondsSince(begun);
        session.settle(200ms);
        report.row(step, arrived ? took : -1);
        return true;
    };
    bool ok =
        edit("move", [&] { return session.host().moveObject(lifted, moved); }) &&
        edit("re-material", [&] { return session.host().setObjectMaterials(wall, {{brick}}); }) &&
        edit("delete", [&] { return session.host().deleteObject(deleted); });

    started = Clock::now();
    if (!session.stop(error)) {
        std::cerr << error << "\n";
        ok = false;
    }
    const double stopped = millisecondsSince(started);
    session.settle(200ms);
    report.row("stop", stopped);

    const auto violations = session.renderer().sceneServer().orderViolations();
    for (const auto& v : violations) std::cerr << "transfer order: " << v << "\n";
    std::printf("\ntransfers applied by the renderer: %zu\n", session.applied());
    std::printf("renderer camera: %s\n",
                followed ? "the host's view, followed over the renderer socket"
                         : "set in the renderer (the host's view was not followed)");
    return ok && violations.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard output stays byte-oriented whatever writes to it first, or narrow output
    // written after a wide write would be lost.
    std::fwide(stdout, -1);
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    return run(options);
}
