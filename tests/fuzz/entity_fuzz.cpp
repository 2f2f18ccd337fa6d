// The entity factory: a type tag and the entity it names. An entity that reads whole
// must write bytes that read back to the same entity, and survive what the sender and
// the server do with entities (detach, clone, bounds, hashes).
#include "ms/entity.h"
#include "ms/transform.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"

namespace {

std::string written(const ms::Entity& entity) {
    return fuzz::bytesOf([&](std::ostream& os) { entity.serialize(os); });
}

std::shared_ptr<ms::Entity> decode(std::istream& in) {
    return fuzz::readOrNull(in, [](std::istream& is) { return ms::Entity::create(is); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::forEachStream(data, size, [](std::istream& in) {
        const auto entity = decode(in);
        if (!entity)
            return;
        const std::string first = written(*entity);
        fuzz::expectRereads(first, decode, written, "entity");
        const auto clone = entity->clone(true);
        fuzz::expectSame(first, written(*clone), "entity clone");
        (void)(entity->hash() + entity->transformChecksum() + entity->geometryChecksum() +
               entity->vertexCount());
        clone->updateBounds();
        clone->updateDataFlags();
    });
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    std::vector<fuzz::Seed> seeds;
    const auto scene = fuzz::sampleScene();
    for (const auto& entity : scene->entities)
        seeds.push_back({"entity_" + std::to_string(int(entity->getType())), written(*entity)});
    return seeds;
}
