// Helpers that run a kernel test once per build: each build is selected by
// forcing the dispatcher's level, so the wrappers themselves are exercised.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mu/kernels/isa.h"

namespace mu::test {

struct KernelBuild {
    const char* name;
    kernels::IsaLevel level;
};

inline void PrintTo(const KernelBuild& build, std::ostream* os) {
    *os << build.name;
}

// Every build this processor can run, the scalar fallback first.
inline std::vector<KernelBuild> AvailableBuilds() {
    using kernels::IsaLevel;
    const auto detected = static_cast<int>(kernels::DetectIsaLevel());
    std::vector<KernelBuild> builds{{"fallback", IsaLevel::Sse2}};
    if (detected >= static_cast<int>(IsaLevel::Sse41))
        builds.push_back({"sse41", IsaLevel::Sse41});
    if (detected >= static_cast<int>(IsaLevel::Avx))
        builds.push_back({"avx", IsaLevel::Avx});
    if (detected >= static_cast<int>(IsaLevel::Avx512Skx))
        builds.push_back({"avx512", IsaLevel::Avx512Skx});
    return builds;
}

// Forces a build for the lifetime of the object, then restores the probed level.
class ScopedBuild {
public:
    explicit ScopedBuild(kernels::IsaLevel level) { kernels::OverrideIsaLevel(level); }
    ~ScopedBuild() { kernels::OverrideIsaLevel(kernels::DetectIsaLevel()); }
    ScopedBuild(const ScopedBuild&) = delete;
    ScopedBuild& operator=(const ScopedBuild&) = delete;
};

// Parameterised fixture: TEST_P bodies run with the build of GetParam() forced.
class PerBuild : public ::testing::TestWithParam<KernelBuild> {
protected:
    ScopedBuild build_{GetParam().level};
};

inline std::string BuildName(const ::testing::TestParamInfo<KernelBuild>& info) {
    return info.param.name;
}

#define MU_INSTANTIATE_PER_BUILD(Suite)                                                         \
    INSTANTIATE_TEST_SUITE_P(Builds, Suite, ::testing::ValuesIn(::mu::test::AvailableBuilds()), \
                             ::mu::test::BuildName)

// Memory whose end touches an inaccessible page: any read or write past the last
// byte faults, so a kernel that strays beyond its count crashes the test.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t data_pages = (bytes + page - 1) / page;
        total_ = (data_pages + 1) * page;
        base_ = static_cast<unsigned char*>(
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + data_pages * page, page, PROT_NONE);
        data_ = base_ + data_pages * page - bytes;
    }
    ~GuardedBuffer() { munmap(base_, total_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    template <class T>
    T* as() {
        return reinterpret_cast<T*>(data_);
    }

private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
    size_t total_ = 0;
};

}  // namespace mu::test
