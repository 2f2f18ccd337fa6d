/*
 * Builds proxies from host objects in answer to the host's proxy-object request. readProxyObjects
 * queries the object interface once and sends each input object, by type, to the light or material
 * reader. Each reader fills a proxy and passes it to answer, which discards the proxy of the blob
 * already in the output, registers the new one and writes the object and its blob into args.
 * Material values come from the OpenPBR record, including PNG textures and a base-colour choice
 * found through tagged data, or, when that record is unavailable, from the classic shader records.
 */
#include "vectorworks/proxy_readers.h"

#include <cstring>

#include "vectorworks/host_sdk.h"
#include "vectorworks/proxy_shaders.h"

namespace Qz {
namespace {

namespace host = platform::host;
using vectorworks::host_sdk::query;

// Replaces the output with the object and a new blob of the proxy.
void answer(host::ProxyObjectArgs& args, host::ObjectHandle object,
            std::unique_ptr<ProxyBase> proxy) {
    // The output's old blob is discarded before being overwritten, so its proxy does not stay in
    // the registry; an empty or foreign blob fails readProxyBlob and discards nothing.
    discardProxy(args.outputParameters);
    args.outputObject = object;
    args.outputParameters = registerProxy(std::move(proxy));
}

Rgba opaque(const host::Color3& color) {
    return {color[0], color[1], color[2], 1};
}

}  // namespace

void readProxyObjects(host::ProxyObjectArgs& args, uint64_t& materialProxyCounter) {
    try {
        // Without the object interface the output is left untouched.
        auto objects = query<host::ObjectAccess>(host::kObjectAccessId);
        if (!objects)
            return;
        // Every answer overwrites the same output, so after several objects only the last answered
        // object and its blob remain, and the earlier proxies have been discarded.
        for (host::ObjectHandle object : args.objects) {
            switch (objects->objectType(object)) {
                case host::kObjectLight:
                    readLightProxy(*objects.get(), object, args);
                    break;
                case host::kObjectMaterial:
                    readMaterialProxy(*objects.get(), object, args, materialProxyCounter);
                    break;
                default:
                    break;
            }
        }
    } catch (...) {
        // A host callback: an allocation failure loses this answer, not the host.
    }
}

void readMaterialProxy(host::ObjectAccess& objects, host::ObjectHandle material,
                       host::ProxyObjectArgs& args, uint64_t& materialProxyCounter) {
    auto proxy = std::make_unique<ProxyMaterial>();
    // Post-increment: the proxy gets the counter's current value, and the caller's counter
    // advances once per material read.
    proxy->sequence = materialProxyCounter++;
    proxy->objectType = static_cast<uint64_t>(objects.objectType(material));
    // readOpenPbrMaterial can return false only before it writes any field, so the classic readers
    // always start from the default values.
    if (!readOpenPbrMaterial(objects, material, *proxy)) {
        auto record = [&](int32_t family) {
            // A family the material lacks yields record 0, whose ShaderRecord tests false, so that
            // reader returns at once.
            return ShaderRecord{&objects, objects.shaderRecord(material, family)};
        };
        readShaderColor(*proxy, record(host::kShaderColor));
        readReflectivityShader(*proxy, record(host::kShaderReflectivity));
        readTransparencyShader(*proxy, record(host::kShaderTransparency));
        readBumpShader(*proxy, record(host::kShaderBump));
    }
    answer(args, material, std::move(proxy));
}

void readLightProxy(host::ObjectAccess& objects, host::ObjectHandle light,
                    host::ProxyObjectArgs& args) {
    host::ObjectUuid uuid{};
    // Without a UUID no proxy is built, and the output keeps its current object and blob.
    if (!objects.objectUuid(light, uuid))
        return;
    auto proxy = std::make_unique<ProxyLight>();
    proxy->uuid = host::formatObjectUuid(uuid);
    answer(args, light, std::move(proxy));
}

void readSymbolProxy(host::ObjectHandle symbol, host::ProxyObjectArgs& args) {
    answer(args, symbol, std::make_unique<ProxySymble>());
}

bool readOpenPbrMaterial(host::ObjectAccess& objects, host::ObjectHandle material,
                         ProxyMaterial& proxy) {
    host::OpenPbrData record;
    {
        auto pbr = query<host::OpenPbrMaterials>(host::kOpenPbrId);
        // The block ends the interface handle's lifetime before the texture reads below.
        if (!pbr || !pbr->isOpenPbr(material) || !pbr->read(material, record))
            return false;
    }
    proxy.openPbr = true;
    proxy.keepHostColor = record.keepObjectColor;
    proxy.metalness = static_cast<float>(record.baseMetalness);
    proxy.specularWeight = static_cast<float>(record.specularWeight);
    proxy.specularRoughness = static_cast<float>(record.specularRoughness);
    proxy.indexOfRefraction = static_cast<float>(record.specularIor);
    proxy.transmissionWeight = static_cast<float>(record.transmissionWeight);
    proxy.opacity = static_cast<float>(record.geometryOpacity);
    proxy.emission = static_cast<float>(record.emissionLuminance);
    // Only three channels come from the host; alpha is fixed at 1.
    proxy.baseColor = opaque(record.baseColor);
    proxy.emissionColor = opaque(record.emissionColor);

    // Record texture index -> proxy slot.
    static constexpr std::pair<size_t, size_t> slots[] = {
        {2, kSlotDiffuse}, {6, kSlotReflection},    {8, kSlotRoughness}, {3, kSlotMetallic},
        {46, kSlotBump},   {50, kSlotDisplacement}, {44, kSlotOpacity},  {38, kSlotEmissive},
    };
    // Each call clears its slot first, so a slot whose texture is missing or fails to encode stays
    // empty.
    for (auto [index, slot] : slots)
        readOpenPbrTexture(objects, record, index, proxy.textures[slot]);
    // Index 37 is tried only when index 38 produced no emissive image.
    if (proxy.textures[kSlotEmissive].empty())
        readOpenPbrTexture(objects, record, 37, proxy.textures[kSlotEmissive]);

    // The referenced colour choice applies only when a diffuse texture was read. Kind 0 forces
    // white, kind 1 keeps the host colour, kind 2 uses the referenced colour with alpha 1, and any
    // other kind or a failed read changes nothing.
    if (!proxy.textures[kSlotDiffuse].empty()) {
        int32_t kind = -1;
        // White is the fallback when kind 2 carries no readable colour, because readObjectVector
        // then leaves color as it was.
        Rgba color{1, 1, 1, 1};
        if (readObjectReference(objects, material, kind, color)) {
            if (kind == 0) {
                proxy.keepHostColor = false;
                proxy.baseColor = {1, 1, 1, 1};
            } else if (kind == 1) {
                proxy.keepHostColor = true;
            } else if (kind == 2) {
                proxy.keepHostColor = false;
                proxy.baseColor = {color[0], color[1], color[2], 1};
            }
        }
    }
    return true;
}

bool readOpenPbrTexture(host::ObjectAccess& objects, const host::OpenPbrData& record, size_t slot,
                        std::vector<uint8_t>& bytes) {
    // Cleared first, so every false return below leaves the vector empty.
    bytes.clear();
    // An index past the record's texture list, or an internal index of 0, means no texture.
    if (slot >= record.textures.size() || record.textures[slot] == 0)
        return false;
    const host::ObjectHandle image = objects.objectByInternalIndex(record.textures[slot]);
    if (!image)
        return false;
    auto opened = query<host::ImageObject>(host::kImageObjectId);
    auto encoder = query<host::ImageEncoder>(host::kImageEncoderId);
    std::vector<uint8_t> encoded;
    // The chain stops at the first failing host step, and an empty encoding also counts as a
    // failure.
    if (!opened || !encoder || !opened->open(image) || !encoder->attach(*opened.get()) ||
        !encoder->encode(host::kImageFormatPng, encoded) || encoded.empty())
        return false;
    // The image is encoded into a local and moved only on success, so bytes never holds partial
    // output.
    bytes = std::move(encoded);
    return true;
}

bool readObjectReference(host::ObjectAccess& objects, host::ObjectHandle object, int32_t& kind,
                         Rgba& color) {
    // The reference's first 8 bytes, then the uint32 internal index of the referenced object.
    constexpr size_t indexOffset = 8;
    std::vector<uint8_t> data;
    // At least 12 bytes are needed: the 8 leading bytes plus the 4-byte index.
    if (!objects.taggedData(object, kTagReference, host::kTaggedReference, data) ||
        data.size() < indexOffset + sizeof(uint32_t))
        return false;
    uint32_t index = 0;
    // memcpy reads the index without an alignment requirement, in the host's native byte order.
    std::memcpy(&index, data.data() + indexOffset, sizeof index);
    const host::ObjectHandle referenced = objects.objectByInternalIndex(index);
    // False when the referenced object cannot be found or has no readable kind.
    return referenced && readObjectVector(objects, referenced, kind, color);
}

bool readObjectVector(host::ObjectAccess& objects, host::ObjectHandle object, int32_t& kind,
                      Rgba& color) {
    std::vector<uint8_t> data;
    if (!objects.taggedData(object, kTagPbrItem, host::kTaggedInt, data) ||
        data.size() < sizeof(int32_t))
        return false;
    int32_t value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    // The kind is stored even when the colour cannot be read.
    kind = value;
    std::vector<uint8_t> colorData;
    // The colour is read only for kind 2 and only if at least 24 bytes, three doubles, are
    // present; the caller's alpha is kept.
    if (kind == 2 && objects.taggedData(object, kTagPbrItem, host::kTaggedColor, colorData) &&
        colorData.size() >= 3 * sizeof(double)) {
        double rgb[3];
        std::memcpy(rgb, colorData.data(), sizeof rgb);
        color = {rgb[0], rgb[1], rgb[2], color[3]};
    }
    // True once a kind was read, even if the colour for kind 2 was missing and color kept the
    // caller's value.
    return true;
}

}  // namespace Qz
