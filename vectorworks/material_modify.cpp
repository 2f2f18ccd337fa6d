// A material the host changed: marks the materials for the next change-block end and
// looks the material up; an unknown one is traced and ignored.
#include "vectorworks/material_trace.h"
#include "vectorworks/object_observer.h"

namespace Qz {

void QzObjectObserver::onMaterialModify(const platform::vgs::MaterialModifyEvent& event) {
    materialPending_ = true;
    const auto found = materials_.find(event.material);
    if (found == materials_.end()) {
        trace("MATERIAL_MODIFY_MISSING", u"material=" + formatObjectId(event.material));
        return;
    }
}

}  // namespace Qz
