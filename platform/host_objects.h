// The host's objects as the module reads them: object type, name and UUID, tagged data,
// objects by internal index and by UUID, a material's shader records and their fields,
// a material's OpenPBR record, and image objects with an encoder.
//
// Each interface is queried from the host's main interface by its id and carries one
// reference. The image interfaces hold state (the opened image, the attached image), so
// every query hands out a fresh one. A read that fails leaves its out arguments unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

namespace platform::host {

inline constexpr InterfaceId kObjectAccessId =
    parseInterfaceId("{6D3B1F40-52C4-4E8A-9B1D-7A0E2C4F9B61}");
inline constexpr InterfaceId kOpenPbrId =
    parseInterfaceId("{E25099ED-34A6-4A91-91E0-0A8FE69959F1}");
inline constexpr InterfaceId kImageObjectId =
    parseInterfaceId("{F1620FEA-3AA4-4E0F-A7FF-715958BE72BD}");
inline constexpr InterfaceId kImageEncoderId =
    parseInterfaceId("{B5976537-B449-42FE-B26A-2489E920661D}");

// Object types.
inline constexpr int32_t kObjectLayer = 31;
inline constexpr int32_t kObjectLight = 81;
inline constexpr int32_t kObjectMaterial = 97;

// Shader record families of a material.
inline constexpr int32_t kShaderColor = 1;
inline constexpr int32_t kShaderReflectivity = 2;
inline constexpr int32_t kShaderTransparency = 3;
inline constexpr int32_t kShaderBump = 4;

// Tagged-data types.
inline constexpr int32_t kTaggedColor = 6;       // three doubles
inline constexpr int32_t kTaggedInt = 8;         // one int32
inline constexpr int32_t kTaggedReference = 15;  // 8 bytes, then the uint32 internal index

// The image format of the encoder's PNG output.
inline constexpr int32_t kImageFormatPng = 2;

// A record field value: the caller sets the kind it asks for; the host fills the value
// of that kind when the field can be read as it.
inline constexpr int32_t kItemInt = 1;
inline constexpr int32_t kItemBool = 2;
inline constexpr int32_t kItemReal = 3;
inline constexpr int32_t kItemReal7 = 7;  // a real with its unit (a dimension)

struct RecordItem {
    int32_t kind = 0;
    int32_t integer = 0;
    bool flag = false;
    double real = 0;
};

// A 16-byte object UUID as the host stores it.
using ObjectUuid = std::array<uint8_t, 16>;

// The UUID's text form: the bytes in stored order as lower-case hexadecimal pairs, with
// a hyphen before bytes 4, 6, 8 and 10 (36 characters).
inline std::u16string formatObjectUuid(const ObjectUuid& uuid) {
    static constexpr char16_t digits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += u'-';
        text += digits[uuid[i] >> 4];
        text += digits[uuid[i] & 15];
    }
    return text;
}

class ObjectAccess : public Interface {
public:
    // The object's type; 0 for no object.
    virtual int32_t objectType(ObjectHandle object) = 0;
    virtual bool objectName(ObjectHandle object, std::u16string& name) = 0;
    // False when the object has no UUID.
    virtual bool objectUuid(ObjectHandle object, ObjectUuid& uuid) = 0;
    // The object whose UUID text is given (formatObjectUuid), or 0.
    virtual ObjectHandle objectByUuid(const std::u16string& uuid) = 0;
    virtual ObjectHandle objectByInternalIndex(uint32_t index) = 0;
    // The object's data under a four-character tag and data type, as stored.
    virtual bool taggedData(ObjectHandle object, int32_t tag, int32_t type,
                            std::vector<uint8_t>& data) = 0;
    // The material's shader record of a family (kShader...), or 0.
    virtual ObjectHandle shaderRecord(ObjectHandle material, int32_t family) = 0;
    // Field index of a record, read as item.kind asks.
    virtual bool recordField(ObjectHandle record, int32_t index, RecordItem& item) = 0;

protected:
    ~ObjectAccess() = default;
};

using Color3 = std::array<double, 3>;
using Vector3 = std::array<double, 3>;

// A material's OpenPBR Surface parameters, in record order, with the standard defaults
// and the host's own members after them.
struct OpenPbrData {
    double baseWeight = 1;
    Color3 baseColor{0.8, 0.8, 0.8};
    bool keepObjectColor = false;  // use the object's own colour instead of the base colour
    double baseMetalness = 0;
    double baseDiffuseRoughness = 0;
    double specularWeight = 1;
    Color3 specularColor{1, 1, 1};
    double specularRoughness = 0.3;
    double specularRoughnessAnisotropy = 0;
    double specularIor = 1.5;
    double transmissionWeight = 0;
    Color3 transmissionColor{1, 1, 1};
    double transmissionDepth = 0;
    Color3 transmissionScatter{0, 0, 0};
    double transmissionScatterAnisotropy = 0;
    double transmissionDispersionScale = 0;
    double transmissionDispersionAbbeNumber = 20;
    double subsurfaceWeight = 0;
    Color3 subsurfaceColor{0.8, 0.8, 0.8};
    double subsurfaceRadius = 1;
    Color3 subsurfaceRadiusScale{1, 0.5, 0.25};
    double subsurfaceScatterAnisotropy = 0;
    double coatWeight = 0;
    Color3 coatColor{1, 1, 1};
    double coatRoughness = 0;
    double coatRoughnessAnisotropy = 0;
    double coatIor = 1.6;
    double coatDarkening = 1;
    double fuzzWeight = 0;
    Color3 fuzzColor{1, 1, 1};
    double fuzzRoughness = 0.5;
    double thinFilmWeight = 0;
    double thinFilmThickness = 0.5;
    double thinFilmIor = 1.4;
    double emissionLuminance = 0;
    Color3 emissionColor{1, 1, 1};
    double geometryOpacity = 1;
    bool geometryThinWalled = false;
    // The host's own members.
    std::array<Vector3, 4> hostVectors{};
    double hostValue1 = 100;
    double hostValue2 = 50.8;
    double hostValue3 = 0;
    double hostValue4 = 4;
    Color3 hostColor1{1, 1, 1};
    Color3 hostColor2{0.8, 0.8, 0.8};
    // Texture references by parameter index: host internal indices of image objects, 0
    // for none.
    std::array<uint32_t, 52> textures{};
};

// kOpenPbrId.
class OpenPbrMaterials : public Interface {
public:
    virtual bool isOpenPbr(ObjectHandle material) = 0;
    virtual bool read(ObjectHandle material, OpenPbrData& data) = 0;

protected:
    ~OpenPbrMaterials() = default;
};

// kImageObjectId: one image object of the document.
class ImageObject : public Interface {
public:
    virtual bool open(ObjectHandle image) = 0;

protected:
    ~ImageObject() = default;
};

// kImageEncoderId: encodes an attached, opened image.
class ImageEncoder : public Interface {
public:
    virtual bool attach(ImageObject& image) = 0;
    // The encoded file in the format (kImageFormatPng).
    virtual bool encode(int32_t format, std::vector<uint8_t>& bytes) = 0;

protected:
    ~ImageEncoder() = default;
};

}  // namespace platform::host
