// FLV byte writer: every primitive's bytes, the growth rule, flushing and
// the sticky error for bytes that found no room.
#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <string>
#include <vector>

#include "output/flv_bytestream.h"
#include "support/y4m_clip.h"

namespace {

using bytes = std::vector<uint8_t>;

// A writer on a fresh temporary file; the destructor closes the writer and deletes the file.
struct writer_file {
    std::string path = temp_file("", ".flv");
    flv_writer *w = flv_create_writer(path.c_str());
    ~writer_file()
    {
        flv_close_writer(w);
        unlink(path.c_str());
    }
    // data may be null while nothing has been appended, so the null case gives an empty vector.
    bytes held() const { return w->data ? bytes(w->data, w->data + w->used) : bytes(); }
};

struct primitive_case {
    const char *name;
    void (*put)(flv_writer *);
    bytes expected;
};

void PrintTo(const primitive_case &c, std::ostream *os) { *os << c.name; }

class FlvPrimitive : public testing::TestWithParam<primitive_case> {};

TEST_P(FlvPrimitive, AppendsBytes)
{
    writer_file f;
    ASSERT_NE(f.w, nullptr);
    GetParam().put(f.w);
    EXPECT_EQ(f.held(), GetParam().expected);
    EXPECT_EQ(f.w->error, 0);
}

// 65537 is 0x10001: the 16-bit length prefix keeps only 1, and the amf_string_wraps case expects
// that single 'q' after it.
const std::string long_text(65537, 'q');

// be24 keeps the low three bytes (0x12345678 gives 34 56 78); an AMF double is a 0 type byte
// followed by the big-endian IEEE-754 bits (1.0 is 3ff0..., -2.5 is c004...).
INSTANTIATE_TEST_SUITE_P(
    Layouts, FlvPrimitive,
    testing::Values(
        primitive_case{"byte", [](flv_writer *w) { flv_put_byte(w, 0xab); }, {0xab}},
        primitive_case{"be16", [](flv_writer *w) { flv_put_be16(w, 0x1234); }, {0x12, 0x34}},
        primitive_case{
            "be24", [](flv_writer *w) { flv_put_be24(w, 0x12345678); }, {0x34, 0x56, 0x78}},
        primitive_case{
            "be32", [](flv_writer *w) { flv_put_be32(w, 0x12345678); }, {0x12, 0x34, 0x56, 0x78}},
        primitive_case{"be64",
                       [](flv_writer *w) { flv_put_be64(w, 0x0102030405060708ull); },
                       {1, 2, 3, 4, 5, 6, 7, 8}},
        primitive_case{"tag", [](flv_writer *w) { flv_put_tag(w, "FLV"); }, {'F', 'L', 'V'}},
        primitive_case{"empty_tag", [](flv_writer *w) { flv_put_tag(w, ""); }, {}},
        primitive_case{"amf_string",
                       [](flv_writer *w) { flv_put_amf_string(w, "duration"); },
                       {0, 8, 'd', 'u', 'r', 'a', 't', 'i', 'o', 'n'}},
        primitive_case{"amf_string_wraps",
                       [](flv_writer *w) { flv_put_amf_string(w, long_text.c_str()); },
                       {0, 1, 'q'}},
        primitive_case{"amf_double",
                       [](flv_writer *w) { flv_put_amf_double(w, 1.0); },
                       {0, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
        primitive_case{"amf_double_negative",
                       [](flv_writer *w) { flv_put_amf_double(w, -2.5); },
                       {0, 0xc0, 0x04, 0, 0, 0, 0, 0, 0}},
        primitive_case{"append",
                       [](flv_writer *w) {
                           const uint8_t src[] = {9, 8, 7};
                           EXPECT_EQ(flv_append_data(w, src, 3), 0);
                       },
                       {9, 8, 7}},
        primitive_case{"rewrite",
                       [](flv_writer *w) {
                           flv_put_be32(w, 0);
                           flv_put_byte(w, 0xee);
                           // Writes the low 24 bits, bb cc dd, at offset 1 over bytes already
                           // written.
                           flv_rewrite_amf_be24(w, 0xaabbccdd, 1);
                           // Rewriting leaves the fill count at 5.
                           EXPECT_EQ(w->used, 5u);
                       },
                       {0, 0xbb, 0xcc, 0xdd, 0xee}}),
    [](const testing::TestParamInfo<primitive_case> &p) { return p.param.name; });

TEST(FlvWriter, DoubleBits)
{
    // The raw IEEE-754 bit pattern of the double.
    EXPECT_EQ(flv_dbl2int(1.0), 0x3ff0000000000000ull);
    EXPECT_EQ(flv_dbl2int(0.0), 0u);
}

TEST(FlvWriter, GrowsByDoublingFrom16)
{
    struct step {
        uint32_t append, capacity;
    };
    // Capacity starts at 0, goes to 16 on the first need and doubles until the bytes fit: 40 gives
    // 64, 70 gives 128, 128 still fits, and 129 gives 256.
    const std::vector<std::vector<step>> cases = {
        {{1, 16}, {15, 16}, {1, 32}},  // the 17th byte doubles
        {{16, 16}},                    // reaching capacity exactly needs no growth
        {{100, 128}},
        {{0, 0}},  // nothing appended, nothing allocated
        {{40, 64}, {30, 128}, {58, 128}, {1, 256}},
    };
    for (const auto &c : cases) {
        writer_file f;
        bytes src(300, 0x5a);
        for (const step &s : c) {
            ASSERT_EQ(flv_append_data(f.w, src.data(), s.append), 0);
            EXPECT_EQ(f.w->capacity, s.capacity) << "after " << f.w->used << " bytes";
        }
    }
}

TEST(FlvWriter, FlushWritesAndCounts)
{
    writer_file f;
    // Flushing an empty buffer succeeds and writes nothing.
    EXPECT_EQ(flv_flush_data(f.w), 0);  // empty: nothing written
    EXPECT_EQ(f.w->flushed_total, 0u);
    bytes src(300);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (uint8_t)(i * 7);
    ASSERT_EQ(flv_append_data(f.w, src.data(), 300), 0);
    ASSERT_EQ(flv_flush_data(f.w), 0);
    EXPECT_EQ(f.w->flushed_total, 300u);
    EXPECT_EQ(f.w->used, 0u);
    // Flushing empties the buffer but keeps its capacity: 300 bytes had grown it to 512.
    EXPECT_EQ(f.w->capacity, 512u);
    flv_put_be16(f.w, 0x0102);
    ASSERT_EQ(flv_flush_data(f.w), 0);
    EXPECT_EQ(f.w->flushed_total, 302u);
    std::string written = read_file(f.path);
    ASSERT_EQ(written.size(), 302u);
    EXPECT_EQ(bytes(written.begin(), written.begin() + 300), src);
    EXPECT_EQ(written[300], 1);
    EXPECT_EQ(written[301], 2);
}

TEST(FlvWriter, FlushOnFullDeviceFailsAndKeepsBuffer)
{
    // Every write to /dev/full fails, so the flush fails too.
    flv_writer *w = flv_create_writer("/dev/full");
    ASSERT_NE(w, nullptr);
    flv_put_tag(w, "FLV");
    EXPECT_EQ(flv_flush_data(w), -1);
    // On failure the buffered bytes are kept and nothing is counted as flushed.
    EXPECT_EQ(w->used, 3u);
    EXPECT_EQ(w->flushed_total, 0u);
    // Closing still returns 0 although unflushed bytes remain.
    EXPECT_EQ(flv_close_writer(w), 0);
}

TEST(FlvWriter, BytesWithoutRoomMakeFlushFail)
{
    writer_file f;
    flv_put_be16(f.w, 0x0102);
    const uint8_t one = 1;
    // More than the writer ever holds: refused before the source is read.
    EXPECT_EQ(flv_append_data(f.w, &one, 0x80000001u), -1);
    EXPECT_EQ(f.w->used, 2u);
    EXPECT_EQ(f.w->error, 1);
    flv_put_byte(f.w, 3);  // later bytes still go in
    EXPECT_EQ(f.held(), (bytes{1, 2, 3}));
    // The sticky error makes every later flush fail; the buffer is kept.
    EXPECT_EQ(flv_flush_data(f.w), -1);  // the stream has a hole
    EXPECT_EQ(f.w->used, 3u);
}

TEST(FlvWriter, CreateFailsOnUnopenablePath)
{
    EXPECT_EQ(flv_create_writer("/nonexistent/dir/out.flv"), nullptr);
    // Closing a null writer is allowed and returns 0.
    EXPECT_EQ(flv_close_writer(nullptr), 0);
}

}  // namespace
