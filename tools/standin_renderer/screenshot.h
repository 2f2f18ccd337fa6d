// The stand-in renderer's pictures: a small software rasteriser of the scene it holds
// (depth buffer, each triangle flat-shaded in its material's colour under a light at the
// eye: the "diffuse_color" vector, else the "Diffuse (Color)" text "#RRGGBB"), encoded as
// PNG. The scene server answers a screenshot message on "/screenshot" with one.
//
// The view is the last camera received on the renderer socket (the camera command), else
// the scene's first camera entity, else a view from the front left and above that fits the
// bounds of everything drawn. Lengths are the scene's (the host's units and axes, as the
// meshes arrive).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ms {
class Scene;
}

namespace standin {

struct NativeExchange;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

struct ViewCamera {
    Vec3 position;
    Vec3 direction;  // where it looks; need not be normalised
    Vec3 up;
    double fieldOfView = 60;  // degrees, across the picture's width
};

// The camera command's block (nine floats: the position times 0.1, the view direction and
// the up direction, each with x and y exchanged) and field of view, in the scene's axes.
ViewCamera cameraFromBlock(const float block[9], float fieldOfView);

// The view from the front left and above (along (1, 1.4, -0.8), z up) in which the sphere
// around the box fills the picture's narrower side; `aspect` is width over height.
ViewCamera fittingView(const Vec3& min, const Vec3& max, double aspect);

// Eight-bit RGB, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

inline constexpr uint8_t kBackground[3] = {236, 239, 243};

// Draws the scene's visible meshes: mesh entities, transforms that reference a mesh (an
// entity or an instance mesh, by path) and every matrix of an instance info (whose path
// names the mesh). Face material ids pick the material asset of that id; a face without one
// is light grey. Indices outside the points, and faces of fewer than three corners, are
// skipped. `camera` null picks the scene's camera entity or the fitting view.
Picture renderScene(const ms::Scene& scene, const ViewCamera* camera, int width, int height);

// PNG bytes of the picture; empty when it has no pixel.
std::string encodePng(const Picture& picture);

// The client's side, for tests and the demo: posts a screenshot message to the scene server
// on 127.0.0.1:port and returns the reply's PNG bytes; empty when the reply is not 200 or
// does not arrive within `limit`.
std::string requestScreenshot(uint16_t port, std::chrono::seconds limit);

// What the scene server needs to answer screenshot requests; thread-safe.
class Screenshots {
public:
    // Picture size; 960 x 540 by default, each clamped to 1..4096.
    void setSize(int width, int height);
    // Takes the camera of a whole camera command (5) received on the renderer socket;
    // ignores every other exchange.
    void follow(const NativeExchange& exchange);
    void setCamera(std::optional<ViewCamera> camera);
    std::optional<ViewCamera> camera() const;
    // Cameras taken so far, and a wait until there are at least `count` (false at the
    // limit).
    uint64_t camerasReceived() const;
    bool waitForCameras(uint64_t count, std::chrono::milliseconds limit) const;

    // The scene drawn with the camera and size, as PNG.
    std::string png(const ms::Scene& scene) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cameraArrived_;
    int width_ = 960;
    int height_ = 540;
    std::optional<ViewCamera> camera_;
    uint64_t cameras_ = 0;
};

}  // namespace standin
