// The working record of one material modify: the host's material proxy (classic shader
// or OpenPBR values), the event's colour and images, mapped onto the named parameters
// of a renderer material, whose texture maps are written as files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics_events.h"
#include "vectorworks/proxy.h"

namespace Qz {

// A host image with its own copy of the pixels. Pixel type 0: one byte per channel
// value, 1: four.
struct ImageBuffer {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t pixelType = 0;
    std::vector<uint8_t> pixels;
};

struct MaterialRecord {
    HostId id;
    Rgba color{0, 0, 0, 0};
    ImageBuffer diffuse, mask, bump, reflection;
    double normalStrength = 0.1f;
    bool transparent = false;
    bool reflective = false;
    bool hasOpacityMap = false;
    bool hasBump = false;
    // Set only from a proxy; read only when one was applied.
    float metallic = 0;
    float specular = 0;
    float roughness = 0;
    float refraction = 0;
    int32_t glow = 0;
    float heightRatio = 0;
    bool openPbr = false;
    float emission = 0;
    Rgba emissionColor{1, 1, 1, 1};
    std::array<std::vector<uint8_t>, kTextureSlotCount> textures;
};

// Template codes of the renderer's material templates.
inline constexpr int32_t kTemplateTransparent = 1;
inline constexpr int32_t kTemplateDisplacement = 4;
inline constexpr int32_t kTemplateCustomAlpha = 6;

// Classic shader values of the proxy; its colour and alpha only when its flags ask.
void applyMaterialProxy(MaterialRecord& record, const ProxyMaterial& proxy);
// The event's id, colour (an alpha below -0.99999 keeps the record's), images and
// normal strength.
void copyMaterialEvent(MaterialRecord& record, const platform::vgs::MaterialModifyEvent& event);
// The OpenPBR values of a proxy whose OpenPBR flag is set.
void applyOpenPbrProxy(MaterialRecord& record, const ProxyMaterial& proxy);

// The image's pixel byte count; false when the pointer is null, a size is not
// positive, the pixel type is not 0 or 1, or the product overflows 64 bits.
bool imageByteSize(const platform::vgs::Image& image, uint64_t& bytes);
// A deep copy of the host image; an image imageByteSize refuses empties the target.
void copyImageBuffer(ImageBuffer& target, const platform::vgs::Image& source);

// "#RRGGBB" of the record colour (each channel x 255, truncated, low 8 bits).
std::u16string colorToHex(const MaterialRecord& record);
// The same of the emission colour, each channel clamped to 0..1 first.
std::u16string colorToHexClamped(const MaterialRecord& record);

// Sets the parameters of the renderer material of the name (diffuse colour, scalars,
// texture maps, template code). Texture paths are traced under the session.
void applyMaterialParameters(uint64_t session, const std::u16string& name,
                             const MaterialRecord& record);
void setDiffuseColorParams(const std::u16string& name, const MaterialRecord& record);
void setScalarParams(const std::u16string& name, const MaterialRecord& record);
void setTextureSlotParams(uint64_t session, const std::u16string& name,
                          const MaterialRecord& record);
void setMaterialTypeCode(const std::u16string& name, const MaterialRecord& record);

// The renderer name of a material: the cleaned name, unless another material already
// holds it (takenByOther); then the first free of "<name>_2", "<name>_3", ..., so that two
// materials never share a renderer material or its texture files.
std::u16string uniqueMaterialName(const std::u16string& cleaned,
                                  const std::function<bool(const std::u16string&)>& takenByOther);

}  // namespace Qz
