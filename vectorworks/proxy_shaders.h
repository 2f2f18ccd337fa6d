// Readers of a material's classic shader records (colour, reflectivity, transparency,
// bump families) into a material proxy, and the record field reads they use. A record
// is read through the host's object interface; a null interface or record 0 reads
// nothing, and a field that cannot be read reads as 0, 0.0 or false.
#pragma once

#include <array>
#include <cstdint>

#include "platform/host_objects.h"
#include "vectorworks/proxy.h"

namespace Qz {

struct ShaderRecord {
    platform::host::ObjectAccess* host = nullptr;
    platform::host::ObjectHandle record = 0;
    explicit operator bool() const { return host && record; }
};

int32_t readRecordInt(const ShaderRecord& record, int32_t field);
// Fields i, i+1, i+2 as ints, each reduced to its low byte and widened to 16 bits (x 257).
std::array<uint32_t, 3> readRecordRgb(const ShaderRecord& record, int32_t field);
double readRecordReal(const ShaderRecord& record, int32_t field);
double readRecordReal7(const ShaderRecord& record, int32_t field);
bool readRecordBool(const ShaderRecord& record, int32_t field);

// The shader kind: field 2 of every shader record.
inline constexpr int32_t kShaderKindField = 2;

// The colour shader carries nothing the renderer uses.
void readShaderColor(ProxyMaterial& proxy, const ShaderRecord& record);
// Specular, roughness, glow and the reflective flag, by shader kind.
void readReflectivityShader(ProxyMaterial& proxy, const ShaderRecord& record);
// Transparency, colour, alpha, refraction and roughness, by shader kind.
void readTransparencyShader(ProxyMaterial& proxy, const ShaderRecord& record);
// The bump flag and amount (kind 41 only).
void readBumpShader(ProxyMaterial& proxy, const ShaderRecord& record);

}  // namespace Qz
