// Helpers of the scene-protocol fuzz targets: run a decoder on both kinds of input
// stream, and build the sample objects whose serialised bytes are the seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ms/camera.h"
#include "ms/constraints.h"
#include "ms/curve.h"
#include "ms/file_asset.h"
#include "ms/instance_info.h"
#include "ms/light.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/points.h"
#include "ms/property_info.h"
#include "ms/scene.h"
#include "ms/texture.h"
#include "ms/transform.h"
#include "mu/streams.h"

namespace fuzz {

// Runs `decode` on the input read from a mu::MemoryStream (size known, arrays view its
// buffer) and again from a std::istringstream (size unknown, arrays read in chunks).
inline void forEachStream(const uint8_t* data, size_t size,
                          const std::function<void(std::istream&)>& decode) {
    {
        mu::AlignedVector<char> buffer;
        buffer.resize(size);
        if (size)
            std::memcpy(buffer.data(), data, size);
        mu::MemoryStream in(std::move(buffer));
        decode(in);
    }
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        decode(in);
    }
}

// The bytes that `write` puts on a stream.
inline std::string bytesOf(const std::function<void(std::ostream&)>& write) {
    std::ostringstream os;
    write(os);
    return os.str();
}

// Aborts with `what` when a decoded object written again differs from the first writing.
inline void expectSame(const std::string& first, const std::string& again, const char* what) {
    if (first != again) {
        std::fprintf(stderr, "%s: writing what was read gives other bytes\n", what);
        std::abort();
    }
}

// What `create` reads from `in`: null when it throws std::runtime_error (unknown tag,
// another protocol version, hash mismatch) or leaves the stream failed.
template <class Create>
auto readOrNull(std::istream& in, Create&& create) -> decltype(create(in)) {
    try {
        auto object = create(in);
        if (in)
            return object;
    } catch (const std::runtime_error&) {
    }
    return nullptr;
}

// `first` is what an object read whole wrote. It must read back (`read` returns a
// pointer, null when the input is refused) to an object that writes (`write`) the same
// bytes again.
template <class Read, class Write>
void expectRereads(const std::string& first, Read&& read, Write&& write, const char* what) {
    std::istringstream again(first);
    const auto back = read(again);
    if (!back) {
        std::fprintf(stderr, "%s: what was written does not read back\n", what);
        std::abort();
    }
    expectSame(first, write(*back), what);
}

// A quad mesh of a unit cube's three visible faces with normals, two UV sets, colours,
// material ids, a bone and a blend shape; `options` become its refine options.
inline std::shared_ptr<ms::Mesh> sampleMesh(const std::string& path, uint32_t refineFlags = 0) {
    auto mesh = ms::Mesh::create(path);
    mesh->id = 3;
    mesh->position = {0, 1, 0};
    const mu::float3 p[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                            {0, 0, 1}, {1, 0, 1}, {1, 1, 1}};
    const int32_t idx[] = {0, 1, 2, 3, 1, 5, 6, 2, 4, 5, 6};
    const int32_t counts[] = {4, 4, 3};
    const int32_t materials[] = {0, 1, 0};
    mesh->points.assign(p, p + 7);
    mesh->indices.assign(idx, idx + 11);
    mesh->face_vertex_counts.assign(counts, counts + 3);
    mesh->material_ids.assign(materials, materials + 3);
    for (int i = 0; i < 7; ++i) {
        mesh->normals.push_back(mu::float3{0, 0, 1});
        mesh->colors.push_back(mu::float4{1, 0.5f, 0.25f, 1});
        mesh->m_uv[0].push_back(mu::float2{p[i].x, p[i].y});
    }
    for (int i = 0; i < 11; ++i) mesh->m_uv[1].push_back(mu::float2{float(i), 0});
    auto bone = mesh->addBone("/root/bone");
    for (int i = 0; i < 7; ++i) bone->weights.push_back(i * 0.125f);
    auto shape = mesh->addBlendShape("smile");
    auto frame = ms::BlendShapeFrameData::create();
    frame->weight = 1.0f;
    for (int i = 0; i < 7; ++i) frame->points.push_back(mu::float3{0, 0, 0.5f});
    shape->frames.push_back(frame);
    mesh->refine_options.flags = refineFlags;
    mesh->refine_options.split_vertex_limit = 5;
    mesh->refine_options.smoothing_angle = 30.0f;
    mesh->updateDataFlags();
    return mesh;
}

// A scene with an element in each list and one entity of every kind.
inline std::shared_ptr<ms::Scene> sampleScene() {
    auto scene = ms::Scene::create();
    scene->settings = {3, 0.01f};

    auto material = ms::Material::create();
    material->name = "mat";
    material->id = 5;
    ms::MaterialProperty color;
    color.name = "_Color";
    color.setVector(mu::float4{1.0f, 0.5f, 0.25f, 1.0f});
    material->setProperty(std::move(color));
    material->addKeyword(ms::MaterialKeyword("_EMISSION", true));
    scene->assets.push_back(material);
    auto texture = ms::Texture::create();
    texture->name = "tex";
    texture->id = 6;
    texture->width = texture->height = 2;
    const char pixels[] = "0123456789abcdef";
    texture->data.assign(pixels, pixels + 16);
    scene->assets.push_back(texture);
    auto file = ms::FileAsset::create();
    file->name = "f.bin";
    file->data.assign(pixels, pixels + 10);
    scene->assets.push_back(file);

    auto root = ms::Transform::create("/root");
    root->id = 1;
    root->position = {1, 2, 3};
    root->updateDataFlags();
    scene->entities.push_back(root);
    auto camera = ms::Camera::create();
    camera->path = "/root/cam";
    camera->field_of_view = 60;
    camera->updateDataFlags();
    scene->entities.push_back(camera);
    auto light = ms::Light::create();
    light->path = "/root/light";
    light->intensity = 2;
    light->updateDataFlags();
    scene->entities.push_back(light);
    scene->entities.push_back(sampleMesh("/root/mesh"));
    auto points = ms::Points::create();
    points->path = "/root/points";
    points->points.push_back(mu::float3{1, 2, 3});
    points->updateDataFlags();
    scene->entities.push_back(points);
    auto curve = ms::Curve::create();
    curve->path = "/root/curve";
    auto spline = ms::CurveSpline::create();
    spline->points_a.push_back(mu::float3{0, 0, 0});
    spline->points_a.push_back(mu::float3{1, 1, 1});
    curve->splines.push_back(spline);
    curve->updateDataFlags();
    scene->entities.push_back(curve);

    auto aim = ms::AimConstraint::create();
    aim->path = "/root";
    aim->source_paths = {"/root/cam"};
    scene->constraints.push_back(aim);
    auto info = ms::InstanceInfo::create();
    info->path = "/root/instances";
    info->path_b = "/source";
    mu::float4x4 m{};
    m.m[0].x = m.m[1].y = m.m[2].z = m.m[3].w = 1.0f;
    info->transforms.assign(&m, &m + 1);
    scene->instance_infos.push_back(info);
    auto property = ms::PropertyInfo::create();
    property->path = "/root";
    property->set(int32_t(7), 0.0f, 10.0f);
    scene->property_infos.push_back(property);
    auto source = ms::Mesh::create("/source");
    source->points.push_back(mu::float3{1, 1, 1});
    source->updateDataFlags();
    scene->instance_meshes.push_back(source);
    return scene;
}

}  // namespace fuzz
