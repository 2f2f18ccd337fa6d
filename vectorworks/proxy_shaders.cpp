/*
 * Reads typed fields of host shader records and maps each classic shader kind onto material proxy
 * values. Every field read goes through readField, which checks the ShaderRecord and asks the host
 * to fill a RecordItem preset to the wanted item type; a failed read yields zero. Each shader
 * reader switches on the kind in field 2 and reads that kind's own field numbers. Unrecognised
 * kinds clear that family's flag, so a material read from several families keeps whatever flags
 * each family set.
 */
#include "vectorworks/proxy_shaders.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Qz {
namespace {

using platform::host::RecordItem;

bool readField(const ShaderRecord& record, int32_t field, RecordItem& item) {
    // The caller presets the item type, and the host fills in the matching value.
    return record && record.host->recordField(record.record, field, item);
}

// The value rounded to float precision, as a double. Through a volatile: GCC 12 at -O3
// vectorises double(float(x)) for pairs of channels into x itself, losing the rounding.
double throughFloat(double value) {
    // Rounding then widening: 0.1 comes back as 0.100000001490116, the nearest float.
    volatile float rounded = static_cast<float>(value);
    return rounded;
}

float readFloat(const ShaderRecord& record, int32_t field) {
    return static_cast<float>(readRecordReal(record, field));
}

// A host real turned to int32 by truncation; values outside the range (or NaN) would
// be undefined, so they saturate (NaN gives 0).
int32_t truncateToInt(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // Clamping before the cast avoids undefined behaviour, and the cast truncates toward zero: 3e9
    // gives 2147483647, and -2.9 gives -2.
    return static_cast<int32_t>(std::clamp(value, lo, hi));
}

}  // namespace

int32_t readRecordInt(const ShaderRecord& record, int32_t field) {
    RecordItem item{platform::host::kItemInt};
    return readField(record, field, item) ? item.integer : 0;
}

std::array<uint32_t, 3> readRecordRgb(const ShaderRecord& record, int32_t field) {
    std::array<uint32_t, 3> rgb{};
    for (int32_t i = 0; i < 3; ++i)
        rgb[i] = (static_cast<uint32_t>(readRecordInt(record, field + i)) & 0xFFu) * 257u;
    return rgb;
}

double readRecordReal(const ShaderRecord& record, int32_t field) {
    RecordItem item{platform::host::kItemReal};
    return readField(record, field, item) ? item.real : 0.0;
}

// The same as readRecordReal but with the kItemReal7 item type.
double readRecordReal7(const ShaderRecord& record, int32_t field) {
    RecordItem item{platform::host::kItemReal7};
    return readField(record, field, item) ? item.real : 0.0;
}

bool readRecordBool(const ShaderRecord& record, int32_t field) {
    RecordItem item{platform::host::kItemBool};
    // False both when the read fails and when the flag is false.
    return readField(record, field, item) && item.flag;
}

void readShaderColor(ProxyMaterial&, const ShaderRecord&) {}

void readReflectivityShader(ProxyMaterial& proxy, const ShaderRecord& record) {
    if (!record)
        return;
    // Kinds 30, 31, 32, 35 and 38 set reflective, kind 40 leaves the proxy unchanged, and any
    // other kind clears reflective.
    switch (readRecordInt(record, kShaderKindField)) {
        case 30:
            proxy.specular = readFloat(record, 5);
            proxy.roughness = readFloat(record, 6);
            proxy.reflective = true;
            break;
        case 31:
            proxy.specular = readFloat(record, 7);
            proxy.reflective = true;
            break;
        case 32:
            proxy.reflective = true;
            proxy.roughness = readFloat(record, 10);
            break;
        case 35:
            proxy.specular = readFloat(record, 8);
            proxy.reflective = true;
            break;
        case 38:
            // The real in field 4 times 100, counted only while the flag in field 5 is set: 0.257
            // with the flag gives 25.7, truncated to 25; without the flag it gives 0.
            proxy.glow = truncateToInt(readRecordReal(record, 4) * 100.0 *
                                       (readRecordBool(record, 5) ? 1 : 0));
            proxy.specular = readFloat(record, 7);
            proxy.reflective = true;
            break;
        case 40:
            break;
        default:
            proxy.reflective = false;
            break;
    }
}

void readTransparencyShader(ProxyMaterial& proxy, const ShaderRecord& record) {
    if (!record)
        return;
    // Maps a 16-bit channel onto 0 to 1: 65535 gives 1.0.
    auto channel = [](uint32_t value) { return static_cast<double>(value) / 65535.0; };
    switch (readRecordInt(record, kShaderKindField)) {
        case 10:
            proxy.transparent = true;
            // Alpha is capped at 1 but not raised when negative.
            proxy.color[3] = throughFloat(std::min(readRecordReal(record, 4), 1.0));
            proxy.useDiffuseAlpha = true;
            break;
        case 11: {
            proxy.transparent = true;
            const auto c = readRecordRgb(record, 4);
            const double f = std::min(readRecordReal(record, 7), 1.0);
            // Each channel is scaled by the capped factor: channel 32896 is 0.50196, and with f =
            // 0.5 it becomes 0.25098, then rounded to float precision.
            for (size_t i = 0; i < 3; ++i) proxy.color[i] = throughFloat(channel(c[i]) * f);
            // A fixed alpha of 0.2; the float literal widens to double.
            proxy.color[3] = 0.2f;
            proxy.useDiffuseColor = proxy.useDiffuseAlpha = true;
            break;
        }
        case 12:
            proxy.transparent = true;
            break;
        case 13: {
            proxy.transparent = true;
            const double a = std::min(readRecordReal(record, 4), 1.0);
            proxy.refraction = readFloat(record, 5);
            proxy.roughness = readFloat(record, 9);
            const auto c = readRecordRgb(record, 6);
            for (size_t i = 0; i < 3; ++i) proxy.color[i] = throughFloat(channel(c[i]));
            proxy.color[3] = throughFloat(a);
            proxy.useDiffuseColor = proxy.useDiffuseAlpha = true;
            break;
        }
        // Image transparency sets only its own flag and leaves transparent as it was.
        case 18:
        case 19:
            proxy.imageTransparency = true;
            break;
        default:
            // Only transparent is cleared; earlier colour and refraction values stay.
            proxy.transparent = false;
            break;
    }
}

void readBumpShader(ProxyMaterial& proxy, const ShaderRecord& record) {
    // Any other kind leaves the proxy untouched, unlike the other readers, which clear a flag.
    if (!record || readRecordInt(record, kShaderKindField) != 41)
        return;
    proxy.bump = true;
    const double amount = readRecordReal7(record, 6);
    // An unreadable amount reads as 0, so only a positive amount replaces the current bumpAmount.
    if (amount > 0)
        proxy.bumpAmount = static_cast<float>(amount);
}

}  // namespace Qz
