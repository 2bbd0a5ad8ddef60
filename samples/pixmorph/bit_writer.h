// Bit writers for building test streams: most significant bit first, packed
// into bytes, or into 16-bit words stored little-endian (low byte first).
#ifndef PIXMORPH_TEST_BIT_WRITER_H
#define PIXMORPH_TEST_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace pmtest {

class bit_writer {
public:
    explicit bit_writer(int word_bits) : word_bits_(word_bits) {}

    // Appends the low n bits of value (n <= 24), first bit on the left.
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            cur_ = (cur_ << 1) | ((value >> i) & 1);
            if (++count_ == word_bits_)
                flush_word();
        }
        bits_ += n;
    }

    // Appends n zero bits.
    void zeros(long n)
    {
        while (n-- > 0)
            put(0, 1);
    }

    long bits() const { return bits_; }

    // The stream, padded with zero bits to a whole byte or word.
    std::vector<uint8_t> finish()
    {
        if (count_) {
            cur_ <<= word_bits_ - count_;
            count_ = word_bits_;
            flush_word();
        }
        return out_;
    }

private:
    void flush_word()
    {
        if (word_bits_ == 16) {
            out_.push_back(static_cast<uint8_t>(cur_ & 0xff));
            out_.push_back(static_cast<uint8_t>(cur_ >> 8));
        } else {
            out_.push_back(static_cast<uint8_t>(cur_));
        }
        cur_ = 0;
        count_ = 0;
    }

    int word_bits_;
    uint32_t cur_ = 0;
    int count_ = 0;
    long bits_ = 0;
    std::vector<uint8_t> out_;
};

}  // namespace pmtest

#endif
