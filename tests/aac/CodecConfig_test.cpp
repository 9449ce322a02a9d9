// Audio configuration reading: the forms the conformance streams and ffmpeg write, explicit
// hierarchical signalling, and a configuration cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/aac/aacCodecConfig.h"

using Fulgor::aac::CodecConfig;
using Fulgor::aac::parseCodecConfig;

namespace {

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

TEST(CodecConfig, CoreRateAndSbrSignalling) {
    const struct {
        const char* name;
        const char* bytes;
        unsigned objectType;
        int coreRateIndex;
        unsigned channels;
        bool sbr, ps, shortFrames;
        unsigned extensionRate;
    } cases[] = {
        // LC at 24 kHz, stereo; SBR to 48 kHz after the sync word (al_sbr_cm_48_2).
        {"backward compatible SBR", "131056e598", 2, 6, 2, true, false, false, 48000},
        // LC at 16 kHz with a program configuration; SBR to 32 kHz (al_sbr_ps_04_new).
        {"program configuration, then SBR", "140006040000000056e5a8", 2, 8, 0, true, false, false, 32000},
        // LC at 48 kHz with SBR also at 48 kHz: down-sampled SBR (al_sbr_sr_48_2_fsaac48).
        {"down-sampled SBR", "119056e598", 2, 3, 2, true, false, false, 48000},
        // LC 44.1 kHz stereo, nothing more; and the same with 960-sample frames.
        {"plain LC", "1210", 2, 4, 2, false, false, false, 0},
        {"960-sample frames", "1214", 2, 4, 2, false, false, true, 0},
        // Object type 5: 22.05 kHz core, 44.1 kHz SBR, then LC.
        {"explicit SBR", "2b920800", 2, 7, 2, true, false, false, 44100},
        // Object type 29: 24 kHz core, mono, 48 kHz SBR, then LC.
        {"explicit parametric stereo", "eb098800", 2, 6, 1, true, true, false, 48000},
    };
    for (const auto& c : cases) {
        const auto bytes = hex(c.bytes);
        CodecConfig config;
        ASSERT_TRUE(parseCodecConfig(bytes.data(), int(bytes.size()), config)) << c.name;
        EXPECT_EQ(c.objectType, config.objectType) << c.name;
        EXPECT_EQ(c.coreRateIndex, config.coreRateIndex) << c.name;
        EXPECT_EQ(c.channels, config.channelConfiguration) << c.name;
        EXPECT_EQ(c.sbr, config.sbrSignalled) << c.name;
        EXPECT_EQ(c.ps, config.psSignalled) << c.name;
        EXPECT_EQ(c.shortFrames, config.shortFrames) << c.name;
        EXPECT_EQ(c.extensionRate, config.extensionRate) << c.name;
    }
}

TEST(CodecConfig, ShortOrOddConfigurations) {
    CodecConfig config;
    const auto one = hex("12");
    EXPECT_FALSE(parseCodecConfig(one.data(), int(one.size()), config));
    EXPECT_FALSE(parseCodecConfig(nullptr, 0, config));
    // Rates written out in 24 bits: 48000 is one of the twelve, 50000 is not.
    const auto explicit48k = hex("17805dc01000");
    ASSERT_TRUE(parseCodecConfig(explicit48k.data(), int(explicit48k.size()), config));
    EXPECT_EQ(3, config.coreRateIndex);
    EXPECT_EQ(2u, config.channelConfiguration);
    const auto explicit50k = hex("178061a81000");
    ASSERT_TRUE(parseCodecConfig(explicit50k.data(), int(explicit50k.size()), config));
    EXPECT_EQ(-1, config.coreRateIndex);
    // A program configuration cut off in the middle: the rate stands, the program does not.
    const auto cut = hex("1400");
    ASSERT_TRUE(parseCodecConfig(cut.data(), int(cut.size()), config));
    EXPECT_EQ(8, config.coreRateIndex);
    EXPECT_FALSE(config.sbrSignalled);
    EXPECT_FALSE(config.programRead);
    EXPECT_EQ(0, config.program.slotCount);
}

TEST(CodecConfig, ProgramConfigurationPlacesTheChannels) {
    // al_sbr_ps_04_new: one front single channel (tag 0), the centre; the SBR extension after
    // the program is still found.
    const auto bytes = hex("140006040000000056e5a8");
    CodecConfig config;
    ASSERT_TRUE(parseCodecConfig(bytes.data(), int(bytes.size()), config));
    EXPECT_EQ(0u, config.channelConfiguration);
    ASSERT_TRUE(config.programRead);
    ASSERT_EQ(1, config.program.slotCount);
    EXPECT_EQ(Fulgor::kElementSCE, config.program.slots[0].element);
    EXPECT_EQ(0, config.program.slots[0].tag);
    EXPECT_EQ(Fulgor::aac::kFrontCentre, config.program.slots[0].speakers[0]);
    EXPECT_TRUE(config.sbrSignalled);
    // A channel configuration other than 0 carries no program.
    const auto stereo = hex("1210");
    ASSERT_TRUE(parseCodecConfig(stereo.data(), int(stereo.size()), config));
    EXPECT_FALSE(config.programRead);
}
