// The stand-in server's view of transfers: a begin fence, set messages in their
// fixed order, at most one delete message, an end fence. The tracker holds the
// set and delete messages of each open transfer (one per session id) and hands
// them over for the model only when the end fence arrives, so a transfer that
// stops early changes nothing. Every departure from the order is reported.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ms/scene_message.h"
#include "tools/standin_renderer/received_set.h"

namespace standin {

// The steps of a transfer in their order; a set message's step follows from
// what its scene carries.
enum class TransferStage {
    Begin,
    Assets,   // assets sent together
    Texture,  // one texture alone; may repeat
    PropertyInfos,
    Geometries,  // meshes, points, curves
    MaterialsAndTransforms,
    InstanceMesh,  // one instance mesh alone; may repeat
    InstanceInfos,
    Animations,  // animation clips
    Delete,
    End,
    Invalid,  // a set message that fits no step (empty, mixed sections)
};

// The step a set message with this content takes; Invalid when none fits.
TransferStage stageOf(const ReceivedSet& set);
const char* stageName(TransferStage stage);

// A set or delete message for the model; exactly one of the two is set.
struct Update {
    std::shared_ptr<const ReceivedSet> set;
    std::shared_ptr<const ms::DeleteMessage> del;
};

struct TransferCounts {
    size_t applied = 0;    // transfers whose end fence arrived and was accepted
    size_t abandoned = 0;  // transfers that stopped before their end fence
};

// Not thread-safe: the server calls it under its own lock.
class TransferTracker {
public:
    // What the server does with a fence, set or delete message that it
    // accepted. Returns the set and delete messages to apply to the model now,
    // in order: the message itself when its session has no open transfer, the
    // whole transfer at its end fence, nothing otherwise. `end_ok` is set false
    // for an end fence that must be refused (its transfer had a refused
    // message); it is left alone otherwise.
    std::vector<Update> accept(const ms::FenceMessage& fence, bool& end_ok);
    std::vector<Update> accept(const Update& update);
    // A message of this session was refused: its transfer (if one is open) will
    // not be applied, and its end of that transfer is no violation.
    void refused(int32_t session_id);
    // A message of an unknown session was refused (its header did not arrive): any open
    // transfer may be the one that lost it, so none of them will be applied.
    void refusedUnidentified();

    const std::vector<std::string>& violations() const { return violations_; }
    TransferCounts counts() const { return counts_; }
    // Open transfers are dropped; violations and counts start again.
    void clear();

private:
    struct Open {
        TransferStage stage = TransferStage::Begin;  // of the last message taken
        int32_t last_message_id = 0;
        bool refused = false;
        std::vector<Update> messages;  // set and delete, in arrival order
    };

    void violation(int32_t session_id, const std::string& text);
    // Checks one message of the session against the open transfer's order.
    void checkOrder(Open& open, int32_t session_id, int32_t message_id, TransferStage stage);

    std::map<int32_t, Open> open_;  // by session id
    std::vector<std::string> violations_;
    TransferCounts counts_;
};

}  // namespace standin
