// How much memory the converter asks for. The counting operator new below serves this whole test
// program but counts only while a test asks it to, on that test's thread.
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

namespace {
thread_local bool counting = false;
thread_local size_t counted = 0;
}

// Every plain form is replaced, so that each allocation is released by the same allocator; the
// aligned forms are left to the library as a whole.
void* operator new(size_t size)
{
    if (counting)
        counted += size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace qm {
namespace {

    // Fuzzing converts thousands of small inputs a second: each must cost memory in proportion to
    // its size, not a fixed megabyte.
    TEST(DiskImageConverter, SmallInputsNeedLittleMemory)
    {
        TemporaryFolder folder;
        auto source = folder.path() / "small.img";
        testing::writeText(source, std::string(4096, 'x'));
        counted = 0;
        counting = true;
        DiskImageConverter::convertQCOW2(source, folder.path() / "small.raw");
        counting = false;
        EXPECT_LT(counted, 64u * 1024);
        EXPECT_EQ(testing::readFile(folder.path() / "small.raw").size(), 4096u);
    }

}
}
