/*
 * Checks that each kernel's second entry point leaves a test arena byte-for-byte the same as its
 * first entry point does. Every row in kCases pairs one call with two bodies: one resolved in
 * namespace First and one in First::second. Each row runs on fresh arenas whose constructor fills
 * them from a fixed seed, so two arenas start out identical. The test compares the arenas after
 * both calls, and also checks that the call changed something. It runs once per kernel build.
 */
#include "mu/second_entry_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kernel_builds.h"
#include "mu/kernels/bounds.h"
#include "mu/kernels/decode.h"
#include "mu/kernels/encode.h"
#include "mu/kernels/lerp.h"
#include "mu/kernels/normals.h"
#include "mu/kernels/tangents.h"
#include "mu/kernels/transform.h"
#include "mu/scalar.h"

namespace mu {
namespace {

// Elements per call: two whole blocks of the widest build and a tail.
constexpr size_t kCount = 37;
// Each triangle takes three indices, so 24 triangles fill 72 int32 values (288 bytes) of the
// indices slot.
constexpr int32_t kTriangles = 24;

// Everything one call reads and writes, in 64-byte aligned slots: two float sources
// (the second equal to the first within 0.125 except at float 36), raw bits for the
// decoders and integer forms, triangle indices, and two outputs filled with 0xA5 so
// that any byte written, or left unwritten, shows.
struct Arena {
    // kSlots is the slot count and sizes the byte array; it must stay last in the enum.
    enum Slot { kA, kB, kRaw, kIndices, kOut, kOut2, kSlots };
    // A slot holds 37 float4 values (592 bytes) and all 72 indices. Because 1024 is a multiple of
    // 64, every slot keeps the array's 64-byte alignment.
    static constexpr size_t kSlotBytes = 1024;
    alignas(64) unsigned char bytes[kSlots * kSlotBytes];

    template <class T>
    T* at(Slot slot) {
        // Slot s starts at byte s * 1024; for example, kOut (4) starts at byte 4096.
        return reinterpret_cast<T*>(bytes + slot * kSlotBytes);
    }

    Arena() {
        std::memset(bytes, 0xA5, sizeof(bytes));
        // A linear congruential generator with a fixed seed makes every Arena identical. The
        // comparison against a fresh Arena() in the test relies on this.
        uint32_t state = 12345;
        const auto next = [&] { return state = state * 1664525u + 1013904223u; };
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  -0.0f,
                                  std::numeric_limits<float>::infinity(),
                                  1.0f,
                                  -1.0f,
                                  65520.0f};
        float* a = at<float>(kA);
        float* b = at<float>(kB);
        // 148 floats cover kCount float4 elements, the widest element type read from kA and kB.
        for (size_t i = 0; i < 4 * kCount; ++i) {
            const uint32_t r = next();
            // Every seventh float, starting at index 3, is one of the specials. The others come
            // from r >> 8, which is below 2^24 and so never negative. For example, 5123 % 4000 =
            // 1123 gives 1.123, so ordinary values lie in [0, 3.999].
            a[i] = i % 7 == 3 ? specials[(r >> 8) % 6] : float(int32_t(r >> 8) % 4000) / 1000.0f;
            b[i] = a[i] + (i % 2 ? 0.125f : -0.125f);
        }
        // Only the last element differs by more than the 0.5 tolerance, so NearlyEqual over all 37
        // floats sees a difference only if it reaches the tail.
        b[kCount - 1] = a[kCount - 1] + 10.0f;
        // 256 words fill the whole raw slot with random bits for the decoders, the int32 min/max
        // and the tangent input read from it.
        for (size_t i = 0; i < kSlotBytes / 4; ++i) at<uint32_t>(kRaw)[i] = next();
        // Shifting by 8 keeps the value non-negative as an int32, so each index lands in [0, 37).
        for (int32_t i = 0; i < 3 * kTriangles; ++i)
            at<int32_t>(kIndices)[i] = int32_t(next() >> 8) % int32_t(kCount);
    }
};

// Both function pointers take the element count; bodies that ignore it use kCount or kTriangles
// instead.
struct EntryCase {
    const char* label;
    void (*first)(Arena&, size_t);
    void (*second)(Arena&, size_t);
};

// One row: the same call through the first entry point (namespace First) and the second.
#define ENTRY_CASE(label, First, body)                \
    EntryCase {                                       \
        label,                                        \
            [](Arena& a, [[maybe_unused]] size_t n) { \
                namespace E = First;                  \
                body;                                 \
            },                                        \
            [](Arena& a, [[maybe_unused]] size_t n) { \
                namespace E = First::second;          \
                body;                                 \
            }                                         \
    }
// The count parameter lets the scalar rows pass kCount instead of the test's n.
#define MINMAX_CASE(label, First, T, count)                                          \
    ENTRY_CASE(label, First,                                                         \
               E::FindMinMax(a.at<const T>(Arena::kA), count, *a.at<T>(Arena::kOut), \
                             *a.at<T>(Arena::kOut2)))
// #name gives the row its label. Encoders read floats from kA, and decoders read random bits from
// kRaw.
#define CONVERT_CASE(name, Dst, Src, source) \
    ENTRY_CASE(#name, ::mu, E::name(a.at<Dst>(Arena::kOut), a.at<const Src>(source), n))

const EntryCase kCases[] = {
    ENTRY_CASE("FindMinMax int32", ::mu,
               E::FindMinMax(a.at<const int32_t>(Arena::kRaw), n, *a.at<int32_t>(Arena::kOut),
                             *a.at<int32_t>(Arena::kOut2))),
    MINMAX_CASE("FindMinMax float", ::mu, float, n),
    MINMAX_CASE("FindMinMax float2", ::mu, float2, n),
    MINMAX_CASE("FindMinMax float3", ::mu, float3, n),
    MINMAX_CASE("FindMinMax float4", ::mu, float4, n),
    ENTRY_CASE("NearlyEqual", ::mu,
               *a.at<bool>(Arena::kOut) = E::NearlyEqual(a.at<const float>(Arena::kA),
                                                         a.at<const float>(Arena::kB), n, 0.5f)),
    ENTRY_CASE("TransformPoints", ::mu,
               E::TransformPoints(*a.at<const float4x4>(Arena::kB), a.at<const float3>(Arena::kA),
                                  a.at<float3>(Arena::kOut), n)),
    ENTRY_CASE("TransformVectors", ::mu,
               E::TransformVectors(*a.at<const float4x4>(Arena::kB), a.at<const float3>(Arena::kA),
                                   a.at<float3>(Arena::kOut), n)),
    ENTRY_CASE("NegateX float3", ::mu, E::NegateX(a.at<float3>(Arena::kA), n)),
    ENTRY_CASE("NegateX float4", ::mu, E::NegateX(a.at<float4>(Arena::kA), n)),
    ENTRY_CASE("ScaleValues float", ::mu, E::ScaleValues(a.at<float>(Arena::kA), 1.5f, n)),
    ENTRY_CASE("ScaleValues float3", ::mu, E::ScaleValues(a.at<float3>(Arena::kA), 1.5f, n)),
    ENTRY_CASE("NormalizeVectors", ::mu, E::NormalizeVectors(a.at<float3>(Arena::kA), n)),
    ENTRY_CASE(
        "ComputeNormals", ::mu,
        E::ComputeNormals(a.at<float3>(Arena::kOut), a.at<const float3>(Arena::kA),
                          a.at<const int32_t>(Arena::kIndices), kTriangles, int32_t(kCount))),
    ENTRY_CASE(
        "ComputeTangents", ::mu,
        E::ComputeTangents(a.at<float4>(Arena::kOut), a.at<const float3>(Arena::kA),
                           a.at<const float2>(Arena::kB), a.at<const float3>(Arena::kRaw),
                           a.at<const int32_t>(Arena::kIndices), kTriangles, int32_t(kCount))),
    ENTRY_CASE("Lerp", ::mu,
               E::Lerp(a.at<float>(Arena::kOut), a.at<const float>(Arena::kA),
                       a.at<const float>(Arena::kB), n, 0.25f)),
    ENTRY_CASE("LerpNormals", ::mu,
               E::LerpNormals(a.at<float3>(Arena::kOut), a.at<const float3>(Arena::kA),
                              a.at<const float3>(Arena::kB), n, 0.25f)),
    ENTRY_CASE("LerpTangents", ::mu,
               E::LerpTangents(a.at<float4>(Arena::kOut), a.at<const float4>(Arena::kA),
                               a.at<const float4>(Arena::kB), n, 0.25f)),
    CONVERT_CASE(ConvertFloatToHalf, uint16_t, float, Arena::kA),
    CONVERT_CASE(ConvertFloatToSnorm8, int8_t, float, Arena::kA),
    CONVERT_CASE(ConvertFloatToSnorm16, int16_t, float, Arena::kA),
    CONVERT_CASE(ConvertFloatToSnorm24, uint8_t, float, Arena::kA),
    CONVERT_CASE(ConvertFloatToSnorm32, int32_t, float, Arena::kA),
    CONVERT_CASE(ConvertFloatToUnorm8, uint8_t, float, Arena::kA),
    CONVERT_CASE(ConvertFloatToUnorm8n, uint8_t, float, Arena::kA),
    CONVERT_CASE(ConvertFloatToUnorm16, uint16_t, float, Arena::kA),
    CONVERT_CASE(ConvertHalfToFloat, float, uint16_t, Arena::kRaw),
    CONVERT_CASE(ConvertSnorm8ToFloat, float, int8_t, Arena::kRaw),
    CONVERT_CASE(ConvertSnorm16ToFloat, float, int16_t, Arena::kRaw),
    CONVERT_CASE(ConvertSnorm24ToFloat, float, uint8_t, Arena::kRaw),
    CONVERT_CASE(ConvertSnorm32ToFloat, float, int32_t, Arena::kRaw),
    CONVERT_CASE(ConvertUnorm8ToFloat, float, uint8_t, Arena::kRaw),
    CONVERT_CASE(ConvertUnorm8nToFloat, float, uint8_t, Arena::kRaw),
    CONVERT_CASE(ConvertUnorm16ToFloat, float, uint16_t, Arena::kRaw),
    // The scalar forms take their whole count.
    MINMAX_CASE("scalar FindMinMax float2", ::mu::scalar, float2, kCount),
    MINMAX_CASE("scalar FindMinMax float3", ::mu::scalar, float3, kCount),
};

#undef CONVERT_CASE
#undef MINMAX_CASE
#undef ENTRY_CASE

// Parameterised by build so that each entry pair runs under every kernel build instantiated below.
class SecondEntryPoints : public test::PerBuild {};

// The second n is 2^32 + 37, whose low 32 bits are 37. The first entry point must truncate it
// exactly as the second does, or the arenas differ.
TEST_P(SecondEntryPoints, GiveTheBitsOfTheFirst) {
    // Every kernel wrapper hands on the low 32 bits of its count, so the second count
    // reads the same kCount elements as the first.
    for (const size_t n : {kCount, (size_t{1} << 32) + kCount}) {
        for (const EntryCase& c : kCases) {
            // Each row gets two fresh, identical arenas, so no earlier row's writes carry over.
            Arena first, second;
            c.first(first, n);
            c.second(second, n);
            // The whole arena is compared, not just the output slots, so a write into any slot,
            // including an input written in place, must match too.
            EXPECT_EQ(std::memcmp(first.bytes, second.bytes, sizeof(first.bytes)), 0)
                << c.label << ", n = " << n;
            // Because a fresh Arena() reproduces the starting bytes, a row that writes nothing
            // fails here even when both entry points agree.
            EXPECT_NE(std::memcmp(first.bytes, Arena().bytes, sizeof(first.bytes)), 0)
                << c.label << " changed nothing";
        }
    }
}

// Creates one instance of the fixture for each kernel build.
MU_INSTANTIATE_PER_BUILD(SecondEntryPoints);

}  // namespace
}  // namespace mu
