/*
 * Renders a held scene into an RGB picture with a small software rasteriser, encodes it as PNG,
 * and keeps the camera and size a scene server uses for it. renderScene gathers each mesh with the
 * matrix placing it (drawsOf) and picks a view: the camera passed in, else the scene's first
 * camera entity, else a view fitted to the bounds of everything drawn. It then sets a near plane
 * from the farthest point, moves each mesh's points to world and eye space, walks its faces as
 * triangles, and shades each one from its material colour and how squarely it faces the view.
 * Canvas clips those triangles at the near plane and fills them against a reciprocal-depth buffer.
 * Screenshots guards size, camera and camera count with one mutex; png copies them under the lock
 * and renders outside it.
 */
#include "tools/standin_renderer/screenshot.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_map>

#include "ms/camera.h"
#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/message.h"
#include "ms/scene.h"
#include "tools/standin_renderer/native_commands.h"

namespace standin {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Colour for faces whose material id has no entry in the colour map, including id -1 given to
// faces past the material ids.
constexpr uint8_t kNoMaterial[3] = {200, 200, 200};
// The only exchange command follow accepts; exchanges with any other command are ignored.
constexpr int32_t kCameraCommand = 5;

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalized(Vec3 v) {
    const double length = std::sqrt(dot(v, v));
    // A zero vector comes back unchanged rather than divided by zero; Canvas relies on this to
    // spot a degenerate right axis by its zero length.
    return length > 0 ? v * (1 / length) : v;
}

// A point placed by a matrix of mu's layout (columns: axis images, then translation).
Vec3 place(const mu::float4x4& m, const mu::float3& p) {
    return {double(m.m[0].x) * p.x + double(m.m[1].x) * p.y + double(m.m[2].x) * p.z + m.m[3].x,
            double(m.m[0].y) * p.x + double(m.m[1].y) * p.y + double(m.m[2].y) * p.z + m.m[3].y,
            double(m.m[0].z) * p.x + double(m.m[1].z) * p.y + double(m.m[2].z) * p.z + m.m[3].z};
}

bool visible(const ms::Transform& t) {
    // Unset visibility counts as visible; otherwise any of the low three bits being set makes the
    // entity visible.
    return t.visibility.isUnset() || (t.visibility.bits & 7) != 0;
}

// The transform's matrix; a member left unset (a component not finite) takes its neutral
// value, as a renderer reads it.
mu::float4x4 matrixOf(const ms::Transform& t) {
    const auto finite = [](std::initializer_list<float> values) {
        for (float v : values)
            if (!std::isfinite(v))
                return false;
        return true;
    };
    // Each group is replaced as a whole when any of its components is not finite, e.g. a rotation
    // with one NaN becomes the identity (0,0,0,1) while position and scale are kept.
    ms::Transform neutral;
    neutral.position =
        finite({t.position.x, t.position.y, t.position.z}) ? t.position : mu::float3{0, 0, 0};
    neutral.rotation = finite({t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w})
                           ? t.rotation
                           : mu::quatf{0, 0, 0, 1};
    neutral.scale = finite({t.scale.x, t.scale.y, t.scale.z}) ? t.scale : mu::float3{1, 1, 1};
    return neutral.toMatrix();
}

// A mesh borrowed from the scene, paired with the matrix that places it; draws must not outlive
// the scene.
struct Draw {
    const ms::Mesh* mesh;
    mu::float4x4 matrix;
};

std::vector<Draw> drawsOf(const ms::Scene& scene) {
    // Instance meshes are indexed first and entities second, so an entity mesh with the same path
    // replaces the instance mesh in the map.
    std::unordered_map<std::string, const ms::Mesh*> meshes;
    for (const auto& list : {&scene.instance_meshes, &scene.entities})
        for (const auto& e : *list)
            if (const auto* mesh = dynamic_cast<const ms::Mesh*>(e.get()))
                meshes[mesh->path] = mesh;
    const auto find = [&](const std::string& path) -> const ms::Mesh* {
        const auto it = meshes.find(path);
        return it == meshes.end() ? nullptr : it->second;
    };
    std::vector<Draw> draws;
    for (const auto& e : scene.entities) {
        if (!visible(*e))
            continue;
        // A mesh entity draws itself; any other entity with a reference draws the referenced mesh
        // under its own matrix, and a reference naming no known mesh draws nothing.
        if (const auto* mesh = dynamic_cast<const ms::Mesh*>(e.get()))
            draws.push_back({mesh, matrixOf(*e)});
        else if (const ms::Mesh* source = e->reference.empty() ? nullptr : find(e->reference))
            draws.push_back({source, matrixOf(*e)});
    }
    // Instance-info matrices are used as they are: no visibility test and no replacement of
    // non-finite members.
    for (const auto& info : scene.instance_infos)
        if (const ms::Mesh* source = find(info->path))
            for (const mu::float4x4& m : info->transforms) draws.push_back({source, m});
    return draws;
}

// A colour written "#RRGGBB" (a terminating zero may follow); nothing otherwise.
std::optional<std::array<uint8_t, 3>> hexColour(const ms::MaterialProperty& p) {
    const char* bytes = p.getArray<char>();
    size_t n = p.data.size();
    if (!bytes || n < 7)
        return std::nullopt;
    while (n > 7 && bytes[n - 1] == '\0') --n;
    if (n != 7 || bytes[0] != '#')
        return std::nullopt;
    std::array<uint8_t, 3> colour{};
    for (size_t i = 0; i < 6; ++i) {
        const char c = bytes[1 + i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        // Two digits make each channel: i / 2 picks the channel and the earlier digit is shifted
        // up by 16, so "#ff8000" gives 15*16+15 = 255, 8*16+0 = 128 and 0.
        colour[i / 2] = uint8_t(colour[i / 2] * 16 + digit);
    }
    return colour;
}

// Each material's colour: its "diffuse_color" vector, else its "Diffuse (Color)" text.
std::map<int32_t, std::array<uint8_t, 3>> materialColours(const ms::Scene& scene) {
    std::map<int32_t, std::array<uint8_t, 3>> colours;
    const auto byte = [](float v) {
        // NaN becomes 0, then the value is clamped to 0..1, scaled to 255 and rounded, e.g. 0.5
        // gives 127.5 and so 128.
        return uint8_t(std::lround(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255));
    };
    for (const auto& asset : scene.assets) {
        const auto* material = dynamic_cast<const ms::Material*>(asset.get());
        if (!material)
            continue;
        // The text property is only consulted when there is no vector property; text that does not
        // parse leaves the material without an entry, so its faces take kNoMaterial.
        if (const ms::MaterialProperty* p = material->findProperty("diffuse_color")) {
            const mu::float4 c = p->get<mu::float4>();
            colours[material->id] = {byte(c.x), byte(c.y), byte(c.z)};
        } else if (const ms::MaterialProperty* text = material->findProperty("Diffuse (Color)")) {
            if (const auto colour = hexColour(*text))
                colours[material->id] = *colour;
        }
    }
    return colours;
}

// Every face of a mesh as corner index triples (polygons as fans), each with its face's
// material id; corners outside the points are left out.
template <class Visit>
void forEachTriangle(const ms::Mesh& mesh, Visit visit) {
    const size_t points = mesh.points.size();
    const size_t corners = mesh.indices.size();
    // With this flag only the low 16 bits of each face's material id are used.
    const bool halves = (mesh.mesh_flags & ms::Mesh::MaterialIdHalves) != 0;
    const auto inRange = [&](int32_t i) { return i >= 0 && size_t(i) < points; };
    const auto materialOf = [&](size_t face) {
        if (face >= mesh.material_ids.size())
            return int32_t(-1);
        const int32_t id = mesh.material_ids[face];
        return halves ? int32_t(id & 0xffff) : id;
    };
    const auto emit = [&](size_t a, size_t b, size_t c, int32_t material) {
        const int32_t ia = mesh.indices[a], ib = mesh.indices[b], ic = mesh.indices[c];
        if (inRange(ia) && inRange(ib) && inRange(ic))
            visit(ia, ib, ic, material);
    };
    // Without face counts the indices are read as consecutive triples; one or two trailing indices
    // are ignored, e.g. seven indices give faces 0 and 1.
    if (mesh.face_vertex_counts.empty()) {
        for (size_t f = 0; 3 * f + 2 < corners; ++f)
            emit(3 * f, 3 * f + 1, 3 * f + 2, materialOf(f));
        return;
    }
    size_t first = 0;
    for (size_t f = 0; f < mesh.face_vertex_counts.size(); ++f) {
        const int32_t n = mesh.face_vertex_counts[f];
        // A negative count or one running past the indices stops the whole mesh here; faces before
        // it have already been visited.
        if (n < 0 || first + size_t(n) > corners)
            return;
        // A fan from the face's first corner: a quad starting at corner f gives (f, f+1, f+2) and
        // (f, f+2, f+3); counts below three emit nothing but still advance first.
        for (int32_t k = 2; k < n; ++k)
            emit(first, first + size_t(k) - 1, first + size_t(k), materialOf(f));
        first += size_t(n);
    }
}

// The bounds of every point drawn; min above max when there is none.
std::pair<Vec3, Vec3> boundsOf(const std::vector<Draw>& draws) {
    // The starting values leave lo above hi when no point is drawn, which fittingView detects
    // through lo.x <= hi.x failing.
    Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const Draw& d : draws)
        for (const mu::float3& p : d.mesh->points) {
            const Vec3 q = place(d.matrix, p);
            lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
            hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
        }
    return {lo, hi};
}

std::optional<ViewCamera> sceneCamera(const ms::Scene& scene) {
    for (const auto& e : scene.entities)
        if (const auto* c = dynamic_cast<const ms::Camera*>(e.get())) {
            // A camera entity looks down its local -z with +y up; its field of view is
            // vertical.
            const mu::float4x4 m = matrixOf(*c);
            ViewCamera camera;
            // The translation column gives the position, the negated z column the view direction
            // and the y column the up direction.
            camera.position = {m.m[3].x, m.m[3].y, m.m[3].z};
            camera.direction = {-m.m[2].x, -m.m[2].y, -m.m[2].z};
            camera.up = {m.m[1].x, m.m[1].y, m.m[1].z};
            // A field of view outside the open range 0..180 keeps ViewCamera's default of 60.
            if (c->field_of_view > 0 && c->field_of_view < 180)
                camera.fieldOfView = c->field_of_view;
            return camera;
        }
    return std::nullopt;
}

// The rasteriser's target: colour and the reciprocal depth of the nearest surface.
class Canvas {
public:
    // The depth buffer starts at 0, a reciprocal depth that any surface in front of the eye beats,
    // and every pixel starts as kBackground.
    Canvas(int width, int height, const ViewCamera& camera)
        : width_(width), height_(height), depth_(size_t(width) * size_t(height), 0) {
        picture_.width = width;
        picture_.height = height;
        picture_.rgb.resize(size_t(width) * size_t(height) * 3);
        for (size_t i = 0; i < picture_.rgb.size(); ++i) picture_.rgb[i] = kBackground[i % 3];
        eye_ = camera.position;
        forward_ = normalized(camera.direction);
        right_ = normalized(cross(forward_, camera.up));
        if (dot(right_, right_) == 0)  // up along the view: any sideways axis does
            right_ = normalized(
                cross(forward_, std::abs(forward_.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0}));
        // Recomputing up as right × forward makes the basis orthogonal even when the given up
        // leans towards the view direction.
        up_ = cross(right_, forward_);
        const double fov = std::clamp(camera.fieldOfView, 1.0, 179.0);
        // The focal length is in pixels and spans half the width over half the field of view, e.g.
        // width 960 and 60 degrees give 480 / tan(30°) ≈ 831.4.
        focal_ = width / 2.0 / std::tan(fov * kPi / 360);
    }

    // Eye space: x right, y up, z along the view.
    Vec3 toEye(Vec3 world) const {
        const Vec3 d = world - eye_;
        return {dot(d, right_), dot(d, up_), dot(d, forward_)};
    }

    void setNear(double nearPlane) { near_ = nearPlane; }

    // A triangle in eye space, clipped at the near plane and filled in one colour.
    void triangle(const Vec3 (&eye)[3], const uint8_t colour[3]) {
        // Each corner in front of the plane is kept and each edge crossing it adds its crossing,
        // so at most four corners remain; e.g. a corner at z = -1, the next at z = 3 and near 1
        // cross at t = 0.5.
        Vec3 polygon[4];
        int n = 0;
        for (int i = 0; i < 3; ++i) {
            const Vec3 a = eye[i], b = eye[(i + 1) % 3];
            if (a.z >= near_)
                polygon[n++] = a;
            if ((a.z >= near_) != (b.z >= near_))
                polygon[n++] = a + (b - a) * ((near_ - a.z) / (b.z - a.z));
        }
        for (int k = 2; k < n; ++k) fill(polygon[0], polygon[k - 1], polygon[k], colour);
    }

    // Moves the picture out, leaving the canvas's own picture empty, so it is taken once, after
    // all triangles.
    Picture take() { return std::move(picture_); }

private:
    struct Projected {
        double x, y, w;  // pixel position and 1 / depth
    };
    Projected project(Vec3 e) const {
        // Rows run from the top, hence y is subtracted; 1/z is kept because it interpolates
        // linearly across the screen.
        return {width_ / 2.0 + focal_ * e.x / e.z, height_ / 2.0 - focal_ * e.y / e.z, 1 / e.z};
    }

    void fill(Vec3 a, Vec3 b, Vec3 c, const uint8_t colour[3]) {
        const Projected p[3] = {project(a), project(b), project(c)};
        const double area =
            (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
        // Written as a negation so a NaN area also returns; edge-on triangles of zero area are
        // skipped.
        if (!(std::abs(area) > 1e-12))
            return;
        for (const Projected& q : p)
            if (!std::isfinite(q.x) || !std::isfinite(q.y))
                return;
        const double left = std::min({p[0].x, p[1].x, p[2].x});
        const double right = std::max({p[0].x, p[1].x, p[2].x});
        const double top = std::min({p[0].y, p[1].y, p[2].y});
        const double bottom = std::max({p[0].y, p[1].y, p[2].y});
        // Wholly beside the picture: nothing to fill (and no pixel bound out of range).
        if (right < 0 || left > width_ - 1.0 || bottom < 0 || top > height_ - 1.0)
            return;
        const int x0 = int(std::max(0.0, std::floor(left)));
        const int x1 = int(std::min(width_ - 1.0, std::ceil(right)));
        const int y0 = int(std::max(0.0, std::floor(top)));
        const int y1 = int(std::min(height_ - 1.0, std::ceil(bottom)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                // Coverage is tested at pixel centres.
                const double px = x + 0.5, py = y + 0.5;
                // Barycentric weights from the edge functions, signed as the area.
                const double w0 =
                    ((p[1].x - px) * (p[2].y - py) - (p[2].x - px) * (p[1].y - py)) / area;
                const double w1 =
                    ((p[2].x - px) * (p[0].y - py) - (p[0].x - px) * (p[2].y - py)) / area;
                const double w2 = 1 - w0 - w1;
                // Dividing by the signed area makes all three weights non-negative inside the
                // triangle for either winding.
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                const double w = w0 * p[0].w + w1 * p[1].w + w2 * p[2].w;
                const size_t i = size_t(y) * size_t(width_) + size_t(x);
                // A larger reciprocal depth is nearer; at equal depth the triangle drawn first
                // keeps the pixel.
                if (w <= depth_[i])
                    continue;
                depth_[i] = w;
                std::copy(colour, colour + 3, picture_.rgb.begin() + std::ptrdiff_t(i * 3));
            }
    }

    int width_, height_;
    std::vector<double> depth_;
    Picture picture_;
    Vec3 eye_, forward_, right_, up_;
    double focal_ = 1;
    double near_ = 1e-3;
};

}  // namespace

ViewCamera fittingView(const Vec3& lo, const Vec3& hi, double aspect) {
    ViewCamera camera;
    camera.up = {0, 0, 1};
    camera.direction = normalized({1, 1.4, -0.8});
    // Empty bounds, or NaN ones, put the camera ten units back from the origin along the view
    // direction.
    if (!(lo.x <= hi.x)) {
        camera.position = camera.direction * -10;
        return camera;
    }
    const Vec3 centre = (lo + hi) * 0.5;
    // The radius has a floor so that a single point still yields a positive distance.
    const double radius = std::max(std::sqrt(dot(hi - centre, hi - centre)), 1e-6);
    // The narrower of the two fields of view decides the distance.
    const double half = camera.fieldOfView * kPi / 360;
    // For a wide picture the vertical half-angle is narrower: aspect 16/9 at half 30° gives
    // atan(0.577 / 1.778) ≈ 18°.
    const double narrow = aspect >= 1 ? std::atan(std::tan(half) / aspect) : half;
    // At radius / sin(narrow) the sphere just touches the narrower field; 1.05 adds a 5% margin.
    camera.position = centre - camera.direction * (radius / std::sin(narrow) * 1.05);
    return camera;
}

ViewCamera cameraFromBlock(const float block[9], float fieldOfView) {
    ViewCamera camera;
    // The first two floats swap places and the position is scaled by 10, e.g. block values 1, 2, 3
    // give the position (20, 10, 30); direction and up swap the same way.
    camera.position = {block[1] * 10.0, block[0] * 10.0, block[2] * 10.0};
    camera.direction = {block[4], block[3], block[5]};
    camera.up = {block[7], block[6], block[8]};
    if (std::isfinite(fieldOfView) && fieldOfView > 0)
        camera.fieldOfView = fieldOfView;
    return camera;
}

Picture renderScene(const ms::Scene& scene, const ViewCamera* camera, int width, int height) {
    const std::vector<Draw> draws = drawsOf(scene);
    const double aspect = double(width) / double(height);
    // An explicit camera wins over the scene's camera entity, and bounds are only computed when
    // neither exists.
    std::optional<ViewCamera> chosen = camera ? std::optional(*camera) : sceneCamera(scene);
    if (!chosen) {
        const auto [lo, hi] = boundsOf(draws);
        chosen = fittingView(lo, hi, aspect);
    }
    Canvas canvas(width, height, *chosen);

    // The near plane: a small share of the distance to the farthest point drawn.
    double farthest = 0;
    // Declared outside the loop and cleared for each draw so its storage is reused.
    std::vector<Vec3> eye;
    for (const Draw& d : draws)
        for (const mu::float3& p : d.mesh->points)
            farthest = std::max(farthest, canvas.toEye(place(d.matrix, p)).z);
    // For example, a farthest depth of 500 gives a near plane at 0.05; points behind the eye never
    // raise the farthest depth.
    canvas.setNear(std::max(farthest * 1e-4, 1e-6));

    const auto colours = materialColours(scene);
    const Vec3 forward = normalized(chosen->direction);
    for (const Draw& d : draws) {
        eye.clear();
        std::vector<Vec3> world;
        world.reserve(d.mesh->points.size());
        for (const mu::float3& p : d.mesh->points) world.push_back(place(d.matrix, p));
        eye.reserve(world.size());
        for (const Vec3& w : world) eye.push_back(canvas.toEye(w));
        forEachTriangle(*d.mesh, [&](int32_t a, int32_t b, int32_t c, int32_t material) {
            const auto found = colours.find(material);
            const uint8_t* base = found == colours.end() ? kNoMaterial : found->second.data();
            // A light at the eye: full colour facing it, a quarter edge on; both sides lit.
            const Vec3 normal = normalized(cross(world[b] - world[a], world[c] - world[a]));
            // Uses the absolute cosine, so back faces are lit too: a face at 60° to the view gets
            // 0.25 + 0.75 * 0.5 = 0.625, turning 200 into 125; a degenerate triangle with a zero
            // normal gets 0.25.
            const double light = 0.25 + 0.75 * std::abs(dot(normal, forward));
            uint8_t shaded[3];
            for (int k = 0; k < 3; ++k) shaded[k] = uint8_t(std::lround(base[k] * light));
            const Vec3 corners[3] = {eye[a], eye[b], eye[c]};
            canvas.triangle(corners, shaded);
        });
    }
    return canvas.take();
}

std::string encodePng(const Picture& picture) {
    std::string bytes;
    // A non-positive size, or a buffer whose length is not width × height × 3, gives empty bytes.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != size_t(picture.width) * size_t(picture.height) * 3)
        return bytes;
    // Each chunk the encoder produces is appended to the string; the row stride of width × 3
    // matches the tightly packed rows.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                       size_t(size));
        },
        &bytes, picture.width, picture.height, 3, picture.rgb.data(), picture.width * 3);
    return bytes;
}

std::string requestScreenshot(uint16_t port, std::chrono::seconds limit) {
    try {
        // The timeout covers the session's sends and receives; any Poco exception, such as a
        // refused connection or a timeout, yields an empty string.
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        session.setTimeout(Poco::Timespan(limit.count(), 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/screenshot");
        std::ostringstream body;
        ms::ScreenshotMessage().serialize(body);
        request.setContentLength(std::streamsize(body.str().size()));
        session.sendRequest(request) << body.str();
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        std::string png;
        Poco::StreamCopier::copyToString(in, png);
        // The body is read before the status is checked and is discarded unless the status is 200.
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK ? png : std::string();
    } catch (const Poco::Exception&) {
        return {};
    }
}

void Screenshots::setSize(int width, int height) {
    std::lock_guard lock(mutex_);
    width_ = std::clamp(width, 1, 4096);
    height_ = std::clamp(height, 1, 4096);
}

void Screenshots::follow(const NativeExchange& exchange) {
    // Requires exactly one 36-byte block, the nine floats, and at least one float; only the first
    // float is used as the field of view.
    if (exchange.command != kCameraCommand || !exchange.error.empty() ||
        exchange.blocks.size() != 1 || exchange.blocks[0].size() != 36 || exchange.floats.empty())
        return;
    float block[9];
    // Copies the bytes into float storage instead of reading the byte buffer in place as floats.
    std::memcpy(block, exchange.blocks[0].data(), sizeof block);
    setCamera(cameraFromBlock(block, exchange.floats[0]));
}

void Screenshots::setCamera(std::optional<ViewCamera> camera) {
    {
        std::lock_guard lock(mutex_);
        // Passing nullopt clears the camera without counting it; only real cameras raise the count
        // that waitForCameras compares against.
        camera_ = camera;
        if (camera)
            ++cameras_;
    }
    // Notifies after the lock is released, so woken waiters do not block on the mutex at once.
    cameraArrived_.notify_all();
}

std::optional<ViewCamera> Screenshots::camera() const {
    std::lock_guard lock(mutex_);
    return camera_;
}

uint64_t Screenshots::camerasReceived() const {
    std::lock_guard lock(mutex_);
    return cameras_;
}

bool Screenshots::waitForCameras(uint64_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate form ignores spurious wakeups and returns true at once when the count is
    // already reached; false means the count was still short when the limit expired.
    return cameraArrived_.wait_for(lock, limit, [&] { return cameras_ >= count; });
}

std::string Screenshots::png(const ms::Scene& scene) const {
    int width, height;
    std::optional<ViewCamera> camera;
    {
        // Size and camera are copied under the lock and the rendering runs outside it, so
        // setCamera and follow are not held up while a picture is drawn; the scene itself is not
        // guarded by this lock.
        std::lock_guard lock(mutex_);
        width = width_;
        height = height_;
        camera = camera_;
    }
    return encodePng(renderScene(scene, camera ? &*camera : nullptr, width, height));
}

}  // namespace standin
