// Every codeword of every spectrum book, written from the checked table data by a script, must
// decode to its values (signs and escapes included) and consume exactly its bits.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "decoder/aac/aacStages.h"
#include "support/TestData.h"

using namespace fulgortest;

TEST(AacHuffman, EveryCodewordOfEveryBookDecodes) {
    const std::string dir = makeTempDir("aachuff");
    ASSERT_EQ(0, runCommand("python3 " + sourceDir() + "/tests/aac/huffman_vectors.py " + sharedDir() +
                            "/tables/aac/spectrum_huffman.json " + dir + "/v"));
    const std::string bits = readFile(dir + "/v.bits");
    std::ifstream text(dir + "/v.txt");
    int books = 0;
    std::string header, line;
    while (std::getline(text, header) && std::getline(text, line)) {
        std::istringstream h(header), values(line);
        int book = 0, count = 0, start = 0, bytes = 0;
        h >> book >> count >> start >> bytes;
        std::vector<int32_t> expected(static_cast<size_t>(count)), decoded(static_cast<size_t>(count));
        for (auto& v : expected) values >> v;
        Fulgor::aac::BitReader reader;
        reader.start(reinterpret_cast<const uint8_t*>(bits.data()) + start, bytes, bytes * 8);
        const Fulgor::aac::SpectrumRun run{decoded.data(), count, 0};
        ASSERT_TRUE(Fulgor::aac::AACUnpackSpectrumRuns(book, reader, &run, 1, false));
        EXPECT_EQ(expected, decoded) << "book " << book;
        EXPECT_LE(bytes * 8 - reader.position(), 7) << "book " << book;
        books++;
    }
    EXPECT_EQ(11, books);

    // An escape with nine leading ones (magnitude above 8191) fails the spectral data.
    const std::string escape = readFile(dir + "/v.esc9.bits");
    Fulgor::aac::BitReader reader;
    reader.start(reinterpret_cast<const uint8_t*>(escape.data()), int(escape.size()), int(escape.size()) * 8);
    int32_t pair[2];
    const Fulgor::aac::SpectrumRun run{pair, 2, 0};
    EXPECT_FALSE(Fulgor::aac::AACUnpackSpectrumRuns(11, reader, &run, 1, false));
}

