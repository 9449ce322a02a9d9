/*
 * Checks how SBR header fields turn into frequency band tables, and how patches are then laid over
 * those tables. Expected values come from a JSON table dumped through python3, from rules that
 * must hold for each header createTables accepts, and from a few hand-worked cases. The order
 * matters: a rate index selects the row, createTables fills the tables from it and the header, and
 * buildPatches reads the tables left in the decoder context.
 */
#include "decoder/sbr/sbrFrequencyTables.h"

#include "decoder/sbr/sbrDecoder.h"
#include "decoder/sbr/sbrHfGeneration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/TestData.h"

using namespace Fulgor::sbr;

TEST(SbrFrequencyTables, RateIndexFollowsTheStandardMapping) {
    // The last two cases straddle the border between indices 3 and 4: a rate is mapped by the
    // range it falls in, so 46009 counts as 48000 and 46008 as 44100.
    const struct {
        unsigned rate;
        int index;
    } cases[] = {{96000, 0}, {88200, 1}, {64000, 2}, {48000, 3}, {44100, 4}, {32000, 5},
                 {24000, 6}, {22050, 7}, {16000, 8}, {12000, 9}, {11025, 10}, {8000, 11}, {46009, 3}, {46008, 4}};
    for (const auto& c : cases) EXPECT_EQ(c.index, sbr_rateIndex(c.rate)) << c.rate;
}

// k0 and k2 for every start and stop value, from the checked per-rate tables.
TEST(SbrFrequencyTables, StartAndStopChannelsMatchTheCheckedTables) {
    // Prints one line per sample rate: fs, 16 k0 values, then 14 k2 values, the order in which the
    // loops below read them back.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "for r in d['per_sample_rate']:\n"
        "  print(r['fs'],' '.join(map(str,r['k0_by_bs_start_freq'])),' '.join(map(str,r['k2_by_bs_stop_freq_0_13'])))\n";
    const std::string dir = fulgortest::makeTempDir("sbrfreq");
    { std::ofstream(dir + "/dump.py") << script; }
    ASSERT_EQ(0, fulgortest::runCommand("python3 " + dir + "/dump.py " + fulgortest::sharedDir() +
                                        "/tables/sbr-ps/sbr_frequency_tables.json > " + dir + "/rows.txt"));
    std::istringstream rows(fulgortest::readFile(dir + "/rows.txt"));
    int checkedRates = 0;
    unsigned fs;
    while (rows >> fs) {
        int k0[16], k2[14];
        for (int& v : k0) rows >> v;
        for (int& v : k2) rows >> v;
        const int rate = sbr_rateIndex(fs);
        for (int start = 0; start < 16; ++start)
            for (int stop = 0; stop < 16; ++stop) {
                // Some start and stop pairs give no usable range, so the result of createTables is
                // dropped; k0 and k2 are expected to be set even then. A fresh t for each pair
                // keeps values of the previous pair from hiding a missing one.
                SbrFrequencyTables t;
                SbrHeaderFields h;
                h.startFreq = static_cast<unsigned char>(start);
                h.stopFreq = static_cast<unsigned char>(stop);
                (void)createTables(t, rate, h);
                // Stops 14 and 15 mean two and three times k0, capped at the 64 QMF bands: k0 13
                // with stop 14 gives 26, while k0 24 with stop 15 gives 72 and so 64.
                const int expectK2 = stop < 14 ? k2[stop] : std::min(64, (stop == 14 ? 2 : 3) * k0[start]);
                EXPECT_EQ(k0[start], t.k0) << fs << " start " << start;
                EXPECT_EQ(expectK2, t.k2) << fs << " stop " << stop;
            }
        ++checkedRates;
    }
    // Without this count an empty rows file would pass, since the loop would check nothing.
    EXPECT_EQ(9, checkedRates);
    fulgortest::runCommand("rm -rf " + dir);
}

// Every header that builds gives ordered, nested tables within the QMF range.
TEST(SbrFrequencyTables, DerivedTablesAreConsistent) {
    for (int rate : {3, 4, 6}) {
        for (int scale = 0; scale < 4; ++scale)
            for (int alter = 0; alter < 2; ++alter)
                for (int start = 0; start < 16; ++start)
                    for (int stop = 0; stop < 16; ++stop)
                        for (int xover = 0; xover < 3; ++xover) {
                            SbrFrequencyTables t;
                            SbrHeaderFields h;
                            h.startFreq = static_cast<unsigned char>(start);
                            h.stopFreq = static_cast<unsigned char>(stop);
                            h.freqScale = static_cast<unsigned char>(scale);
                            h.alterScale = static_cast<unsigned char>(alter);
                            h.xoverBand = static_cast<unsigned char>(xover);
                            // Refused headers are skipped, so t is read only after a successful
                            // build.
                            if (!createTables(t, rate, h)) continue;
                            ASSERT_GE(t.nMaster, 1);
                            ASSERT_EQ(t.k0, t.fMaster[0]);
                            ASSERT_EQ(t.k2, t.fMaster[t.nMaster]);
                            for (int i = 0; i < t.nMaster; ++i) ASSERT_LT(t.fMaster[i], t.fMaster[i + 1]);
                            // The tables hold band edges, so n bands take n + 1 entries and the
                            // last edge is at index n. Both fTable rows and the noise table must
                            // start at kx and end at the same edge, however many bands lie
                            // between.
                            ASSERT_EQ(t.fTable[0][0], t.fTable[1][0]);
                            ASSERT_EQ(t.fTable[0][t.n[0]], t.fTable[1][t.n[1]]);
                            ASSERT_EQ(t.kx, t.fTable[1][0]);
                            ASSERT_LE(t.kx + t.m, 64);
                            ASSERT_LE(t.kx, 32);
                            ASSERT_GE(t.nQ, 1);
                            ASSERT_LE(t.nQ, 5);
                            ASSERT_EQ(t.kx, t.fTableNoise[0]);
                            ASSERT_EQ(t.fTable[0][t.n[0]], t.fTableNoise[t.nQ]);
                        }
    }
}

TEST(SbrFrequencyTables, KnownMasterTables) {
    // 48000 Hz output, start 5 (k0 13), stop 9 (k2 45): k2/k0 > 2.2449, two regions with k1 26.
    SbrFrequencyTables t;
    SbrHeaderFields h;
    h.startFreq = 5;
    h.stopFreq = 9;
    h.freqScale = 2;
    h.alterScale = 1;
    ASSERT_TRUE(createTables(t, 3, h));
    EXPECT_EQ(13, t.k0);
    EXPECT_EQ(45, t.k2);
    // Region 0: 10 bands over one octave from 13 to 26; region 1: 2 round(5 log2(45/26) / 1.3) = 6.
    EXPECT_EQ(16, t.nMaster);
    // 45/26 is about 1.73, so 5 log2 of it is 3.96; divided by 1.3 this is 3.04, which rounds to 3
    // and doubles to 6. With the 10 bands below, that makes 16, and index 10 is the edge the two
    // regions share.
    EXPECT_EQ(26, t.fMaster[10]);

    // Linear, alter 0: unit widths.
    h.freqScale = 0;
    h.alterScale = 0;
    ASSERT_TRUE(createTables(t, 3, h));
    // 45 - 13 gives 32 bands of width 1 and 33 edges, hence the inclusive loop. t still held the
    // 16-band table, so createTables must overwrite it.
    EXPECT_EQ(32, t.nMaster);
    for (int i = 0; i <= 32; ++i) EXPECT_EQ(13 + i, t.fMaster[i]);

    // Crossover beyond the master table and an empty range fail.
    h.xoverBand = 7;
    h.freqScale = 2;
    h.alterScale = 1;
    h.startFreq = 15;
    h.stopFreq = 0;
    EXPECT_FALSE(createTables(t, 3, h));
}

// 44.1 kHz output, start 0, stop 8, linear master table: kx = 8 and M = 35 need six patches.
// They tile kx..kx+M-1 without a gap, each taking its source below the crossover.
TEST(SbrPatches, SixPatchesCoverTheWholeHighBand) {
    std::unique_ptr<sbrContext, void (*)(sbrContext*)> ctx(createSBRDecoder(0, 44100), destroySBRDecoder);
    ASSERT_TRUE(ctx);
    SbrHeaderFields header;
    header.startFreq = 0;
    header.stopFreq = 8;
    header.freqScale = 0;
    header.alterScale = 0;
    header.xoverBand = 0;
    // The tables are built inside the context, with its own rate index, because buildPatches takes
    // its input from there.
    ASSERT_TRUE(createTables(ctx->tables, ctx->rateIndex, header));
    ASSERT_EQ(8, ctx->tables.kx);
    ASSERT_EQ(35, ctx->tables.m);
    buildPatches(ctx.get());
    EXPECT_EQ(6, ctx->numPatches);
    int covered = 0;
    for (int p = 0; p < ctx->numPatches; ++p) {
        EXPECT_GT(ctx->patchNumSubbands[p], 0) << p;
        // Source bands end below kx, so one patch can copy at most 8 bands, and 35 bands could not
        // fit in fewer than five patches.
        EXPECT_LE(ctx->patchStartSubband[p] + ctx->patchNumSubbands[p], ctx->tables.kx) << p;
        covered += ctx->patchNumSubbands[p];
    }
    EXPECT_EQ(ctx->tables.m, covered);
}
