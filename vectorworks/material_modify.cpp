// A material the host changed becomes a renderer material at once: the material proxy
// that the proxy-object listener prepared (classic shader or OpenPBR values), the
// event's colour and images, mapped onto the renderer material's named parameters. The
// values wait in the connector until the next change-block end sends them.
#include "mu/text.h"
#include "vectorworks/material_record.h"
#include "vectorworks/material_trace.h"
#include "vectorworks/object_observer.h"
#include "vectorworks/proxy.h"
#include "vectorworks/sync_client.h"

namespace Qz {
namespace {

vectorworks::TraceImage traceImage(const platform::vgs::Image& image) {
    return {image.width, image.height, image.channels, image.pixelType, image.pixels};
}

std::u16string flag(bool value) {
    return value ? u"1" : u"0";
}

}  // namespace

void QzObjectObserver::onMaterialModify(const platform::vgs::MaterialModifyEvent& event) {
    using namespace vectorworks;
    materialPending_ = true;
    const auto found = materials_.find(event.material);
    const std::u16string material = formatObjectId(event.material);
    if (found == materials_.end()) {
        trace("MATERIAL_MODIFY_MISSING", u"material=" + material);
        return;
    }
    const std::u16string name = found->second.name;
    const std::u16string proxyId = formatObjectId(found->second.proxy);
    trace("MATERIAL_MODIFY", u"material=" + material + u" proxy=" + proxyId + u" qz=" +
                                 formatQuoted(name) + u" sourceColor=" + formatColor(event.color) +
                                 u" " + formatTexture(u"diffuse", traceImage(event.diffuse)) +
                                 u" " + formatTexture(u"mask", traceImage(event.mask)) + u" " +
                                 formatTexture(u"bump", traceImage(event.bump)) + u" " +
                                 formatTexture(u"reflection", traceImage(event.reflection)));

    beginMaterial(name);
    clearMaterial(name);
    setMaterialString(name, u"name", name);

    MaterialRecord record;
    const ProxyMaterial* proxy = findMaterialProxy(found->second.proxy);
    if (proxy && proxy->kind != kProxyMaterialKind)
        proxy = nullptr;
    if (proxy)
        applyMaterialProxy(record, *proxy);
    copyMaterialEvent(record, event);
    if (proxy && proxy->openPbr)
        applyOpenPbrProxy(record, *proxy);
    const std::u16string hex = colorToHex(record);
    trace("MATERIAL_OUTPUT", u"material=" + material + u" proxy=" + proxyId + u" proxyFound=" +
                                 flag(proxy) + u" openPbr=" + flag(record.openPbr) +
                                 u" proxyCount=" +
                                 mu::ConvertUtf8ToWide(std::to_string(sharedProxyMap().size())) +
                                 u" sourceColor=" + formatColor(event.color) + u" finalColor=" +
                                 formatColor(record.color) + u" hex=" + formatQuoted(hex));
    applyMaterialParameters(session_, name, record);
}

}  // namespace Qz
