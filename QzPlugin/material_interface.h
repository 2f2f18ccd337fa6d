// The material interface of the scene cache: a name, an XML description for the
// renderer, and, where the material has one, its form as a scene-protocol material.
#pragma once

#include <memory>
#include <string>

namespace ms {
class Material;
}

namespace QzPlugin {

class IQzMaterial {
public:
    virtual ~IQzMaterial() = default;
    // A copy of the material's name.
    virtual std::u16string getName() const = 0;
    // The material's XML text.
    virtual std::u16string toXml() const = 0;
    // A new pooled ms::Material named `name` with the material's properties; empty when
    // the material has no such form. Never throws except for memory exhaustion.
    virtual std::shared_ptr<ms::Material> toMsMaterial(const std::u16string& name) const = 0;
};

}  // namespace QzPlugin
