// The export package: scene stream, materials XML, the materials' texture files and an
// info document, zipped from a temporary folder beside the target.
#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "QzPlugin/file_utils.h"
#include "QzPlugin/guid_hex.h"
#include "QzPlugin/path_utils.h"
#include "QzPlugin/qz_material.h"
#include "QzPlugin/qz_sync.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {
namespace {

// Extensions of the files a package may carry for its materials: images and light profiles.
constexpr std::array<std::u16string_view, 14> packageFileExtensions = {
    u"png", u"jpg", u"jpeg", u"bmp", u"tga",  u"tif", u"tiff",
    u"gif", u"exr", u"hdr",  u"dds", u"webp", u"psd", u"ies"};

// Lowercases ASCII A–Z only, then matches the text after the last dot of the file name. "Wood.PNG"
// gives "png" and matches, "a.tar.gz" gives "gz" and does not, and a name without a dot or ending
// in a dot is rejected.
bool isPackageFile(const std::u16string& path) {
    const std::u16string name = fileNameOf(path);
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos)
        return false;
    std::u16string extension = name.substr(dot + 1);
    for (char16_t& c : extension)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return std::find(packageFileExtensions.begin(), packageFileExtensions.end(), extension) !=
           packageFileExtensions.end();
}

// Adds a separator only when the folder does not already end with one; an empty folder gives a
// separator followed by the name.
std::u16string inFolder(const std::u16string& folder, std::u16string_view name) {
    std::u16string path = folder;
    if (path.empty() || path.back() != pathSeparator)
        path += pathSeparator;
    return path += name;
}

}  // namespace

// The temporary folder has a fixed name beside the target, so exports into the same folder reuse
// it, and preparation deletes any earlier copy.
std::u16string QzSync::packageFolderOf(const std::u16string& target) {
    return inFolder(parentFolder(target), u"__qz_export_temp");
}

// Fails when the leftover folder still exists after deletion or the textures subfolder cannot be
// created. A texture copy failure returns false with the folder left in place.
bool QzSync::preparePackageFolder(const std::u16string& folder) {
    if (isDirectory(folder))
        deleteFolder(folder);
    const std::u16string textures = inFolder(folder, u"textures");
    if (isDirectory(folder) || !createDirectories(textures)) {
        std::cerr << "create texture dir fail!" << std::endl;
        return false;
    }
    if (!copyTextures(textures)) {
        std::cerr << "copy texture fail!" << std::endl;
        return false;
    }
    return true;
}

// Only material mode 1 with a cache copies anything, and every other case succeeds with nothing
// copied. Plain materials are skipped, files with other extensions are skipped silently, and the
// first failed copy stops the loop.
bool QzSync::copyTextures(const std::u16string& folder) {
    if (materialMode_ != 1 || !cache_)
        return true;
    for (const auto& [name, material] : cache_->materials) {
        const auto* typed = dynamic_cast<const QzMaterial*>(material.get());
        if (!typed)
            continue;
        for (const std::u16string& file : typed->textureFiles())
            if (isPackageFile(file) && !copyFileToFolder(file, folder))
                return false;
    }
    return true;
}

// When the file cannot be opened, nothing is written and no failure reaches the export. Each
// instance ID is the path, "/", and the material name; an instance without a material gives
// "path/". instanceIdArray appears only when instances exist, and productID is new on each call.
void QzSync::writeInfoJson(const std::u16string& path) const {
    std::ofstream out(toUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out)
        return;
    nlohmann::json info = nlohmann::json::object();
    if (cache_ && !cache_->instances.empty()) {
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& instance : cache_->instances) {
            const std::u16string material =
                instance->material ? instance->material->getName() : std::u16string();
            ids.push_back(toUtf8(instance->path + u"/" + material));
        }
        info["instanceIdArray"] = std::move(ids);
    }
    info["productID"] = makeGuidHex();
    out << info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The temporary folder is deleted only after the zip succeeds; on failure it stays on disk.
bool QzSync::compressPackageFolder(const std::u16string& folder, const std::u16string& target) {
    if (!zipFolder(folder, target)) {
        std::cerr << "compress file fail!" << std::endl;
        return false;
    }
    deleteFolder(folder);
    return true;
}

// The result of the stream, XML and info writers is not checked, so only folder preparation and
// zipping decide the returned value.
bool QzSync::exportPackage(const std::u16string& target, bool merged) {
    const std::u16string folder = packageFolderOf(target);
    if (!preparePackageFolder(folder))
        return false;
    if (merged)
        exportMergedToFile(inFolder(folder, u"1.qzmesh"));
    else
        exportToFile(inFolder(folder, u"1.qzmesh"));
    writeMaterialsXmlFile(inFolder(folder, u"qzmaterial.xml"));
    writeInfoJson(inFolder(folder, u"info.json"));
    return compressPackageFolder(folder, target);
}

// The source extension is kept, so "scene.fbx" becomes "1.fbx". A name without a dot is used whole
// as the extension, so "model" becomes "1.model". No info.json is written here.
bool QzSync::exportPackageFromFile(const std::u16string& source, const std::u16string& target) {
    const std::u16string folder = packageFolderOf(target);
    if (!preparePackageFolder(folder))
        return false;
    const std::u16string name = fileNameOf(source);
    const size_t dot = name.rfind(u'.');
    const std::u16string extension = dot == std::u16string::npos ? name : name.substr(dot + 1);
    if (!copyFile(source, inFolder(folder, u"1." + extension))) {
        std::cerr << "copy file fail!" << std::endl;
        return false;
    }
    writeMaterialsXmlFile(inFolder(folder, u"qzmaterial.xml"));
    return compressPackageFolder(folder, target);
}

}  // namespace QzPlugin
