/*
 * Turns a host material modify into the named parameters of a renderer material. A MaterialRecord
 * is filled in three steps: classic proxy values, then the event's id, colour and deep-copied
 * images, then OpenPBR values. Each later step overwrites fields of the earlier ones, and the
 * OpenPBR step also reads the event's images. applyMaterialParameters then sets, in order, the
 * diffuse colour, the scalars, the texture map paths (written as files and traced) and the
 * template code. Colours go to the renderer as "#RRGGBB" text, and images are copied only after an
 * overflow-checked size check.
 */
#include "vectorworks/material_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "mu/text.h"
#include "vectorworks/material_trace.h"
#include "vectorworks/sync_client.h"
#include "vectorworks/texture_export.h"

namespace Qz {
namespace {

// 2^-23, the float epsilon.
constexpr double kEpsilon = 1.1920929e-7;

// std::clamp needs lo not above hi; every call here passes constant bounds in that order.
template <class T>
T clampTo(T value, T lo, T hi) {
    return std::clamp(value, lo, hi);
}

// value x 255 truncated toward zero, low eight bits; values a host should never send
// (NaN, beyond 64 bits) give 0 instead of undefined behaviour.
unsigned hexChannel(double value) {
    const double scaled = std::trunc(value * 255.0);
    // 9.2e18 lies below 2^63, so the int64_t cast that follows is defined. Worked values: 0.5
    // gives 127 (7F); 1.2 gives 306, whose low byte is 50 (32); -0.1 gives -25, whose low byte is
    // 231 (E7). Out-of-range channels wrap rather than clamp.
    if (!(std::fabs(scaled) < 9.2e18))
        return 0;
    return static_cast<unsigned>(static_cast<int64_t>(scaled) & 0xFF);
}

std::u16string hexText(double r, double g, double b) {
    // Each channel is at most 0xFF, so "#RRGGBB" is always 7 characters plus the terminator, which
    // fills the 8 bytes exactly.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", hexChannel(r), hexChannel(g), hexChannel(b));
    return mu::ConvertUtf8ToWide(text);
}

// The view borrows the vector's storage. It holds only while the record's image is neither
// reassigned nor cleared.
vectorworks::TextureImage textureImage(const ImageBuffer& image) {
    return {image.width,     image.height,        image.channels,
            image.pixelType, image.pixels.data(), image.pixels.size()};
}

}  // namespace

void applyMaterialProxy(MaterialRecord& record, const ProxyMaterial& proxy) {
    record.transparent = proxy.transparent;
    record.reflective = proxy.reflective;
    record.hasOpacityMap = proxy.imageTransparency;
    record.hasBump = proxy.bump;
    record.metallic = proxy.metallic;
    record.specular = proxy.specular;
    record.roughness = proxy.roughness;
    record.refraction = proxy.refraction;
    record.glow = proxy.glow;
    // The height ratio is the one classic value clamped here. A bump amount of 2.5 becomes 1.
    record.heightRatio = clampTo(proxy.bumpAmount, 0.0f, 1.0f);
    if (proxy.useDiffuseColor)
        std::copy_n(proxy.color.begin(), 3, record.color.begin());
    if (proxy.useDiffuseAlpha)
        record.color[3] = proxy.color[3];
}

void copyMaterialEvent(MaterialRecord& record, const platform::vgs::MaterialModifyEvent& event) {
    record.id = event.material;
    // The assignment below replaces all four channels. The alpha from before the event is kept
    // aside for that reason: the proxy's alpha when useDiffuseAlpha was set, otherwise the
    // record's default 0.
    const double alpha = record.color[3];
    record.color = event.color;
    if (event.color[3] < -0.99999)
        record.color[3] = alpha;
    copyImageBuffer(record.diffuse, event.diffuse);
    copyImageBuffer(record.mask, event.mask);
    copyImageBuffer(record.bump, event.bump);
    copyImageBuffer(record.reflection, event.reflection);
    // The event's normal strength always overwrites the record's default of 0.1. A later OpenPBR
    // bump texture can reset it to 0.1.
    record.normalStrength = event.normalStrength;
}

// This must run after copyMaterialEvent, because hasOpacityMap and hasBump also count the event's
// mask and bump pixels.
void applyOpenPbrProxy(MaterialRecord& record, const ProxyMaterial& proxy) {
    auto has = [&](size_t slot) { return !proxy.textures[slot].empty(); };
    record.openPbr = true;
    if (!proxy.keepHostColor)
        std::copy_n(proxy.baseColor.begin(), 3, record.color.begin());
    // Opacity always replaces the alpha, even when keepHostColor leaves the RGB channels alone. An
    // opacity of 1.2 clamps to 1, which makes the material not transparent; 0.5 makes it
    // transparent.
    record.color[3] = clampTo(proxy.opacity, 0.0f, 1.0f);
    record.transparent = record.color[3] < 0.9999999;
    record.hasOpacityMap = has(kSlotOpacity) || !record.mask.pixels.empty();
    // Reflective is true when either weight exceeds the float epsilon or when a reflection or
    // metallic texture is present.
    record.reflective = proxy.specularWeight > kEpsilon || proxy.metalness > kEpsilon ||
                        has(kSlotReflection) || has(kSlotMetallic);
    record.hasBump = has(kSlotBump) || has(kSlotDisplacement) || !record.bump.pixels.empty();
    record.metallic = clampTo(proxy.metalness, 0.0f, 1.0f);
    record.specular = clampTo(proxy.specularWeight, 0.0f, 1.0f);
    record.roughness = clampTo(proxy.specularRoughness, 0.0f, 1.0f);
    record.refraction = clampTo(proxy.indexOfRefraction, 0.0f, 3.0f);
    if (has(kSlotBump))
        record.normalStrength = 0.1;
    // Negative emission counts as none. The emission colour is copied unclamped; colorToHexClamped
    // clamps it later.
    record.emission = std::max(proxy.emission, 0.0f);
    record.emissionColor = proxy.emissionColor;
    record.textures = proxy.textures;
}

bool imageByteSize(const platform::vgs::Image& image, uint64_t& bytes) {
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.channels <= 0 ||
        (image.pixelType != 0 && image.pixelType != 1))
        return false;
    // The count starts at the bytes per channel value and is multiplied by each dimension with an
    // overflow check. For example, pixel type 1 at 100x50 with 4 channels gives 4*100*50*4 = 80000
    // bytes.
    uint64_t size = image.pixelType == 1 ? 4 : 1;
    for (int32_t factor : {image.width, image.height, image.channels})
        if (__builtin_mul_overflow(size, static_cast<uint64_t>(factor), &size))
            return false;
    bytes = size;
    return true;
}

void copyImageBuffer(ImageBuffer& target, const platform::vgs::Image& source) {
    uint64_t bytes = 0;
    // Where size_t is narrower than 64 bits, a count that fits uint64_t can still be too large to
    // copy. Resetting the target to {} zeroes its sizes and drops any previous pixels.
    if (!imageByteSize(source, bytes) || bytes > std::numeric_limits<size_t>::max()) {
        target = {};
        return;
    }
    target.pixels.assign(source.pixels, source.pixels + bytes);
    target.width = source.width;
    target.height = source.height;
    target.channels = source.channels;
    target.pixelType = source.pixelType;
}

std::u16string colorToHex(const MaterialRecord& record) {
    return hexText(record.color[0], record.color[1], record.color[2]);
}

std::u16string colorToHexClamped(const MaterialRecord& record) {
    // Clamping keeps hexChannel from wrapping. An emission channel of 1.5 gives FF here, whereas
    // colorToHex would give 7E (382 has the low byte 126).
    auto unit = [](double value) { return clampTo(value, 0.0, 1.0); };
    return hexText(unit(record.emissionColor[0]), unit(record.emissionColor[1]),
                   unit(record.emissionColor[2]));
}

// Each setter reads only the record, and all four always run.
void applyMaterialParameters(uint64_t session, const std::u16string& name,
                             const MaterialRecord& record) {
    setDiffuseColorParams(name, record);
    setScalarParams(name, record);
    setTextureSlotParams(session, name, record);
    setMaterialTypeCode(name, record);
}

void setDiffuseColorParams(const std::u16string& name, const MaterialRecord& record) {
    vectorworks::setMaterialString(name, u"Diffuse (Color)", colorToHex(record));
}

void setScalarParams(const std::u16string& name, const MaterialRecord& record) {
    using vectorworks::setMaterialFloat;
    auto unit = [](float value) { return clampTo(value, 0.0f, 1.0f); };
    // The normal strength is always set, clamped to -1..1. The other scalars depend on the branch:
    // OpenPBR sets all of them; a transparent classic material sets specular, opacity, refraction
    // and roughness; a reflective one sets specular, roughness and metallic; any other sets none.
    setMaterialFloat(name, u"Normal Map (opacity)",
                     clampTo(static_cast<float>(record.normalStrength), -1.0f, 1.0f));
    if (record.openPbr) {
        setMaterialFloat(name, u"Specular", unit(record.specular));
        // The renderer's template reads the roughness twice; both sets carry one value.
        setMaterialFloat(name, u"Roughness Map (opacity)", unit(record.roughness));
        setMaterialFloat(name, u"Roughness Map (opacity)", unit(record.roughness));
        setMaterialFloat(name, u"Metallic", unit(record.metallic));
        setMaterialFloat(name, u"Refraction", clampTo(record.refraction, 0.0f, 3.0f));
        // Renderer opacity is one minus alpha. An alpha of 0.25 gives 0.75.
        if (record.transparent)
            setMaterialFloat(name, u"Opacity ", unit(static_cast<float>(1.0 - record.color[3])));
    } else if (record.transparent) {
        setMaterialFloat(name, u"Specular", unit(record.specular));
        setMaterialFloat(name, u"Opacity ", static_cast<float>(1.0 - record.color[3]));
        setMaterialFloat(name, u"Refraction", clampTo(record.refraction, 0.0f, 3.0f));
        setMaterialFloat(name, u"Roughness Map (opacity)", unit(record.roughness));
    } else if (record.reflective) {
        setMaterialFloat(name, u"Specular", unit(record.specular));
        setMaterialFloat(name, u"Roughness Map (opacity)", unit(record.roughness));
        setMaterialFloat(name, u"Metallic", unit(record.metallic));
    }
    // For a classic material only the switcher is set, on a nonzero glow. Emissive colour and
    // light strength are set only for OpenPBR.
    if (record.glow != 0 || record.emission > kEpsilon || !record.textures[kSlotEmissive].empty()) {
        vectorworks::setMaterialInt(name, u"EmissiveSwitcher", 1);
        if (record.openPbr) {
            vectorworks::setMaterialString(name, u"Emissive Color", colorToHexClamped(record));
            setMaterialFloat(name, u"Light", record.emission);
        }
    }
    // A bump with a zero height ratio sets no height ratio. It also gives no displacement template
    // in setMaterialTypeCode.
    if (record.hasBump && record.heightRatio > 0)
        setMaterialFloat(name, u"Height Ratio", unit(record.heightRatio));
}

void setTextureSlotParams(uint64_t session, const std::u16string& name,
                          const MaterialRecord& record) {
    using namespace vectorworks;
    const TextureImages images{textureImage(record.diffuse), textureImage(record.mask),
                               textureImage(record.bump), textureImage(record.reflection)};
    TextureSlotFiles slots;
    // The record's OpenPBR texture bytes are handed to the export with the four event images. The
    // export returns one path per map, indexed by TextureMap.
    std::copy(record.textures.begin(), record.textures.end(), slots.begin());
    const TextureMapPaths paths = exportTextureMaps(images, slots, name);

    static constexpr std::pair<const char16_t*, TextureMap> parameters[] = {
        {u"Diffuse Map", kMapDiffuse},     {u"SpecularMap", kMapReflection},
        {u"Normal Map One", kMapBump},     {u"OpacityMap", kMapMask},
        {u"Roughness Map", kMapRoughness}, {u"MetallicMap", kMapMetallic},
        {u"Height Map", kMapDisplacement}, {u"EmissiveMask", kMapEmissive},
    };
    // Every listed key is set, whatever path the export gave for its map.
    for (const auto& [key, map] : parameters) setMaterialString(name, key, paths[map]);

    // The labels are listed in the index order of paths, so label i names paths[i] in the traced
    // line.
    static constexpr const char16_t* labels[kTextureMapCount] = {
        u"diffuse",   u"mask",     u"bump",         u"reflection",
        u"roughness", u"metallic", u"displacement", u"emissive"};
    std::u16string text = u"qz=" + formatQuoted(name);
    for (size_t i = 0; i < kTextureMapCount; ++i) {
        text += u' ';
        text += labels[i];
        text += u'=';
        text += formatQuoted(paths[i]);
    }
    writeTraceEvent(session, "MATERIAL_TEXTURE_PATHS", text);
}

void setMaterialTypeCode(const std::u16string& name, const MaterialRecord& record) {
    // The first matching case wins. An OpenPBR displacement texture takes precedence over
    // transparency, so a transparent OpenPBR material with one gets 4. When nothing matches, the
    // code stays 0 and no type is set.
    int32_t code = 0;
    if (record.openPbr && !record.textures[kSlotDisplacement].empty())
        code = kTemplateDisplacement;
    else if (record.transparent)
        code = kTemplateTransparent;
    else if (record.hasOpacityMap)
        code = kTemplateCustomAlpha;
    else if (record.hasBump && record.heightRatio > 0)
        code = kTemplateDisplacement;
    if (code != 0)
        vectorworks::setMaterialType(name, code);
}

std::u16string uniqueMaterialName(const std::u16string& cleaned,
                                  const std::function<bool(const std::u16string&)>& takenByOther) {
    std::u16string name = cleaned;
    // Suffixes start at 2. If "Wood" and "Wood_2" are both taken, the result is "Wood_3". The loop
    // ends only when takenByOther returns false.
    for (uint64_t n = 2; takenByOther(name); ++n)
        name = cleaned + u"_" + mu::ConvertUtf8ToWide(std::to_string(n));
    return name;
}

}  // namespace Qz
