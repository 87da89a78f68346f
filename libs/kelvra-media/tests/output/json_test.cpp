// The stored forms of the encoder preference and the recording container.
#include <gtest/gtest.h>

#include "kelvra/media/output/json.hpp"

namespace {

using namespace kelvra_media::output;
namespace json = kelvra::json;

// Writes encoder and container values as JSON strings holding their variant names, reads them
// back, and checks that unknown names and wrong types give errors.
TEST(OutputEncoderJson, WritesAndReadsTheVariantName) {
    for (auto e : {Encoder::Cpu, Encoder::Nvidia, Encoder::IntelAmd, Encoder::System}) {
        auto text = json::write_compact(e);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, fmt::format("\"{}\"", e));
        EXPECT_EQ(json::read<Encoder>(*text), e);
    }
    // The object form, with the variant as its key and null as the value, is accepted on reading
    // as well as the plain string.
    EXPECT_EQ(json::read<Encoder>(R"({"IntelAmd":null})"), Encoder::IntelAmd);
    auto bad = json::read<Encoder>(R"("Intel")");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("unknown variant `Intel`, expected one of `Cpu`, `Nvidia`, "
                                               "`IntelAmd`, `System`"))
        << bad.error().text();
    // A number is refused; variants have no numeric form.
    EXPECT_FALSE(json::read<Encoder>("3"));
}

TEST(OutputContainerJson, WritesAndReadsTheVariantName) {
    EXPECT_EQ(json::write_compact(Container::Mp4), "\"Mp4\"");
    EXPECT_EQ(json::write_compact(Container::Mkv), "\"Mkv\"");
    EXPECT_EQ(json::read<Container>(R"("Mkv")"), Container::Mkv);
    // Names are case-sensitive, so the lower-case spelling is an unknown variant.
    auto bad = json::read<Container>(R"("mp4")");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("unknown variant `mp4`")) << bad.error().text();
}

}  // namespace
