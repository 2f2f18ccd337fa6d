#include "tools/standin_renderer/transfer_tracker.h"

#include <algorithm>

#include "ms/asset.h"
#include "ms/scene_message.h"
#include "ms/transform.h"

namespace standin {
namespace {

template <class List, class Pred>
bool all(const List& list, Pred pred) {
    return std::all_of(list.begin(), list.end(), [&](const auto& e) { return pred(*e); });
}

bool isAssetOf(const ms::Asset& asset, ms::AssetType type) {
    return asset.getType() == type;
}

// Steps that a transfer may hold more than once in a row.
bool repeats(TransferStage stage) {
    return stage == TransferStage::Texture || stage == TransferStage::InstanceMesh;
}

}  // namespace

TransferStage stageOf(const ms::Scene& scene) {
    const bool assets = !scene.assets.empty(), entities = !scene.entities.empty(),
               properties = !scene.property_infos.empty(),
               instance_meshes = !scene.instance_meshes.empty(),
               instance_infos = !scene.instance_infos.empty();
    const int sections = assets + entities + properties + instance_meshes + instance_infos;
    if (sections == 0 || !scene.constraints.empty())
        return TransferStage::Invalid;
    if (properties)
        return sections == 1 ? TransferStage::PropertyInfos : TransferStage::Invalid;
    if (instance_infos)
        return sections == 1 ? TransferStage::InstanceInfos : TransferStage::Invalid;
    if (instance_meshes)
        return sections == 1 && scene.instance_meshes.size() == 1 ? TransferStage::InstanceMesh
                                                                  : TransferStage::Invalid;

    const bool materials_only =
        all(scene.assets, [](const ms::Asset& a) { return isAssetOf(a, ms::AssetType::Material); });
    if (entities) {
        if (!assets && all(scene.entities, [](const ms::Transform& e) { return e.isGeometry(); }))
            return TransferStage::Geometries;
        if (materials_only &&
            all(scene.entities, [](const ms::Transform& e) { return !e.isGeometry(); }))
            return TransferStage::MaterialsAndTransforms;
        return TransferStage::Invalid;
    }
    if (materials_only)
        return TransferStage::MaterialsAndTransforms;
    if (all(scene.assets,
            [](const ms::Asset& a) { return isAssetOf(a, ms::AssetType::AnimationClip); }))
        return TransferStage::Animations;
    if (scene.assets.size() == 1 && isAssetOf(*scene.assets[0], ms::AssetType::Texture))
        return TransferStage::Texture;
    return TransferStage::Assets;
}

const char* stageName(TransferStage stage) {
    switch (stage) {
        case TransferStage::Begin:
            return "begin fence";
        case TransferStage::Assets:
            return "assets";
        case TransferStage::Texture:
            return "texture";
        case TransferStage::PropertyInfos:
            return "property infos";
        case TransferStage::Geometries:
            return "geometries";
        case TransferStage::MaterialsAndTransforms:
            return "materials and transforms";
        case TransferStage::InstanceMesh:
            return "instance mesh";
        case TransferStage::InstanceInfos:
            return "instance infos";
        case TransferStage::Animations:
            return "animations";
        case TransferStage::Delete:
            return "delete";
        case TransferStage::End:
            return "end fence";
        case TransferStage::Invalid:
            break;
    }
    return "invalid set message";
}

std::vector<TransferTracker::MessagePtr> TransferTracker::accept(const MessagePtr& message,
                                                                 bool& end_ok) {
    const int32_t session = message->session_id;
    const auto it = open_.find(session);
    if (const auto* fence = dynamic_cast<const ms::FenceMessage*>(message.get())) {
        if (fence->type == ms::FenceMessage::FenceType::Begin) {
            if (it != open_.end()) {
                ++counts_.abandoned;
                if (!it->second.refused)
                    violation(session, "begin fence while a transfer is open");
                open_.erase(it);
            }
            open_[session].last_message_id = fence->message_id;
            return {};
        }
        if (fence->type != ms::FenceMessage::FenceType::End) {
            violation(session, "fence of unknown type");
            return {};
        }
        if (it == open_.end()) {
            violation(session, "end fence without a begin fence");
            return {};
        }
        Open open = std::move(it->second);
        open_.erase(it);
        checkOrder(open, *fence, TransferStage::End);
        if (open.refused) {
            ++counts_.abandoned;
            end_ok = false;
            violation(session, "end fence after a refused message");
            return {};
        }
        ++counts_.applied;
        return std::move(open.messages);
    }

    if (it == open_.end())
        return {message};
    const auto* set = dynamic_cast<const ms::SetMessage*>(message.get());
    checkOrder(it->second, *message, set ? stageOf(*set->scene) : TransferStage::Delete);
    it->second.messages.push_back(message);
    return {};
}

void TransferTracker::checkOrder(Open& open, const ms::Message& message, TransferStage stage) {
    const int32_t session = message.session_id;
    if (message.message_id <= open.last_message_id)
        violation(session, "message id " + std::to_string(message.message_id) +
                               " does not follow " + std::to_string(open.last_message_id));
    open.last_message_id = std::max(open.last_message_id, message.message_id);
    if (stage == TransferStage::Invalid) {
        violation(session, "set message that fits no step of a transfer");
        return;
    }
    if (stage < open.stage || (stage == open.stage && !repeats(stage)))
        violation(session, std::string(stageName(stage)) + " after " + stageName(open.stage));
    open.stage = std::max(open.stage, stage);
}

void TransferTracker::refused(int32_t session_id) {
    if (auto it = open_.find(session_id); it != open_.end())
        it->second.refused = true;
}

void TransferTracker::clear() {
    open_.clear();
    violations_.clear();
    counts_ = {};
}

void TransferTracker::violation(int32_t session_id, const std::string& text) {
    violations_.push_back("session " + std::to_string(session_id) + ": " + text);
}

}  // namespace standin
