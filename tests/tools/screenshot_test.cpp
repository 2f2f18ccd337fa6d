#include "tools/standin_renderer/screenshot.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "ms/client.h"
#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "mu/vector_math.h"
#include "platform/shared_memory.h"
#include "platform/socket.h"
#include "tests/support/scoped_environment.h"
#include "tools/standin_renderer/native_commands.h"
#include "tools/standin_renderer/native_renderer.h"

namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

constexpr Rgb kBackground = {236, 239, 243};
constexpr Rgb kRed = {255, 0, 0};
constexpr Rgb kGreen = {0, 255, 0};

// A square of side 2 * half in the plane z, corners counter-clockwise, one face.
std::shared_ptr<ms::Mesh> square(const std::string& path, float half, float z, int32_t material) {
    auto mesh = ms::Mesh::create(path);
    for (const mu::float3& p : {mu::float3{-half, -half, z}, mu::float3{half, -half, z},
                                mu::float3{half, half, z}, mu::float3{-half, half, z}})
        mesh->points.push_back(p);
    for (int32_t i : {0, 1, 2, 3}) mesh->indices.push_back(i);
    mesh->face_vertex_counts.push_back(4);
    mesh->material_ids.push_back(material);
    mesh->updateDataFlags();  // so that every array travels
    return mesh;
}

std::shared_ptr<ms::Material> material(int32_t id, mu::float3 colour) {
    auto m = ms::Material::create();
    m->id = id;
    m->name = std::to_string(id);
    m->setProperty(ms::MaterialProperty("diffuse_color", colour));
    return m;
}

// A scene of a red square of side 5 at z = 0 (material 7); red and green materials.
std::shared_ptr<ms::Scene> redSquareScene() {
    auto scene = ms::Scene::create();
    scene->assets = {material(7, {1, 0, 0}), material(8, {0, 1, 0})};
    scene->entities.push_back(square("/red", 2.5f, 0, 7));
    return scene;
}

// Looking down from z = 10 with y up and a field of view of 90 degrees: a 64 x 48 picture
// shows x in -0.5 z .. 0.5 z, 32 pixels per unit of x / z, the centre at pixel corner
// (32, 24).
standin::ViewCamera downFromTen() {
    return {{0, 0, 10}, {0, 0, -1}, {0, 1, 0}, 90};
}

// The PNG decoded by stb_image, and its pixels.
struct Decoded {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Decoded decodePng(const std::string& png) {
    Decoded d;
    uint8_t* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                            int(png.size()), &d.width, &d.height, &d.channels, 3);
    if (pixels) {
        d.rgb.assign(pixels, pixels + size_t(d.width) * size_t(d.height) * 3);
        stbi_image_free(pixels);
    }
    return d;
}

Decoded draw(const ms::Scene& scene, const standin::ViewCamera* camera) {
    return decodePng(standin::encodePng(standin::renderScene(scene, camera, 64, 48)));
}

struct Probe {
    int x, y;
    Rgb colour;
};

void expectPixels(const Decoded& picture, std::initializer_list<Probe> probes) {
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 48);
    for (const Probe& p : probes)
        EXPECT_EQ(picture.at(p.x, p.y), p.colour) << "pixel " << p.x << ", " << p.y;
}

TEST(Screenshot, SquareFacingTheCameraFillsItsPixelsInFullColour) {
    // The square's edges x, y = +-2.5 at distance 10 fall on pixel columns 24 and 40 and
    // rows 16 and 32; pixel centres inside are red, facing the light at the eye.
    const auto scene = redSquareScene();
    const standin::ViewCamera camera = downFromTen();
    const Decoded picture = draw(*scene, &camera);
    EXPECT_EQ(picture.channels, 3);
    expectPixels(picture, {{24, 16, kRed},
                           {39, 31, kRed},
                           {32, 24, kRed},
                           {23, 20, kBackground},
                           {40, 20, kBackground},
                           {30, 15, kBackground},
                           {30, 32, kBackground},
                           {0, 0, kBackground}});
}

TEST(Screenshot, NearerSurfaceWinsWhateverTheOrder) {
    // A green square of side 2 at z = 5 (distance 5) is drawn first and covers columns
    // 25.6 .. 38.4 ; the red square behind it, drawn later, stays hidden there.
    auto scene = redSquareScene();
    scene->entities.insert(scene->entities.begin(), square("/green", 1, 5, 8));
    const standin::ViewCamera camera = downFromTen();
    expectPixels(
        draw(*scene, &camera),
        {{32, 24, kGreen}, {26, 20, kGreen}, {25, 20, kRed}, {37, 27, kGreen}, {38, 27, kRed}});
}

TEST(Screenshot, MaterialColourMayBeHexText) {
    // "#00FF00" with its terminator is green; text that is no colour leaves the default
    // light grey (200).
    const standin::ViewCamera camera = downFromTen();
    const struct {
        std::string text;
        Rgb colour;
    } cases[] = {{std::string("#00FF00", 8), kGreen},
                 {"#00ff00", kGreen},
                 {"#00FF0", {200, 200, 200}},
                 {"#00FG00", {200, 200, 200}},
                 {"00FF00 ", {200, 200, 200}}};
    for (const auto& c : cases) {
        auto scene = ms::Scene::create();
        auto m = ms::Material::create();
        m->id = 7;
        m->setProperty(ms::MaterialProperty("Diffuse (Color)", c.text.data(), c.text.size()));
        scene->assets = {m};
        scene->entities.push_back(square("/red", 2.5f, 0, 7));
        expectPixels(draw(*scene, &camera), {{32, 24, c.colour}});
    }
}

TEST(Screenshot, InstancesReferencesHiddenMeshesAndBadIndices) {
    auto scene = ms::Scene::create();
    scene->assets = {material(7, {1, 0, 0})};
    // The source of instances is not drawn by itself.
    scene->instance_meshes.push_back(square("/source", 2.5f, 0, 7));
    // One instance 10 farther (distance 20: columns 28 .. 36).
    auto info = ms::InstanceInfo::create();
    info->path = "/source";
    mu::float4x4 m = mu::float4x4_identity();
    m.m[3] = {0, 0, -10, 1};
    info->transforms.push_back(m);
    scene->instance_infos.push_back(info);
    // A hidden mesh over the centre, and one whose corners point past its points.
    auto hidden = square("/hidden", 1, 5, 7);
    hidden->visibility.bits &= ~7;
    scene->entities.push_back(hidden);
    auto broken = square("/broken", 1, 6, 7);
    broken->indices[2] = 4;
    broken->indices[3] = -1;
    scene->entities.push_back(broken);
    const standin::ViewCamera camera = downFromTen();
    expectPixels(draw(*scene, &camera), {{32, 24, kRed}, {28, 20, kRed}, {27, 20, kBackground}});

    // A transform that references the source draws it where the transform is: moved to
    // x = 5 at distance 10 it covers columns 40 .. 56.
    auto copy = ms::Transform::create("/copy");
    copy->reference = "/source";
    copy->position = {5, 0, 0};
    scene->entities.push_back(copy);
    expectPixels(draw(*scene, &camera), {{45, 24, kRed}, {56, 24, kBackground}});
}

TEST(Screenshot, WithoutACameraTheViewFitsTheScene) {
    // The fitting view looks along (1, 1.4, -0.8) at the bounds' centre: the square's
    // normal (0, 0, 1) gives light 0.25 + 0.75 * 0.8 / |(1, 1.4, -0.8)| = 0.5662, red 144
    // (python3).
    const auto scene = redSquareScene();
    expectPixels(draw(*scene, nullptr), {{32, 24, {144, 0, 0}}, {0, 0, kBackground}});
    // An empty scene is all background.
    expectPixels(draw(*ms::Scene::create(), nullptr), {{32, 24, kBackground}});
}

TEST(Screenshot, CameraBlockComesBackToSceneAxes) {
    // A host camera at (1000, 2000, 300) travels as 200, 100, 30; directions have x and
    // y exchanged.
    const float block[9] = {200, 100, 30, 0, 1, 0, 0, 0, 1};
    const standin::ViewCamera camera = standin::cameraFromBlock(block, 39.6f);
    EXPECT_DOUBLE_EQ(camera.position.x, 1000);
    EXPECT_DOUBLE_EQ(camera.position.y, 2000);
    EXPECT_DOUBLE_EQ(camera.position.z, 300);
    EXPECT_EQ(camera.direction.x, 1);
    EXPECT_EQ(camera.direction.y, 0);
    EXPECT_EQ(camera.up.z, 1);
    EXPECT_FLOAT_EQ(float(camera.fieldOfView), 39.6f);

    standin::Screenshots shots;
    standin::NativeExchange exchange;
    exchange.command = 4;  // views: not a camera move
    exchange.blocks = {std::string(36, '\0')};
    exchange.floats = {45};
    shots.follow(exchange);
    EXPECT_EQ(shots.camerasReceived(), 0u);
    exchange.command = 5;
    std::memcpy(exchange.blocks[0].data(), block, 36);
    shots.follow(exchange);
    EXPECT_EQ(shots.camerasReceived(), 1u);
    ASSERT_TRUE(shots.camera());
    EXPECT_DOUBLE_EQ(shots.camera()->position.y, 2000);
}

// The whole renderer: a mesh set on its scene port, a camera command on its renderer
// socket, and a screenshot message answered with the picture.
TEST(Screenshot, RendererAnswersTheScreenshotMessage) {
    link_test::ScopedEnvironment prefix(platform::kSharedMemoryPrefixVariable,
                                        "shot" + std::to_string(getpid()) + "_");
    standin::NativeRenderer renderer({});
    ASSERT_TRUE(renderer.start()) << renderer.error();
    renderer.sceneServer().screenshots().setSize(64, 48);

    ms::ClientSettings settings;
    settings.port = renderer.scenePort();
    settings.timeout_ms = 20000;
    ms::Client client(settings);
    ASSERT_TRUE(client.sendSet(ms::SetMessage(redSquareScene())));

    // The host camera at (0, 0, 10) looking down with y up: block 0, 0, 1 (position times
    // 0.1), 0, 0, -1, then up (0, 1, 0) as 1, 0, 0; field of view 90 (python3 struct).
    const std::string command =
        "05000000"
        "00000000"
        "00000000"
        "0000803f"
        "00000000"
        "00000000"
        "000080bf"
        "0000803f"
        "00000000"
        "00000000"
        "0000b442"
        "00000000";
    std::string bytes;
    for (size_t i = 0; i < command.size(); i += 2)
        bytes.push_back(char(std::stoi(command.substr(i, 2), nullptr, 16)));
    {
        platform::TcpSocket socket;
        ASSERT_EQ(socket.connect("127.0.0.1", renderer.nativePort(), 20s),
                  platform::TcpSocket::ConnectResult::Connected);
        ASSERT_TRUE(socket.sendAll(bytes.data(), bytes.size()));
    }
    ASSERT_TRUE(renderer.sceneServer().screenshots().waitForCameras(1, 20s));

    const std::string png = standin::requestScreenshot(renderer.scenePort(), 20s);
    expectPixels(decodePng(png), {{24, 16, kRed}, {39, 31, kRed}, {23, 20, kBackground}});
    renderer.stop();
}

}  // namespace
