/*
 * Checks that BlobFF::Create gives a blob with one reference and steady, writable storage for
 * sizes from zero to 1 MiB, and an empty pointer for sizes that cannot be had.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "runtime/BlobFF.h"

namespace {

using Kestro::Proc::BlobFF;

TEST(BlobFF, BlobsHoldTheirSizeAndKeepWhatIsWritten) {
    for (const uint64_t size :
         {uint64_t{0}, uint64_t{1}, uint64_t{4093}, uint64_t{176400}, uint64_t{1} << 20}) {
        SCOPED_TRACE(size);
        boost::intrusive_ptr<Kestro::IBlob> blob = BlobFF::Create(size);
        ASSERT_TRUE(blob);
        EXPECT_EQ(blob->GetRefCount(), 1u) << "the caller's reference is the only one";
        EXPECT_GE(blob->GetSize(), size);
        uint8_t* data = blob->GetData();
        ASSERT_NE(data, nullptr);
        // Cut to a byte, the pattern repeats only after 256 bytes: data[36] is 255 and data[37] is
        // 262 - 256 = 6. Bytes that land a few places off therefore show up as mismatches.
        for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
        EXPECT_EQ(blob->GetData(), data) << "the storage moved";
        for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(i * 7 + 3)) << "at " << i;
    }
}

TEST(BlobFF, SizesThatCannotBeHadGiveNoBlob) {
    for (const uint64_t size : {std::numeric_limits<uint64_t>::max(), uint64_t{1} << 62}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(BlobFF::Create(size));
    }
}

}  // namespace
