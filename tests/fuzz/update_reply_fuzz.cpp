// The update service's reply: any body, read as the update check reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vectorworks/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vectorworks::UpdateInfo info;
    platform::HttpResponse response;
    response.status = 200;
    response.text.assign(reinterpret_cast<const char*>(data), size);
    vectorworks::onUpdateReply(info, response);
    if (info.canUpgrade())
        vectorworks::isHttpsUrl(info.texts().address);
    return 0;
}
