// The files the link writes into the asset folder for the renderer (texture maps, light
// profiles), which the renderer reads by path. Each is written as a call of the running
// link, so that a listener call of a stopped link leaves none behind: the next start has
// cleared the folder, and a newer link must not be handed the stopped link's file.
#pragma once

#include <functional>
#include <string>

namespace vectorworks {

// Writes the file at `path` as a call of the running link: `write` fills a staging file
// in the same folder (the staging path handed over; false when it could not), which then
// takes the file's name only while the calling listener call may act (CallGate::act; a
// rename, which moves no bytes, and replaces an existing file only by the whole new one).
// The staging file is claimed by creating it under a name of at most 4 bytes (".0~" to
// ".zz~"): every file the link writes has a longer name, so a file whose own name and path
// the folder takes is never lost to its staging name. The staging file never stays. True
// when the file stands at `path`; false when it was not written, could not take its name,
// or the call's link has stopped.
bool writeAssetFile(const std::u16string& path,
                    const std::function<bool(const std::u16string& staging)>& write);

}  // namespace vectorworks
