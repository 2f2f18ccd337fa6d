// Expected ms::Material properties, compared property by property and in order: name,
// type code and value bytes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ms/material.h"

namespace QzPlugin::testing {

// One expected property. Only the field that matches type is compared; the others stay empty or
// zero.
struct ExpectedProperty {
    std::string name;
    ms::MaterialProperty::Type type;
    std::vector<float> floats;  // Float: one; Vector: four
    int32_t value = 0;          // Int
    std::string text;           // String, without its terminating zero
};

inline ExpectedProperty intProperty(std::string name, int32_t v) {
    return {std::move(name), ms::MaterialProperty::Type::Int, {}, v, {}};
}
inline ExpectedProperty floatProperty(std::string name, float v) {
    return {std::move(name), ms::MaterialProperty::Type::Float, {v}, 0, {}};
}
// Vector values are stored as four floats, so the three components are padded with a fourth 0.
inline ExpectedProperty vectorProperty(std::string name, float x, float y, float z) {
    return {std::move(name), ms::MaterialProperty::Type::Vector, {x, y, z, 0.0f}, 0, {}};
}
inline ExpectedProperty stringProperty(std::string name, std::string text) {
    return {std::move(name), ms::MaterialProperty::Type::String, {}, 0, std::move(text)};
}

// Floats compare exactly (NaN matches NaN); strings must carry one terminating zero.
inline void expectProperties(const ms::Material& material,
                             const std::vector<ExpectedProperty>& expected) {
    // Counts must match before indexing, so getProperty is never asked for an index past the end.
    ASSERT_EQ(material.getPropertyCount(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const ms::MaterialProperty& p = *material.getProperty(static_cast<int>(i));
        const ExpectedProperty& e = expected[i];
        // Every failure below is tagged with the property's index and expected name.
        SCOPED_TRACE("property " + std::to_string(i) + " " + e.name);
        EXPECT_EQ(p.name, e.name);
        // The data layout checked next depends on the type, so a mismatch stops here.
        ASSERT_EQ(p.type, e.type);
        switch (e.type) {
            case ms::MaterialProperty::Type::Int:
                ASSERT_EQ(p.data.size(), 4u);
                EXPECT_EQ(p.get<int32_t>(), e.value);
                break;
            case ms::MaterialProperty::Type::String:
                // String data holds the text plus one zero byte, so "abc" needs 4 bytes.
                ASSERT_EQ(p.data.size(), e.text.size() + 1);
                EXPECT_EQ(std::string(p.data.data(), e.text.size()), e.text);
                EXPECT_EQ(p.data.data()[e.text.size()], '\0');
                break;
            // Float and Vector both compare as raw floats, one or four of them. memcpy reads each
            // float without assuming the bytes are aligned.
            default: {
                ASSERT_EQ(p.data.size(), e.floats.size() * sizeof(float));
                for (size_t k = 0; k < e.floats.size(); ++k) {
                    float v;
                    std::memcpy(&v, p.data.data() + k * sizeof(float), sizeof v);
                    // EXPECT_EQ fails for NaN against NaN, so NaN is matched with isnan.
                    if (std::isnan(e.floats[k]))
                        EXPECT_TRUE(std::isnan(v)) << "component " << k;
                    else
                        EXPECT_EQ(v, e.floats[k]) << "component " << k;
                }
            }
        }
    }
}

}  // namespace QzPlugin::testing
