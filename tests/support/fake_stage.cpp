/*
 * Stands in for the previous stage of a filter chain. install points the handle at this object and
 * fills in the callbacks, which then log every call in `calls`. The get callback serves frame N
 * with its timestamp and duration and marks the shared picture's first byte with N. Get and
 * release keep a count per frame in `held`; a release with no matching get goes into bad_releases,
 * so tests can check that frames are balanced.
 */
#include "support/fake_stage.h"

namespace {

int fake_get(void *handle, frame_pic *out, int frame)
{
    fake_stage *s = static_cast<fake_stage *>(handle);
    s->calls.push_back("get " + std::to_string(frame));
    // A frame outside the list is refused, is not counted as held, and leaves *out untouched.
    if (frame < 0 || frame >= (int)s->pts.size())
        return -1;
    s->held[frame]++;
    s->pic.pts = s->pts[frame];
    s->pic.duration = s->duration.empty() ? 0 : s->duration[frame];
    s->pic.image.planes[0][0] = (uint8_t)frame;  // marks whose pixels these are
    *out = s->pic;
    return 0;
}

int fake_release(void *handle, frame_pic *, int frame)
{
    fake_stage *s = static_cast<fake_stage *>(handle);
    s->calls.push_back("release " + std::to_string(frame));
    auto it = s->held.find(frame);
    // Releasing a frame that is not held is counted and still reported as success.
    if (it == s->held.end() || it->second == 0) {
        s->bad_releases++;
        return 0;
    }
    // The entry is erased at zero, so `held` lists only frames still out.
    if (--it->second == 0)
        s->held.erase(it);
    return 0;
}

void fake_free(void *handle)
{
    fake_stage *s = static_cast<fake_stage *>(handle);
    s->calls.push_back("free");
    s->freed = true;
}

// The get, release and free callbacks fill their slots in the filter table; the other slots stay
// null.
const filter_module fake_table = {"fake",       nullptr,   nullptr, fake_get,
                                  fake_release, fake_free, nullptr};

}  // namespace

// The picture is allocated at construction with the default 4x2 size; changing width or height
// afterwards does not resize it.
fake_stage::fake_stage() { quill_cli_pic_alloc(&pic, CSP_YUV420P, width, height); }

fake_stage::~fake_stage() { quill_cli_pic_clean(&pic); }

void fake_stage::install(void **handle, filter_module *filter)
{
    *handle = this;
    *filter = fake_table;
}

// Sums the open gets over all frames; 0 means every delivered frame was released.
int fake_stage::outstanding() const
{
    int n = 0;
    for (auto &h : held)
        n += h.second;
    return n;
}

std::string joined(const std::vector<std::string> &calls)
{
    std::string s;
    for (auto &c : calls)
        s += (s.empty() ? "" : ",") + c;
    return s;
}
