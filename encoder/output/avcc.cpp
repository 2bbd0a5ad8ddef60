// The AVC decoder configuration record (avcC).
#include "output/avcc.h"

namespace {

const size_t start_code_size = 4;

// The first NAL unit of a type with at least min_body bytes after its
// start code.
const quill_nal *find_nal(const quill_nal *nals, int count, int type, size_t min_body)
{
    for (int i = 0; i < count; i++)
        if (nals[i].type == type && nals[i].size >= start_code_size + min_body)
            return &nals[i];
    return nullptr;
}

void put_unit(std::vector<uint8_t> &out, const quill_nal *nal)
{
    const size_t size = nal->size - start_code_size;
    out.push_back((uint8_t)(size >> 8));
    out.push_back((uint8_t)size);
    out.insert(out.end(), nal->payload + start_code_size, nal->payload + nal->size);
}

}  // namespace

bool quill_make_avcc(const quill_nal *nals, int count, std::vector<uint8_t> &out)
{
    out.clear();
    const quill_nal *sps = find_nal(nals, count, QUILL_NAL_SPS, 4);  // header, profile, level
    const quill_nal *pps = find_nal(nals, count, QUILL_NAL_PPS, 1);
    if (!sps || !pps || sps->size > 0xffff + start_code_size ||
        pps->size > 0xffff + start_code_size)
        return false;
    const uint8_t *sps_body = sps->payload + start_code_size;
    out.push_back(1);            // configuration version
    out.push_back(sps_body[1]);  // profile
    out.push_back(sps_body[2]);  // profile compatibility
    out.push_back(sps_body[3]);  // level
    out.push_back(0xff);         // 4-byte NAL unit lengths
    out.push_back(0xe1);         // one SPS
    put_unit(out, sps);
    out.push_back(1);  // one PPS
    put_unit(out, pps);
    return true;
}
