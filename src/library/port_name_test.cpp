/*
 * Runs parse_port_name over a table of texts, one test per NameCase. Each text is either refused
 * or yields an expected kind, base and path. The accepted texts are the three numbered names,
 * hexadecimal bases in either letter case, a device path and "sim:" paths. The refused ones cover
 * a base with no room above it, zero, overflow, bad digits, decimal forms, empty text and a
 * leading space.
 */
#include "library/port_name.h"

#include <gtest/gtest.h>

#include <string>

namespace voka {
namespace {

// One row of the table: the text, whether it parses, and the fields expected when it does. For
// refused text the kind, base and path are never compared.
struct NameCase {
    std::string text;
    bool valid;
    PortName::Kind kind;
    std::uint16_t base;
    std::string path;
};

class PortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameTest, NamesAPortOrIsRefused) {
    PortName name;
    ASSERT_EQ(parse_port_name(GetParam().text, name), GetParam().valid) << GetParam().text;
    // A refused text leaves nothing to check, so the name's fields are not compared.
    if (!GetParam().valid) return;
    EXPECT_EQ(name.kind, GetParam().kind);
    EXPECT_EQ(name.base, GetParam().base);
    EXPECT_EQ(name.path, GetParam().path);
}

using enum PortName::Kind;

// 0xFFFE is the highest base accepted, because base + 1 is still 0xFFFF; a base of 0xFFFF is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(NameCase{"1", true, address, 0x378, ""}, NameCase{"2", true, address, 0x278, ""},
                      NameCase{"3", true, address, 0x3BC, ""}, NameCase{"0x378", true, address, 0x378, ""},
                      NameCase{"0xD010", true, address, 0xD010, ""}, NameCase{"0xd010", true, address, 0xD010, ""},
                      NameCase{"0xFFFE", true, address, 0xFFFE, ""},
                      NameCase{"/dev/parport0", true, device, 0, "/dev/parport0"},
                      NameCase{"sim:/tmp/box", true, simulated, 0, "/tmp/box"},
                      NameCase{"sim:box", true, simulated, 0, "box"},
                      // No status register above 0xFFFF; nothing at 0; no other forms.
                      NameCase{"0xFFFF", false, address, 0, ""}, NameCase{"0x0", false, address, 0, ""},
                      NameCase{"0x10000", false, address, 0, ""}, NameCase{"0x", false, address, 0, ""},
                      NameCase{"0x37G", false, address, 0, ""}, NameCase{"888", false, address, 0, ""},
                      NameCase{"4", false, address, 0, ""}, NameCase{"0", false, address, 0, ""},
                      NameCase{"", false, address, 0, ""}, NameCase{"sim:", false, address, 0, ""},
                      NameCase{"/", false, address, 0, ""}, NameCase{"LPT1", false, address, 0, ""},
                      NameCase{" 1", false, address, 0, ""}));

}  // namespace
}  // namespace voka
