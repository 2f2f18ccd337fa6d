// A bare scene behind its content hash, as a get reply carries it. A scene that reads
// whole must write bytes that read back to the same scene, also from a detached clone.
#include "ms/scene.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"

namespace {

std::string written(ms::Scene& scene) {
    return fuzz::bytesOf([&](std::ostream& os) { scene.serialize(os); });
}

std::shared_ptr<ms::Scene> decode(std::istream& in) {
    return fuzz::readOrNull(in, [](std::istream& is) { return ms::Scene::create(is); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::forEachStream(data, size, [](std::istream& in) {
        const auto scene = decode(in);
        if (!scene)
            return;
        const std::string first = written(*scene);
        fuzz::expectRereads(first, decode, written, "scene");
        fuzz::expectSame(first, written(*scene->clone(true)), "scene clone");
    });
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    auto empty = ms::Scene::create();
    auto full = fuzz::sampleScene();
    return {{"empty", written(*empty)}, {"full", written(*full)}};
}
