/*
 * Sorts each set message into one step of a transfer and keeps, per session id, the transfer that
 * a begin fence opened until its end fence closes it. accept(fence) opens and closes transfers.
 * accept(update) passes a message straight through when its session has nothing open, and
 * otherwise checks it with checkOrder and holds it. checkOrder requires message ids that rise and
 * steps that never go back, where only Texture and InstanceMesh may repeat. A refused flag makes
 * the end fence hand over nothing, and every departure from the order becomes one text in
 * violations_.
 */
#include "tools/standin_renderer/transfer_tracker.h"

#include <algorithm>

#include "ms/asset.h"

namespace standin {
namespace {

template <class Pred>
bool all(const std::vector<ObjectEntry>& list, Pred pred) {
    // std::all_of is true for an empty list, so a set with no assets counts as materials-only
    // below.
    return std::all_of(list.begin(), list.end(), pred);
}

bool isAssetOf(const ObjectEntry& asset, ms::AssetType type) {
    return asset.type == int32_t(type);
}

// Steps that a transfer may hold more than once in a row.
bool repeats(TransferStage stage) {
    return stage == TransferStage::Texture || stage == TransferStage::InstanceMesh;
}

}  // namespace

TransferStage stageOf(const ReceivedSet& set) {
    // property_infos is a count rather than a list, so it counts as present when non-zero.
    const bool assets = !set.assets.empty(), entities = !set.entities.empty(),
               properties = set.property_infos != 0, instance_meshes = !set.instance_meshes.empty(),
               instance_infos = !set.instance_infos.empty();
    // Each bool adds 0 or 1, so this is the number of non-empty sections; assets plus entities
    // gives 2.
    const int sections = assets + entities + properties + instance_meshes + instance_infos;
    // Any constraint makes the set invalid, whatever else it carries.
    if (sections == 0 || set.constraints != 0)
        return TransferStage::Invalid;
    if (properties)
        return sections == 1 ? TransferStage::PropertyInfos : TransferStage::Invalid;
    if (instance_infos)
        return sections == 1 ? TransferStage::InstanceInfos : TransferStage::Invalid;
    // An instance mesh step takes exactly one mesh and nothing else; two meshes in one set are
    // Invalid.
    if (instance_meshes)
        return sections == 1 && set.instance_meshes.size() == 1 ? TransferStage::InstanceMesh
                                                                : TransferStage::Invalid;

    // From here on, only assets and entities can be present.
    const bool materials_only =
        all(set.assets, [](const ObjectEntry& a) { return isAssetOf(a, ms::AssetType::Material); });
    if (entities) {
        // Entities that all carry geometry need a set with no assets at all; a geometry entity
        // next to any asset falls through to Invalid.
        if (!assets && all(set.entities, [](const ObjectEntry& e) { return e.geometry; }))
            return TransferStage::Geometries;
        // Entities without geometry may come with assets only when those assets are all materials,
        // including no assets; a mix of geometry and non-geometry entities is Invalid.
        if (materials_only && all(set.entities, [](const ObjectEntry& e) { return !e.geometry; }))
            return TransferStage::MaterialsAndTransforms;
        return TransferStage::Invalid;
    }
    // Reached only with assets and nothing else, so all of them are materials here.
    if (materials_only)
        return TransferStage::MaterialsAndTransforms;
    if (all(set.assets,
            [](const ObjectEntry& a) { return isAssetOf(a, ms::AssetType::AnimationClip); }))
        return TransferStage::Animations;
    // A lone texture is its own step; a texture sent among other assets makes the set plain
    // Assets.
    if (set.assets.size() == 1 && isAssetOf(set.assets[0], ms::AssetType::Texture))
        return TransferStage::Texture;
    return TransferStage::Assets;
}

// Invalid and any value outside the enum both end at the return after the switch.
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

std::vector<Update> TransferTracker::accept(const ms::FenceMessage& fence, bool& end_ok) {
    const int32_t session = fence.session_id;
    const auto it = open_.find(session);
    if (fence.type == ms::FenceMessage::FenceType::Begin) {
        // A second begin fence drops the open transfer unapplied and counts it as abandoned; it is
        // reported only when nothing of it had been refused.
        if (it != open_.end()) {
            ++counts_.abandoned;
            if (!it->second.refused)
                violation(session, "begin fence while a transfer is open");
            open_.erase(it);
        }
        // The entry was erased just above, so this always makes a fresh transfer at stage Begin
        // whose ids must follow the begin fence's.
        open_[session].last_message_id = fence.message_id;
        return {};
    }
    if (fence.type != ms::FenceMessage::FenceType::End) {
        violation(session, "fence of unknown type");
        return {};
    }
    if (it == open_.end()) {
        violation(session, "end fence without a begin fence");
        return {};
    }
    // The transfer is taken out before any check, so the session has nothing open afterwards,
    // whether or not the end is accepted.
    Open open = std::move(it->second);
    open_.erase(it);
    // End ranks above every stage a transfer can hold, so only a message id that does not rise can
    // be reported here.
    checkOrder(open, session, fence.message_id, TransferStage::End);
    if (open.refused) {
        ++counts_.abandoned;
        // end_ok is written only on this path; an accepted end leaves the caller's value
        // untouched.
        end_ok = false;
        violation(session, "end fence after a refused message");
        return {};
    }
    ++counts_.applied;
    return std::move(open.messages);
}

std::vector<Update> TransferTracker::accept(const Update& update) {
    // Exactly one of set and del is filled, so the session id comes from whichever one is present.
    const int32_t session = update.set ? update.set->session_id : update.del->session_id;
    const auto it = open_.find(session);
    // Without an open transfer the message applies at once, as a one-element result.
    if (it == open_.end())
        return {update};
    if (update.set)
        checkOrder(it->second, session, update.set->message_id, stageOf(*update.set));
    else
        checkOrder(it->second, session, update.del->message_id, TransferStage::Delete);
    // The message is held even when checkOrder reported it; the report is the only effect of
    // breaking the order.
    it->second.messages.push_back(update);
    return {};
}

void TransferTracker::checkOrder(Open& open, int32_t session, int32_t message_id,
                                 TransferStage stage) {
    // Ids must rise strictly; with a last id of 7, a message with id 7 is reported.
    if (message_id <= open.last_message_id)
        violation(session, "message id " + std::to_string(message_id) + " does not follow " +
                               std::to_string(open.last_message_id));
    // Keeping the maximum means a stale id cannot lower the bar: with a last id of 9, a message
    // with id 5 leaves it at 9.
    open.last_message_id = std::max(open.last_message_id, message_id);
    if (stage == TransferStage::Invalid) {
        violation(session, "set message that fits no step of a transfer");
        // An invalid set leaves the stage as it was, so the messages after it are judged against
        // the previous step.
        return;
    }
    // The enum order is the required order. At Geometries, an Assets message gives "assets after
    // geometries". A second Texture passes, while a second Geometries or a second Delete is
    // reported.
    if (stage < open.stage || (stage == open.stage && !repeats(stage)))
        violation(session, std::string(stageName(stage)) + " after " + stageName(open.stage));
    // A step that goes back does not lower the stage, so later messages are still judged against
    // the furthest step reached.
    open.stage = std::max(open.stage, stage);
}

void TransferTracker::refused(int32_t session_id) {
    // A session with nothing open is ignored, so a refusal outside any transfer changes nothing.
    if (auto it = open_.find(session_id); it != open_.end())
        it->second.refused = true;
}

void TransferTracker::refusedUnidentified() {
    for (auto& [session, open] : open_) open.refused = true;
}

void TransferTracker::clear() {
    open_.clear();
    violations_.clear();
    counts_ = {};
}

void TransferTracker::violation(int32_t session_id, const std::string& text) {
    // Each text reads like "session 3: end fence without a begin fence".
    violations_.push_back("session " + std::to_string(session_id) + ": " + text);
}

}  // namespace standin
