// Instance handles of the facade client: a handle is the instance pointer the link
// returned, mapped to the instance it stands for now.
#pragma once

#include <string>
#include <unordered_map>

#include "QzPlugin/scene_cache.h"

namespace QzPlugin {

class QzSync;

class EntityIndex {
public:
    // The link's new instance, mapped to itself; null when the link refused it.
    Instance* addInstance(QzSync& link, const std::u16string& meshName,
                          const std::u16string& materialName, const float matrix[16],
                          const std::u16string& path);
    // A new instance like the one the handle stands for; null for an unknown handle.
    Instance* addInstanceLike(QzSync& link, const Instance* handle, const float matrix[16],
                              const std::u16string& path);
    // Queues the handle's instance for removal at the next sync; false for an unknown
    // handle. The handle is forgotten.
    bool queueRemoval(QzSync& link, const Instance* handle);

private:
    std::unordered_map<const Instance*, Instance*> handles_;
};

}  // namespace QzPlugin
