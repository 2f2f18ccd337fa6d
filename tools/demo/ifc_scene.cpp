#include "tools/demo/ifc_scene.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>

namespace demo {

namespace {

using platform::vgs::HostId;
using platform::vgs::Matrix4;
using platform::vgs::Point3;
using simulated_host::GraphicsScene;

// Repeated geometry becomes one mesh used by several nodes, meshes of one node and one
// material are merged, and only the materials in use are kept.
constexpr unsigned kImportSteps =
    aiProcess_Triangulate | aiProcess_GenNormals | aiProcess_JoinIdenticalVertices |
    aiProcess_RemoveRedundantMaterials | aiProcess_FindInstances | aiProcess_OptimizeMeshes;

// assimp's matrices act on column vectors; the host's on row vectors (translation in the
// last row): transpose, and scale the translation to the host's unit.
Matrix4 hostMatrix(const aiMatrix4x4& m, double unitScale) {
    const ai_real* rows[4] = {m[0], m[1], m[2], m[3]};
    Matrix4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = rows[c][r];
    for (int c = 0; c < 3; ++c) out[3][c] *= unitScale;
    return out;
}

Point3 transformPoint(const Point3& p, const Matrix4& m) {
    return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
            p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
            p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}

simulated_host::SceneMaterial materialOf(const aiMaterial& source, uint64_t number) {
    simulated_host::SceneMaterial material;
    material.id = {kMaterialIdKind, number};
    aiString name;
    if (source.Get(AI_MATKEY_NAME, name) == AI_SUCCESS)
        material.name = name.C_Str();
    aiColor4D diffuse;
    if (source.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS)
        material.color = {diffuse.r, diffuse.g, diffuse.b, 1.0};
    float opacity = 1;
    if (source.Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS)
        material.color[3] = opacity;
    return material;
}

platform::vgs::SubPart subPartOf(const aiMesh& mesh, double unitScale) {
    platform::vgs::SubPart part;
    part.positions.reserve(mesh.mNumVertices);
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
        const aiVector3D& p = mesh.mVertices[v];
        part.positions.push_back({p.x * unitScale, p.y * unitScale, p.z * unitScale});
    }
    if (mesh.HasNormals()) {
        part.normals.reserve(mesh.mNumVertices);
        for (unsigned v = 0; v < mesh.mNumVertices; ++v)
            part.normals.push_back({mesh.mNormals[v].x, mesh.mNormals[v].y, mesh.mNormals[v].z});
    }
    for (unsigned channel = 0; mesh.HasTextureCoords(channel); ++channel) {
        auto& uvs = part.uvChannels.emplace_back();
        uvs.reserve(mesh.mNumVertices);
        for (unsigned v = 0; v < mesh.mNumVertices; ++v)
            uvs.push_back({mesh.mTextureCoords[channel][v].x, mesh.mTextureCoords[channel][v].y});
    }
    part.triangles.reserve(mesh.mNumFaces);
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices == 3)
            part.triangles.push_back(
                {int32_t(face.mIndices[0]), int32_t(face.mIndices[1]), int32_t(face.mIndices[2])});
    }
    return part;
}

// One object per mesh use of the node and its descendants. `parent` is the world matrix
// above the node (assimp's convention); the root's own matrix is left out.
void placeNode(const aiScene& model, const aiNode& node, const aiMatrix4x4& parent, bool root,
               double unitScale, GraphicsScene& scene) {
    const aiMatrix4x4 world = root ? parent : parent * node.mTransformation;
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        const unsigned mesh = node.mMeshes[i];
        simulated_host::SceneObject object;
        object.id = {kObjectIdKind, scene.objects.size() + 1};
        object.tessellation = {kTessellationIdKind, uint64_t(mesh) + 1};
        object.transform = hostMatrix(world, unitScale);
        object.slots = {{{kMaterialIdKind, uint64_t(model.mMeshes[mesh]->mMaterialIndex) + 1}}};
        scene.objects.push_back(std::move(object));
    }
    for (unsigned c = 0; c < node.mNumChildren; ++c)
        placeNode(model, *node.mChildren[c], world, false, unitScale, scene);
}

size_t countNodes(const aiNode& node) {
    size_t n = 1;
    for (unsigned c = 0; c < node.mNumChildren; ++c) n += countNodes(*node.mChildren[c]);
    return n;
}

}  // namespace

bool loadModel(const std::filesystem::path& path, GraphicsScene& scene, std::string& error,
               ModelCounts* counts, double unitScale) {
    Assimp::Importer importer;
    const aiScene* model = importer.ReadFile(path.string(), kImportSteps);
    if (!model || !model->mRootNode) {
        error = "cannot read " + path.string() + ": " + importer.GetErrorString();
        return false;
    }
    if (model->mNumMeshes == 0) {
        error = path.string() + " holds no mesh";
        return false;
    }
    GraphicsScene out;
    for (unsigned i = 0; i < model->mNumMaterials; ++i)
        out.materials.push_back(materialOf(*model->mMaterials[i], i + 1));
    for (unsigned i = 0; i < model->mNumMeshes; ++i)
        out.tessellations.push_back(
            {{kTessellationIdKind, i + 1ull}, {subPartOf(*model->mMeshes[i], unitScale)}});
    placeNode(*model, *model->mRootNode, aiMatrix4x4(), true, unitScale, out);
    if (counts) {
        counts->nodes = countNodes(*model->mRootNode);
        counts->meshes = model->mNumMeshes;
        counts->materials = model->mNumMaterials;
        counts->meshTriangles = 0;
        for (unsigned i = 0; i < model->mNumMeshes; ++i)
            counts->meshTriangles += model->mMeshes[i]->mNumFaces;
    }
    scene = std::move(out);
    return true;
}

namespace {

// Bounds of the objects for which `include` holds.
template <class Include>
Bounds boundsOf(const GraphicsScene& scene, Include&& include) {
    Bounds bounds;
    for (const auto& object : scene.objects) {
        if (!include(object))
            continue;
        const auto it = std::find_if(scene.tessellations.begin(), scene.tessellations.end(),
                                     [&](const auto& t) { return t.id == object.tessellation; });
        if (it == scene.tessellations.end())
            continue;
        for (const auto& part : it->subParts)
            for (const Point3& p : part.positions) {
                const Point3 q = transformPoint(p, object.transform);
                bounds.min = {std::min(bounds.min.x, q.x), std::min(bounds.min.y, q.y),
                              std::min(bounds.min.z, q.z)};
                bounds.max = {std::max(bounds.max.x, q.x), std::max(bounds.max.y, q.y),
                              std::max(bounds.max.z, q.z)};
            }
    }
    return bounds;
}

}  // namespace

Bounds sceneBounds(const GraphicsScene& scene) {
    return boundsOf(scene, [](const simulated_host::SceneObject&) { return true; });
}

Bounds tileBounds(const GraphicsScene& scene, uint64_t tile) {
    return boundsOf(scene,
                    [tile](const simulated_host::SceneObject& o) { return tileOf(o.id) == tile; });
}

uint64_t tessellationTriangles(const GraphicsScene& scene) {
    uint64_t n = 0;
    for (const auto& t : scene.tessellations)
        for (const auto& part : t.subParts) n += part.triangles.size();
    return n;
}

uint64_t placedTriangles(const GraphicsScene& scene) {
    uint64_t n = 0;
    for (const auto& object : scene.objects)
        for (const auto& t : scene.tessellations)
            if (t.id == object.tessellation)
                for (const auto& part : t.subParts) n += part.triangles.size();
    return n;
}

GraphicsScene tileScene(const GraphicsScene& scene, int columns, int rows, double gap) {
    if (columns <= 0 || rows <= 0 || (columns == 1 && rows == 1))
        return scene;
    const Bounds bounds = sceneBounds(scene);
    const double dx = bounds.empty() ? gap : bounds.max.x - bounds.min.x + gap;
    const double dy = bounds.empty() ? gap : bounds.max.y - bounds.min.y + gap;
    GraphicsScene out;
    out.materials = scene.materials;
    out.tessellations = scene.tessellations;
    out.objects.reserve(scene.objects.size() * size_t(columns) * size_t(rows));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const uint64_t tile = uint64_t(row) * uint64_t(columns) + uint64_t(column);
            for (const auto& source : scene.objects) {
                simulated_host::SceneObject object = source;
                object.id.w1 += tile << 32;
                object.transform[3][0] += column * dx;
                object.transform[3][1] += row * dy;
                out.objects.push_back(std::move(object));
            }
        }
    return out;
}

}  // namespace demo
