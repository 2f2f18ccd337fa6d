// A scene as the stand-in renderer holds it after a set message, drawn into a small
// picture from the fitting view and from a camera inside it: whatever the meshes' points,
// corners, face counts, material ids, references and instance matrices hold, drawing never
// reads outside them and the picture keeps its size.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ms/scene.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"
#include "tools/standin_renderer/screenshot.h"

namespace {

void draw(const ms::Scene& scene, const standin::ViewCamera* camera) {
    const standin::Picture picture = standin::renderScene(scene, camera, 24, 16);
    if (picture.rgb.size() != 24 * 16 * 3) {
        std::fprintf(stderr, "picture of %zu bytes\n", picture.rgb.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::forEachStream(data, size, [](std::istream& in) {
        const auto scene =
            fuzz::readOrNull(in, [](std::istream& is) { return ms::Scene::create(is); });
        if (!scene)
            return;
        draw(*scene, nullptr);
        const standin::ViewCamera inside{{0.5, 0.5, 0.5}, {0, 0, -1}, {0, 1, 0}, 90};
        draw(*scene, &inside);
    });
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    const auto written = [](ms::Scene& scene) {
        std::ostringstream os;
        scene.serialize(os);
        return os.str();
    };
    const std::string full = written(*fuzz::sampleScene());
    auto scene = fuzz::sampleScene();
    auto source = fuzz::sampleMesh("/source");
    scene->instance_meshes.push_back(source);
    auto copy = ms::Transform::create("/copy");
    copy->reference = "/source";
    copy->updateDataFlags();
    scene->entities.push_back(copy);
    return {
        {"empty", written(*ms::Scene::create())}, {"full", full}, {"instanced", written(*scene)}};
}
