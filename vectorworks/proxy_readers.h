// The proxy-object listener's readers: for each material or light the host reports as a
// proxy object, read what the renderer needs from the host object into a proxy, keep it
// in the proxy registry and answer the host with the registry's 12-byte blob.
// Graphics-system thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host.h"
#include "platform/host_objects.h"
#include "vectorworks/proxy.h"

namespace Qz {

// Four-character tags of the tagged data the readers use.
inline constexpr int32_t kTagReference = platform::host::fourCharCode("PReF");
inline constexpr int32_t kTagPbrItem = platform::host::fourCharCode("PbIt");

// Answers the host for its input objects: lights (type 81) and materials (type 97) are
// read, other objects skipped. Each answer replaces the output (and discards the proxy
// of the blob it held). The counter numbers material proxies. Never throws.
void readProxyObjects(platform::host::ProxyObjectArgs& args, uint64_t& materialProxyCounter);

// A material proxy: the OpenPBR record when the material has one, else the classic
// shader records of families 1 to 4.
void readMaterialProxy(platform::host::ObjectAccess& host, platform::host::ObjectHandle material,
                       platform::host::ProxyObjectArgs& args, uint64_t& materialProxyCounter);
// A light proxy holding the light's UUID text; a light without a UUID leaves the
// output unchanged.
void readLightProxy(platform::host::ObjectAccess& host, platform::host::ObjectHandle light,
                    platform::host::ProxyObjectArgs& args);
// A symbol proxy (no values).
void readSymbolProxy(platform::host::ObjectHandle symbol, platform::host::ProxyObjectArgs& args);

// Fills the OpenPBR values and texture slots of the proxy; false when the host has no
// OpenPBR interface or the material is not an OpenPBR material.
bool readOpenPbrMaterial(platform::host::ObjectAccess& host, platform::host::ObjectHandle material,
                         ProxyMaterial& proxy);
// The encoded image (host format 2) of a texture slot of the OpenPBR record; false and an
// empty vector when the slot holds no image or a host step fails.
bool readOpenPbrTexture(platform::host::ObjectAccess& host,
                        const platform::host::OpenPbrData& record, size_t slot,
                        std::vector<uint8_t>& bytes);

// The object's 'PReF' reference, then the referenced object's 'PbIt' kind and colour
// (readObjectVector). True when a kind was read.
bool readObjectReference(platform::host::ObjectAccess& host, platform::host::ObjectHandle object,
                         int32_t& kind, Rgba& color);
// The object's 'PbIt' kind (type 8) and, for kind 2, its colour (type 6, three doubles;
// alpha untouched). True when a kind was read.
bool readObjectVector(platform::host::ObjectAccess& host, platform::host::ObjectHandle object,
                      int32_t& kind, Rgba& color);

}  // namespace Qz
