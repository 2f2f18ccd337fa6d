// The stand-in program in renderer mode: the whole renderer (NativeRenderer)
// until SIGINT or SIGTERM, or until its scenario ends it. Its shared memory is
// removed on every one of these ends.
//
//   standin-renderer --renderer [option...]
//   qz_launcher.exe -pluginFile=NAME      (as the connector launches it)
//
// Options, each a separate argument:
//   --scenario ready|busy|refuse|accept-delay|no-port|disappear|updater
//   --accept-delay MS   --publish-delay MS   --ready-delay MS (negative: never ready)
//   --native-port N     --port N (scene server)
//   --log FILE          one JSON line per exchange and event
//   --query-reply TEXT  one scene-server status reply; repeat for a sequence
//   --query-empty       a status reply without texts, in the sequence
//   --int-reply N       --string-reply TEXT
//   --stop-at ENDPOINT  once a request to this scene-server endpoint (e.g. "set")
//                       has arrived, its reply is held back, {"event":"stopping"}
//                       is logged and the process stops itself with SIGSTOP: a
//                       renderer that hangs in the middle of a transfer (a test may
//                       kill it there, or continue it with SIGCONT; it then logs
//                       {"event":"continued"} and answers later requests at once)
//
// Launched with -pluginFile=NAME, the program takes further options from the
// file "standin-renderer.options" in its working folder (one argument a line),
// since a launcher gets nothing else, and logs {"event":"launched","plugin_file":NAME}.
#pragma once

#include <string>
#include <vector>

#include "tools/standin_renderer/native_renderer.h"

namespace standin {

inline constexpr const char* kOptionsFileName = "standin-renderer.options";

// True when the arguments ask for renderer mode (--renderer or -pluginFile=).
bool isRendererInvocation(int argc, char** argv);

// Parses renderer-mode arguments (the options file already merged in). False,
// with `error` set, on an unknown option or a bad value.
bool parseRendererOptions(const std::vector<std::string>& args, RendererOptions& options,
                          std::string& pluginFile, std::string& error);

// Runs renderer mode; the process exit code.
int runRendererProgram(int argc, char** argv);

}  // namespace standin
