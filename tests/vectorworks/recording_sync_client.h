// Installs sync-client operations that record every forwarded call as one line of text,
// for tests of the observers. The previous operations come back when it goes.
//
// Line forms (numbers with %g, names as UTF-8):
//   beginObject <name> <flag> m=<16 numbers>
//   addMesh <part> v=<vertex count> i=<index count> uv=<0|1>
//   endObject | instanceObject <source> <name> <flag> m=<16 numbers> | removeObject <name>
//   beginMaterial <name> | clearMaterial <name> | setMaterialType <name> <index>
//   setMaterialInt|Float|String <name> <key> <value>
//   addLight <path> | removeLight <name> | setLightInt|Float|String <name> <key> <value>
//   setLightFloats <name> <key> <count numbers> | sendCamera <9 numbers> fov=<number>
//   openModel | flush
// The arrays of the last addMesh and each sendCamera are kept whole as well.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "mu/text.h"
#include "vectorworks/sync_client.h"

namespace test_support {

// Each installed lambda captures this, so the shared operations stay usable only while this object
// lives; the destructor restores the table found at construction, so nested recorders must end in
// the reverse order of their creation.
class RecordingSyncClient {
public:
    // The arrays of one addMesh call, copied out of the caller's buffers: three floats per vertex
    // for positions and normals, two for uvs; an array stays empty when its pointer was null.
    struct Mesh {
        std::string part;
        std::vector<float> positions, normals, uvs;
        std::vector<int32_t> indices;
    };

    // Members are initialised before the body runs, so saved_ copies the table before install()
    // overwrites it.
    RecordingSyncClient() : saved_(vectorworks::syncClientOps()) { install(); }
    ~RecordingSyncClient() { vectorworks::syncClientOps() = saved_; }
    // A copy would hold no lambdas of its own, and its destructor would restore the table while
    // this object's lambdas were still expected in it.
    RecordingSyncClient(const RecordingSyncClient&) = delete;
    RecordingSyncClient& operator=(const RecordingSyncClient&) = delete;

    // Returns a copy taken under the lock, so a test can read it while other threads keep
    // recording.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Mesh> meshes() const {
        std::lock_guard lock(mutex_);
        return meshes_;
    }
    // Drops everything recorded so far but keeps the installed operations, openModelResult and
    // flushDelivers, so a test can discard setup traffic and go on recording.
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        meshes_.clear();
        cameras_.clear();
    }
    std::vector<std::pair<vectorworks::CameraBlock, float>> cameras() const {
        std::lock_guard lock(mutex_);
        return cameras_;
    }

    // Returned as is by every openModel call; a test sets it before the call it wants to affect.
    int32_t openModelResult = 0;
    std::atomic<bool> flushDelivers{true};  // what each flush answers

    // %g keeps at most six significant digits and drops trailing zeros, so 1.0 prints as 1 and
    // 1234567 as 1.23457e+06; 32 characters hold any such result.
    static std::string number(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    static std::string utf8(const std::u16string& text) { return mu::ConvertWideToUtf8(text); }

private:
    // Takes the line by value and moves it into the log, so the string a caller built is not
    // copied again.
    void record(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }
    // Joins with single spaces and no trailing space; a count of 0 gives an empty string.
    static std::string numbers(const float* values, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            if (i)
                text += ' ';
            text += number(values[i]);
        }
        return text;
    }

    // Every lambda formats its arguments into one line and appends it under mutex_, so lines from
    // several threads stay whole and keep the order in which they took the lock.
    void install() {
        using std::u16string;
        auto& ops = vectorworks::syncClientOps();
        ops.openModel = [this] {
            record("openModel");
            return openModelResult;
        };
        ops.flush = [this] {
            record("flush");
            return flushDelivers.load();
        };
        ops.beginObject = [this](const u16string& name, const vectorworks::Matrix16& m,
                                 int32_t flag) {
            record("beginObject " + utf8(name) + " " + std::to_string(flag) +
                   " m=" + numbers(m.data(), m.size()));
        };
        ops.addMesh = [this](const u16string& part, int32_t vertexCount, const float* positions,
                             const float* normals, const float* uvs, int32_t indexCount,
                             const int32_t* indices) {
            Mesh mesh{utf8(part), {}, {}, {}, {}};
            // A negative vertex count is treated as zero, so the copy lengths below stay
            // non-negative; the line still prints the count as given, for example v=-1 with no
            // vertices copied.
            const size_t v = vertexCount > 0 ? size_t(vertexCount) : 0;
            if (positions)
                mesh.positions.assign(positions, positions + 3 * v);
            if (normals)
                mesh.normals.assign(normals, normals + 3 * v);
            if (uvs)
                mesh.uvs.assign(uvs, uvs + 2 * v);
            if (indices && indexCount > 0)
                mesh.indices.assign(indices, indices + indexCount);
            // The line and the mesh go in under one lock, so the n-th addMesh line since the last
            // clear always matches meshes()[n].
            std::lock_guard lock(mutex_);
            calls_.push_back("addMesh " + mesh.part + " v=" + std::to_string(vertexCount) +
                             " i=" + std::to_string(indexCount) + " uv=" + (uvs ? "1" : "0"));
            meshes_.push_back(std::move(mesh));
        };
        ops.endObject = [this] { record("endObject"); };
        ops.instanceObject = [this](const u16string& source, const u16string& name,
                                    const vectorworks::Matrix16& m, int32_t flag) {
            record("instanceObject " + utf8(source) + " " + utf8(name) + " " +
                   std::to_string(flag) + " m=" + numbers(m.data(), m.size()));
        };
        ops.removeObject = [this](const u16string& name) { record("removeObject " + utf8(name)); };
        // Recorded by name only; the three point arrays are not read.
        ops.addTriangle = [this](const u16string& name, const float*, const float*, const float*) {
            record("addTriangle " + utf8(name));
        };
        ops.beginMaterial = [this](const u16string& name) {
            record("beginMaterial " + utf8(name));
        };
        ops.clearMaterial = [this](const u16string& name) {
            record("clearMaterial " + utf8(name));
        };
        ops.setMaterialType = [this](const u16string& name, int32_t index) {
            record("setMaterialType " + utf8(name) + " " + std::to_string(index));
        };
        ops.setMaterialInt = [this](const u16string& name, const u16string& key, int32_t value) {
            record("setMaterialInt " + utf8(name) + " " + utf8(key) + " " + std::to_string(value));
        };
        ops.setMaterialFloat = [this](const u16string& name, const u16string& key, float value) {
            record("setMaterialFloat " + utf8(name) + " " + utf8(key) + " " + number(value));
        };
        ops.setMaterialString = [this](const u16string& name, const u16string& key,
                                       const u16string& value) {
            record("setMaterialString " + utf8(name) + " " + utf8(key) + " " + utf8(value));
        };
        ops.addLight = [this](const u16string& path) { record("addLight " + utf8(path)); };
        ops.removeLight = [this](const u16string& name) { record("removeLight " + utf8(name)); };
        ops.setLightInt = [this](const u16string& name, const u16string& key, int32_t value) {
            record("setLightInt " + utf8(name) + " " + utf8(key) + " " + std::to_string(value));
        };
        ops.setLightFloat = [this](const u16string& name, const u16string& key, float value) {
            record("setLightFloat " + utf8(name) + " " + utf8(key) + " " + number(value));
        };
        ops.setLightString = [this](const u16string& name, const u16string& key,
                                    const u16string& value) {
            record("setLightString " + utf8(name) + " " + utf8(key) + " " + utf8(value));
        };
        ops.setLightFloats = [this](const u16string& name, const u16string& key,
                                    const float* values, int32_t count) {
            record("setLightFloats " + utf8(name) + " " + utf8(key) + " " +
                   numbers(values, count > 0 && values ? size_t(count) : 0));
        };
        // As in addMesh, the text line and the kept camera are appended under one lock, so the
        // n-th sendCamera line matches cameras()[n].
        ops.sendCamera = [this](const vectorworks::CameraBlock& camera, float fov) {
            std::lock_guard lock(mutex_);
            calls_.push_back("sendCamera " + numbers(camera.data(), camera.size()) +
                             " fov=" + number(fov));
            cameras_.emplace_back(camera, fov);
        };
    }

    // The operations table as it was at construction, restored whole by the destructor.
    vectorworks::SyncClientOps saved_;
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Mesh> meshes_;
    std::vector<std::pair<vectorworks::CameraBlock, float>> cameras_;
};

}  // namespace test_support
