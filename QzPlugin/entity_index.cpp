/*
 * Keeps the map from the handles it gave out to the instances they stand for. The map is checked
 * before each call into the link, so only handles issued here reach QzSync. Each new instance is
 * entered mapped to itself.
 */
#include "QzPlugin/entity_index.h"

#include "QzPlugin/qz_sync.h"

namespace QzPlugin {

Instance* EntityIndex::addInstance(QzSync& link, const std::u16string& meshName,
                                   const std::u16string& materialName, const float matrix[16],
                                   const std::u16string& path) {
    Instance* instance = link.addInstance(meshName, materialName, matrix, path);
    if (instance)
        handles_[instance] = instance;
    return instance;
}

Instance* EntityIndex::addInstanceLike(QzSync& link, const Instance* handle, const float matrix[16],
                                       const std::u16string& path) {
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return nullptr;
    // The link gets the mapped instance, not the caller's handle.
    Instance* instance = link.addInstanceLike(it->second, matrix, path);
    if (instance)
        handles_[instance] = instance;
    return instance;
}

bool EntityIndex::queueRemoval(QzSync& link, const Instance* handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return false;
    link.queueRemoval(it->second);
    // The entry is erased after queuing, so a second removal of the same handle returns false.
    handles_.erase(it);
    return true;
}

}  // namespace QzPlugin
