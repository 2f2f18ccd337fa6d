// The asset factory: a type tag and the asset it names. An asset that reads whole must
// write bytes that read back to the same asset.
#include "ms/animation_clip.h"
#include "ms/asset.h"
#include "ms/audio.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"

namespace {

std::string written(const ms::Asset& asset) {
    return fuzz::bytesOf([&](std::ostream& os) { asset.serialize(os); });
}

std::shared_ptr<ms::Asset> decode(std::istream& in) {
    return fuzz::readOrNull(in, [](std::istream& is) { return ms::Asset::create(is); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::forEachStream(data, size, [](std::istream& in) {
        const auto asset = decode(in);
        if (!asset)
            return;
        fuzz::expectRereads(written(*asset), decode, written, "asset");
        (void)(asset->hash() + asset->checksum());
    });
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    std::vector<fuzz::Seed> seeds;
    const auto scene = fuzz::sampleScene();
    for (const auto& asset : scene->assets)
        seeds.push_back({"asset_" + std::to_string(int(asset->getType())), written(*asset)});
    auto audio = ms::Audio::create();
    audio->name = "beep";
    audio->frequency = 8000;
    audio->channels = 1;
    seeds.push_back({"audio", written(*audio)});
    auto clip = ms::AnimationClip::create();
    clip->name = "walk";
    seeds.push_back({"clip", written(*clip)});
    return seeds;
}
