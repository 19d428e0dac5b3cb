#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ByteCountText.h"

namespace {

TEST(ByteCountText, AFileSizeInTheUnitThatSuitsIt) {
    constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0 bytes"},           {1, "1 byte"},          {12, "12 bytes"},
        {1023, "1023 bytes"},     {1024, "1.0 KiB"},      {4608, "4.5 KiB"},
        {MiB - 52, "1023.9 KiB"}, {MiB - 51, "1.0 MiB"},  // not "1024.0 KiB"
        {MiB, "1.0 MiB"},         {12897485, "12.3 MiB"}, {5 * 1024 * MiB, "5120.0 MiB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(FileSizeText(bytes), text) << bytes;
    }
}

}  // namespace
