// A program that tests install under the renderer launcher's name. It writes, into
// the file "launch_record" of its working folder, its process id, its working
// folder and each argument after its own path, one per line; then it runs until a
// file "stop" appears there (at most two minutes) and ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof(cwd)))
        return 1;
    {
        std::ofstream record("launch_record.part", std::ios::trunc);
        record << ::getpid() << '\n' << cwd << '\n';
        for (int i = 1; i < argc; ++i) record << argv[i] << '\n';
    }
    std::rename("launch_record.part", "launch_record");  // appears whole
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end && !std::ifstream("stop"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
