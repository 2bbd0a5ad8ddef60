/* v4l2-test-formats, second half: framebuffer, sliced VBI capabilities and
 * the current format of every buffer type. */
#include <cerrno>
#include <gtest/gtest.h>

#include "format-cases.h"

// Exercises testFBuf, testSlicedVBICap and testFormats on a simulated device, using the same
// fault_case rows as the enumeration tests. A breaker edits dev.state.formats or injects an ioctl
// fault, and run_fault_case then compares the result and the printed text. fbuf, cur and
// sliced_cap wrap an edit of the framebuffer, of one buffer type's current format, or of the first
// sliced capability entry. pix, pix_mp, vbi, sliced and win narrow cur to one union member.
// fmt_case adds VBI and overlay to the video node, and a result of -ENOSYS marks a feature the
// node does not offer.
static const unsigned long FBUF = VIDIOC_G_FBUF;
static const unsigned long SLICED_CAP = VIDIOC_G_SLICED_VBI_CAP;
static const unsigned long G_FMT = VIDIOC_G_FMT;

static breaker fbuf(std::function<void(v4l2_framebuffer &)> fn)
{
    // Captures fn by value; the edit is applied to whichever device the breaker is later given.
    return [fn](sim_device &dev) { fn(dev.state.formats.fbuf); };
}

static breaker cur(unsigned type, std::function<void(v4l2_format &)> fn)
{
    // current is indexed by the raw buffer type, whereas has_format in no_format goes through
    // sim_buftype_slot.
    return [type, fn](sim_device &dev) { fn(dev.state.formats.current[type]); };
}

static breaker sliced_cap(std::function<void(v4l2_sliced_vbi_cap &)> fn)
{
    // Only entry 0 of sliced_cap is edited.
    return [fn](sim_device &dev) { fn(dev.state.formats.sliced_cap[0]); };
}

/* The overlay node with framebuffer flags and capabilities replaced. */
static fault_case fbuf_flag_case(const char *name, __u32 flag, const char *text)
{
    return fault_case{name,
                      "video",
                      all({with_overlay(), fbuf([flag](v4l2_framebuffer &f) {
                               // The flag is set while the capability holds only list clipping, so
                               // the flag's own capability bit is missing and the check named in
                               // the text fails.
                               f.flags = flag;
                               f.capability = V4L2_FBUF_CAP_LIST_CLIPPING;
                           })}),
                      testFBuf,
                      1,
                      fmt_fail(text)};
}

class Formats : public testing::TestWithParam<fault_case> {};

TEST_P(Formats, Row) { EXPECT_EQ(run_fault_case(GetParam()), ""); }

// Framebuffer rows. Without with_overlay, the video node has no overlay and G_FBUF counts as
// absent. EINVAL with an overlay cap fails, as do EIO and success without an overlay cap. An
// output-overlay node must report a non-null base; pointing base at the struct itself is enough to
// pass.
INSTANTIATE_TEST_SUITE_P(
    FBuf, Formats,
    testing::ValuesIn(at_start(
        {fault_case{"fbuf_overlay_passes", "video", with_overlay(), testFBuf, 0, ""},
         fault_case{"fbuf_absent_without_overlay", "video", nullptr, testFBuf, -ENOSYS, ""},
         fault_case{
             "fbuf_refused_with_overlay", "video",
             all({with_overlay(), add(sim_fail_with(FBUF, EINVAL))}), testFBuf, 1,
             fmt_fail(
                 "ret == EINVAL && (node->caps & (V4L2_CAP_VIDEO_OVERLAY | V4L2_CAP_VIDEO_OUTPUT_OVERLAY))\n")},
         fault_case{"fbuf_other_error", "video",
                    all({with_overlay(), add(sim_fail_with(FBUF, EIO))}), testFBuf, 1,
                    fmt_fail("expected EINVAL, but got 5 when getting framebuffer format\n")},
         fault_case{
             "fbuf_without_overlay", "video",
             all({with_overlay(), only_caps(V4L2_CAP_VIDEO_CAPTURE)}), testFBuf, 1,
             fmt_fail(
                 "ret == 0 && !(node->caps & (V4L2_CAP_VIDEO_OVERLAY | V4L2_CAP_VIDEO_OUTPUT_OVERLAY))\n")},
         fault_case{"fbuf_output_overlay_without_base", "video",
                    all({with_overlay(),
                         only_caps(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OUTPUT_OVERLAY)}),
                    testFBuf, 1, fmt_fail("!fbuf.base\n")},
         fault_case{
             "fbuf_output_overlay_with_base", "video",
             all({with_overlay(), only_caps(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OUTPUT_OVERLAY),
                  fbuf([](v4l2_framebuffer &f) { f.base = &f; })}),
             testFBuf, 0, ""},
         fbuf_flag_case("fbuf_chromakey", V4L2_FBUF_FLAG_CHROMAKEY,
                        "!(caps & V4L2_FBUF_CAP_CHROMAKEY)\n"),
         fbuf_flag_case("fbuf_local_alpha", V4L2_FBUF_FLAG_LOCAL_ALPHA,
                        "!(caps & V4L2_FBUF_CAP_LOCAL_ALPHA)\n"),
         fbuf_flag_case("fbuf_global_alpha", V4L2_FBUF_FLAG_GLOBAL_ALPHA,
                        "!(caps & V4L2_FBUF_CAP_GLOBAL_ALPHA)\n"),
         fbuf_flag_case("fbuf_local_inv_alpha", V4L2_FBUF_FLAG_LOCAL_INV_ALPHA,
                        "!(caps & V4L2_FBUF_CAP_LOCAL_INV_ALPHA)\n"),
         fbuf_flag_case("fbuf_src_chromakey", V4L2_FBUF_FLAG_SRC_CHROMAKEY,
                        "!(caps & V4L2_FBUF_CAP_SRC_CHROMAKEY)\n"),
         fault_case{"fbuf_zero_height", "video",
                    all({with_overlay(), fbuf([](v4l2_framebuffer &f) { f.fmt.height = 0; })}),
                    testFBuf, 1, fmt_fail("!fmt.width || !fmt.height\n")},
         fault_case{
             "fbuf_bytesperline", "video",
             all({with_overlay(), fbuf([](v4l2_framebuffer &f) { f.fmt.bytesperline = 639; })}),
             testFBuf, 1, fmt_fail("fmt.bytesperline && fmt.bytesperline < fmt.width\n")},
         fault_case{"fbuf_sizeimage", "video", all({with_overlay(), fbuf([](v4l2_framebuffer &f) {
                                                        // Any nonzero sizeimage under bytesperline times
                                                        // height must fail; 1280 * 480 - 1 is one below that
                                                        // product for 1280-byte lines and 480 lines.
                                                        f.fmt.sizeimage = 1280 * 480 - 1;
                                                    })}),
                    testFBuf, 1,
                    fmt_fail("fmt.sizeimage && fmt.sizeimage < fmt.bytesperline * fmt.height\n")},
         /* 65536 x 65536 wraps to 0 in 32 bits; the size must still be judged too small. */
         fault_case{"fbuf_sizeimage_product_beyond_32_bits", "video",
                    all({with_overlay(), fbuf([](v4l2_framebuffer &f) {
                             // Width 640 stays below bytesperline 0x10000, so only the size check
                             // can fail. 0x10000 * 0x10000 is 2^32, which a 32-bit product would
                             // wrap to 0, letting sizeimage 1 pass.
                             f.fmt.width = 640;
                             f.fmt.bytesperline = 0x10000;
                             f.fmt.height = 0x10000;
                             f.fmt.sizeimage = 1;
                         })}),
                    testFBuf, 1,
                    fmt_fail("fmt.sizeimage && fmt.sizeimage < fmt.bytesperline * fmt.height\n")},
         fault_case{"fbuf_colorspace", "video",
                    all({with_overlay(), fbuf([](v4l2_framebuffer &f) { f.fmt.colorspace = 0; })}),
                    testFBuf, 1, fmt_fail("!fmt.colorspace\n")},
         fault_case{"fbuf_priv_only_warns", "video",
                    all({with_overlay(), fbuf([](v4l2_framebuffer &f) { f.fmt.priv = 1; })}),
                    testFBuf, 0, ""}})),
    fault_case_name());

// Sliced VBI capability rows. The reserved field must be zero even when the device refuses, as in
// the row without with_vbi. sim_on_call limits the EIO to the third call, which the text shows is
// the one for buftype 1.
INSTANTIATE_TEST_SUITE_P(
    SlicedCap, Formats,
    testing::ValuesIn(at_start(
        {fault_case{"sliced_cap_passes", "video", with_vbi(), testSlicedVBICap, 0, ""},
         fault_case{"sliced_cap_absent", "video", nullptr, testSlicedVBICap, -ENOSYS, ""},
         fault_case{
             "sliced_cap_reserved", "video",
             all({with_vbi(),
                  add(sim_write_field(SLICED_CAP, SIM_FIELD(v4l2_sliced_vbi_cap, reserved), 1))}),
             testSlicedVBICap, 1, fmt_fail("check_0(cap.reserved, sizeof(cap.reserved))\n")},
         fault_case{"sliced_cap_reserved_on_refusal", "video",
                    add(sim_write_field(SLICED_CAP, SIM_FIELD(v4l2_sliced_vbi_cap, reserved), 1)),
                    testSlicedVBICap, 1, fmt_fail("check_0(cap.reserved, sizeof(cap.reserved))\n")},
         fault_case{"sliced_cap_type", "video",
                    all({with_vbi(), add(sim_write_field(
                                         SLICED_CAP, SIM_FIELD(v4l2_sliced_vbi_cap, type), 1))}),
                    testSlicedVBICap, 1, fmt_fail("cap.type != type\n")},
         fault_case{"sliced_cap_other_error", "video",
                    all({with_vbi(), add(sim_fail_with(SLICED_CAP, EIO))}), testSlicedVBICap, 1,
                    fmt_fail("ret && ret != EINVAL && sliced_type\n")},
         fault_case{
             "sliced_cap_other_error_for_video", "video",
             all({with_vbi(), add(sim_on_call(sim_fail_with(SLICED_CAP, EIO), 3))}),
             testSlicedVBICap, 1,
             fmt_fail("expected EINVAL, but got 5 when getting sliced VBI caps buftype 1\n")},
         fault_case{"sliced_cap_refused_with_cap", "video",
                    all({with_vbi(), add(sim_fail_with(SLICED_CAP, EINVAL))}), testSlicedVBICap, 1,
                    fmt_fail("sliced_type && (node->caps & buftype2cap[type])\n")},
         fault_case{"sliced_cap_without_cap", "video",
                    all({with_vbi(), only_caps(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VBI_CAPTURE)}),
                    testSlicedVBICap, 1, fmt_fail("!(node->caps & buftype2cap[type])\n")},
         fault_case{"sliced_cap_service_set", "video",
                    all({with_vbi(), sliced_cap([](v4l2_sliced_vbi_cap &c) {
                             // The reported set now names VPS while no service line carries it, so
                             // the set and the lines disagree.
                             c.service_set = V4L2_SLICED_VPS;
                         })}),
                    testSlicedVBICap, 1, fmt_fail("cap.service_set != service_set\n")},
         fault_case{"sliced_cap_line_0", "video",
                    all({with_vbi(), sliced_cap([](v4l2_sliced_vbi_cap &c) {
                             c.service_lines[1][0] = V4L2_SLICED_VPS;
                             c.service_set |= V4L2_SLICED_VPS;
                         })}),
                    testSlicedVBICap, 1,
                    fmt_fail("cap.service_lines[0][0] || cap.service_lines[1][0]\n")}})),
    fault_case_name());

TEST(SlicedVBICap, OutputOnlyNodeTriesEveryType)
{
    sim_env env;

    // Only sliced output is set, with a capability answered for slot 1 alone.
    env.dev.state.core.device_caps = V4L2_CAP_SLICED_VBI_OUTPUT;
    env.dev.state.formats.has_sliced_cap[1] = true;
    // Counts VIDIOC_G_SLICED_VBI_CAP calls without changing them; read back below as faults[0].
    env.dev.faults.push_back(sim_watch(SLICED_CAP));
    EXPECT_EQ(env.run_only(testSlicedVBICap), 0);
    EXPECT_EQ(env.out, "");
    // Three calls are expected on this output-only node, and none of them fails.
    EXPECT_EQ(env.dev.faults[0].seen, 3u);

    /* Capture answering EINVAL passes; output refusing then fails. */
    sim_env refused;
    // Without has_sliced_cap, the output type is refused while its cap is present, so the run
    // fails; the capture refusal before it is accepted.
    refused.dev.state.core.device_caps = V4L2_CAP_SLICED_VBI_OUTPUT;
    EXPECT_EQ(refused.run_only(testSlicedVBICap), 1);
    EXPECT_EQ(mask_lines(refused.out),
              fmt_fail("sliced_type && (node->caps & buftype2cap[type])\n"));
}

TEST(FBuf, CapabilitiesKeptEvenWhenALaterCheckFails)
{
    sim_env env;

    // sim_formats_overlay gives the device a framebuffer; the two edits then set one capability
    // and break the colorspace.
    sim_formats_overlay(env.dev.state);
    env.dev.state.formats.fbuf.capability = V4L2_FBUF_CAP_GLOBAL_ALPHA;
    env.dev.state.formats.fbuf.fmt.colorspace = 0;
    EXPECT_EQ(env.run(testFBuf), 1);
    // node.fbuf_caps was stored before the colorspace check failed, so it still holds the reported
    // capability.
    EXPECT_EQ(env.node.fbuf_caps, __u32(V4L2_FBUF_CAP_GLOBAL_ALPHA));

    sim_env warned;
    sim_formats_overlay(warned.dev.state);
    warned.dev.state.formats.fbuf.fmt.priv = 1;
    // fmt.priv is only warned about: result 0 and one warn line.
    EXPECT_EQ(run_verbose(warned, testFBuf, 1), 0);
    EXPECT_EQ(warned.out, "\t\twarn: fbuf.fmt.priv is non-zero\n");
    // Reset so later tests run at the default level.
    verbose = 0;
}

// Static, so these constants stay local to this file.
static const unsigned CAP = V4L2_BUF_TYPE_VIDEO_CAPTURE;
static const unsigned CAP_MP = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
static const unsigned VBI = V4L2_BUF_TYPE_VBI_CAPTURE;
static const unsigned SLICED = V4L2_BUF_TYPE_SLICED_VBI_CAPTURE;
static const unsigned OVL = V4L2_BUF_TYPE_VIDEO_OVERLAY;

/* A format row on the "video" node with VBI and overlay added. */
static fault_case fmt_case(const char *name, breaker b, int result, std::string text)
{
    // An empty text marks a passing row that expects no output; only failure texts are wrapped by
    // fmt_fail.
    return fault_case{name,        "video", all({with_vbi(), with_overlay(), b}),
                      testFormats, result,  text.empty() ? text : fmt_fail(text)};
}

static breaker pix(std::function<void(v4l2_pix_format &)> fn)
{
    return cur(CAP, [fn](v4l2_format &f) { fn(f.fmt.pix); });
}

static breaker pix_mp(std::function<void(v4l2_pix_format_mplane &)> fn)
{
    return cur(CAP_MP, [fn](v4l2_format &f) { fn(f.fmt.pix_mp); });
}

static breaker vbi(std::function<void(v4l2_vbi_format &)> fn)
{
    return cur(VBI, [fn](v4l2_format &f) { fn(f.fmt.vbi); });
}

static breaker sliced(std::function<void(v4l2_sliced_vbi_format &)> fn)
{
    return cur(SLICED, [fn](v4l2_format &f) { fn(f.fmt.sliced); });
}

static breaker win(std::function<void(v4l2_window &)> fn)
{
    return cur(OVL, [fn](v4l2_format &f) { fn(f.fmt.win); });
}

static breaker no_format(unsigned type)
{
    // has_format is indexed by slot, not by raw type; clearing it removes that type's format while
    // the cap stays set.
    return
        [type](sim_device &dev) { dev.state.formats.has_format[sim_buftype_slot(type)] = false; };
}

/* Three sliced service lines (WSS and VPS on lines 23 and 16, VPS again on 17). */
static void three_lines(v4l2_sliced_vbi_format &s) { s.service_lines[0][17] = V4L2_SLICED_VPS; }

// G_FMT rows by buffer type. sim_on_call(..., 2) writes type 2 only into the second reply. RGB565
// is not a capture pixel format of this node, so it is reported as unknown for buftype 1.
// bytesperline 0 passes because the check applies only when it is nonzero, while 639 is below the
// width. priv only warns.
INSTANTIATE_TEST_SUITE_P(
    Types, Formats,
    testing::ValuesIn(at_start(
        {fault_case{"video_passes", "video", nullptr, testFormats, 0, ""},
         fault_case{"radio_passes", "radio", nullptr, testFormats, 0, ""},
         fmt_case("vbi_and_overlay_pass", nullptr, 0, ""),
         fmt_case("other_error", add(sim_fail_with(G_FMT, EIO)), 1,
                  "expected EINVAL, but got 5 when getting format for buftype 0\n"),
         fmt_case("type_changed",
                  add(sim_on_call(sim_write_field(G_FMT, SIM_FIELD(v4l2_format, type), 2), 2)), 1,
                  "fmt.type != type\n"),
         fmt_case(
             "type_0_answered", [](sim_device &d) { d.state.formats.has_format[0] = true; }, 1,
             "Invalid cap not set, but Invalid formats defined\n"),
         fmt_case(
             "single_planar_node_needs_mplane_format", no_format(CAP_MP), 1,
             "Video Capture Multiplanar cap set, but no Video Capture Multiplanar formats defined\n"),
         fmt_case("overlay_cap_without_format", no_format(OVL), 1,
                  "Video Overlay cap set, but no Video Overlay formats defined\n"),
         fmt_case("sliced_format_without_cap",
                  only_caps(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VBI_CAPTURE |
                            V4L2_CAP_VIDEO_OVERLAY),
                  1, "Sliced VBI Capture cap not set, but Sliced VBI Capture formats defined\n"),
         fmt_case(
             "private_format_only_warns",
             [](sim_device &d) { d.state.formats.has_format[SIM_BUFTYPE_PRIVATE_SLOT] = true; }, 0,
             ""),
         fmt_case("pix_width", pix([](v4l2_pix_format &p) { p.width = 0; }), 1,
                  "!pix.width || !pix.height\n"),
         fmt_case("pix_unknown_pixelformat",
                  pix([](v4l2_pix_format &p) { p.pixelformat = V4L2_PIX_FMT_RGB565; }), 1,
                  "unknown pixelformat 50424752 for buftype 1\n"),
         fmt_case("pix_bytesperline", pix([](v4l2_pix_format &p) { p.bytesperline = 639; }), 1,
                  "pix.bytesperline && pix.bytesperline < pix.width\n"),
         fmt_case("pix_no_bytesperline_passes", pix([](v4l2_pix_format &p) { p.bytesperline = 0; }),
                  0, ""),
         fmt_case("pix_sizeimage", pix([](v4l2_pix_format &p) { p.sizeimage = 0; }), 1,
                  "!pix.sizeimage\n"),
         fmt_case("pix_colorspace", pix([](v4l2_pix_format &p) { p.colorspace = 0; }), 1,
                  "!pix.colorspace\n"),
         fmt_case("pix_priv_only_warns", pix([](v4l2_pix_format &p) { p.priv = 1; }), 0, "")})),
    fault_case_name());

// Multiplanar rows. num_planes must lie between 1 and VIDEO_MAX_PLANES - 1, so exactly
// VIDEO_MAX_PLANES fails. Setting flags or reserved[6] both report the reserved area. Two planes,
// with the second plane's size left unset by the edit, fail on its zero sizeimage.
INSTANTIATE_TEST_SUITE_P(
    Mplane, Formats,
    testing::ValuesIn(at_start(
        {fmt_case("mp_width", pix_mp([](v4l2_pix_format_mplane &p) { p.height = 0; }), 1,
                  "!pix_mp.width || !pix_mp.height\n"),
         fmt_case("mp_single_planar_format_passes",
                  pix_mp([](v4l2_pix_format_mplane &p) { p.pixelformat = V4L2_PIX_FMT_MJPEG; }), 0,
                  ""),
         fmt_case("mp_unknown_pixelformat",
                  pix_mp([](v4l2_pix_format_mplane &p) { p.pixelformat = V4L2_PIX_FMT_RGB565; }), 1,
                  "unknown pixelformat 50424752 for buftype 9\n"),
         fmt_case("mp_colorspace", pix_mp([](v4l2_pix_format_mplane &p) { p.colorspace = 0; }), 1,
                  "!pix_mp.colorspace\n"),
         fmt_case("mp_reserved_first", pix_mp([](v4l2_pix_format_mplane &p) { p.flags = 1; }), 1,
                  "pix_mp.reserved not zeroed\n"),
         fmt_case("mp_reserved_last", pix_mp([](v4l2_pix_format_mplane &p) { p.reserved[6] = 1; }),
                  1, "pix_mp.reserved not zeroed\n"),
         fmt_case("mp_no_planes", pix_mp([](v4l2_pix_format_mplane &p) { p.num_planes = 0; }), 1,
                  "pix_mp.num_planes == 0 || pix_mp.num_planes >= VIDEO_MAX_PLANES\n"),
         fmt_case("mp_max_planes",
                  pix_mp([](v4l2_pix_format_mplane &p) { p.num_planes = VIDEO_MAX_PLANES; }), 1,
                  "pix_mp.num_planes == 0 || pix_mp.num_planes >= VIDEO_MAX_PLANES\n"),
         fmt_case("mp_second_plane_sizeimage",
                  pix_mp([](v4l2_pix_format_mplane &p) { p.num_planes = 2; }), 1,
                  "!pfmt.sizeimage\n"),
         fmt_case("mp_plane_reserved",
                  pix_mp([](v4l2_pix_format_mplane &p) { p.plane_fmt[0].reserved[5] = 1; }), 1,
                  "pix_mp.plane_fmt[0].reserved not zeroed\n"),
         fmt_case("mp_plane_bytesperline_high_half", pix_mp([](v4l2_pix_format_mplane &p) {
                      // Bits above the low 16 are set on top of a valid 1280; the expected text
                      // reports them as the plane's reserved area, not as a bad bytesperline.
                      p.plane_fmt[0].bytesperline = 0x10000 + 1280;
                  }),
                  1, "pix_mp.plane_fmt[0].reserved not zeroed\n"),
         fmt_case("mp_plane_bytesperline",
                  pix_mp([](v4l2_pix_format_mplane &p) { p.plane_fmt[0].bytesperline = 320; }), 1,
                  "pfmt.bytesperline && pfmt.bytesperline < pix_mp.width\n")})),
    fault_case_name());

// VBI rows. offset may equal samples_per_line but not exceed it, sample_format must be GREY, and
// flags beyond UNSYNC and INTERLACED fail.
INSTANTIATE_TEST_SUITE_P(
    Vbi, Formats,
    testing::ValuesIn(at_start(
        {fmt_case("vbi_sampling_rate", vbi([](v4l2_vbi_format &v) { v.sampling_rate = 0; }), 1,
                  "!vbi.sampling_rate\n"),
         fmt_case("vbi_samples_per_line", vbi([](v4l2_vbi_format &v) { v.samples_per_line = 0; }),
                  1, "!vbi.samples_per_line\n"),
         fmt_case("vbi_sample_format",
                  vbi([](v4l2_vbi_format &v) { v.sample_format = V4L2_PIX_FMT_YUYV; }), 1,
                  "vbi.sample_format != V4L2_PIX_FMT_GREY\n"),
         fmt_case("vbi_offset_equal_passes",
                  vbi([](v4l2_vbi_format &v) { v.offset = v.samples_per_line; }), 0, ""),
         fmt_case("vbi_offset_above",
                  vbi([](v4l2_vbi_format &v) { v.offset = v.samples_per_line + 1; }), 1,
                  "vbi.offset > vbi.samples_per_line\n"),
         fmt_case("vbi_reserved", vbi([](v4l2_vbi_format &v) { v.reserved[1] = 1; }), 1,
                  "vbi.reserved not zeroed\n"),
         fmt_case("vbi_count", vbi([](v4l2_vbi_format &v) { v.count[1] = 0; }), 1,
                  "!vbi.count[0] || !vbi.count[1]\n"),
         fmt_case("vbi_flags", vbi([](v4l2_vbi_format &v) { v.flags = 4; }), 1,
                  "vbi.flags & ~(V4L2_VBI_UNSYNC | V4L2_VBI_INTERLACED)\n"),
         fmt_case("vbi_interlaced_counts", vbi([](v4l2_vbi_format &v) {
                      // Interlaced requires equal field counts, so 10 and 12 fail.
                      v.flags = V4L2_VBI_INTERLACED;
                      v.count[0] = 10;
                      v.count[1] = 12;
                  }),
                  1, "vbi.count[0] != vbi.count[1]\n"),
         fmt_case("vbi_unequal_counts_not_interlaced_pass", vbi([](v4l2_vbi_format &v) {
                      // Not interlaced, so unequal counts are allowed.
                      v.flags = V4L2_VBI_UNSYNC;
                      v.count[0] = 10;
                      v.count[1] = 12;
                  }),
                  0, ""),
         fmt_case("sliced_reserved", sliced([](v4l2_sliced_vbi_format &s) { s.reserved[0] = 1; }),
                  1, "sliced.reserved not zeroed\n"),
         fmt_case("sliced_line_0", sliced([](v4l2_sliced_vbi_format &s) {
                      s.service_lines[0][0] = V4L2_SLICED_VPS;
                  }),
                  1, "sliced.service_lines[0][0] || sliced.service_lines[1][0]\n"),
         fmt_case("sliced_io_size_191", sliced([](v4l2_sliced_vbi_format &s) {
                      // With three service lines, io_size must hold three v4l2_sliced_vbi_data
                      // records of 64 bytes each, 192 in all, so 191 fails.
                      three_lines(s);
                      s.io_size = 191;
                  }),
                  1, "sliced.io_size < sizeof(struct v4l2_sliced_vbi_data) * cnt\n"),
         fmt_case("sliced_io_size_192_passes", sliced([](v4l2_sliced_vbi_format &s) {
                      three_lines(s);
                      // Exactly 192 passes, since the check is strictly less-than.
                      s.io_size = 192;
                  }),
                  0, ""),
         fmt_case("sliced_service_set",
                  sliced([](v4l2_sliced_vbi_format &s) { s.service_set = V4L2_SLICED_VPS; }), 1,
                  "sliced.service_set != service_set\n")})),
    fault_case_name());

// Overlay window rows. field must be ANY, TOP, BOTTOM or INTERLACED, so NONE fails. Clips need
// LIST_CLIPPING, and a clipcount without a clips pointer fails, including when the pointer is left
// unwritten only in the overlay reply. chromakey needs CHROMAKEY or SRC_CHROMAKEY, a nonzero
// bitmap fails, and global_alpha needs GLOBAL_ALPHA.
INSTANTIATE_TEST_SUITE_P(
    Window, Formats,
    testing::ValuesIn(at_start(
        {fmt_case(
             "win_field", win([](v4l2_window &w) { w.field = V4L2_FIELD_NONE; }), 1,
             "win.field != V4L2_FIELD_ANY && win.field != V4L2_FIELD_TOP && win.field != V4L2_FIELD_BOTTOM && "
             "win.field != V4L2_FIELD_INTERLACED\n"),
         fmt_case("win_clipcount_without_list_clipping",
                  all({fbuf([](v4l2_framebuffer &f) { f.capability = V4L2_FBUF_CAP_CHROMAKEY; }),
                       win([](v4l2_window &w) { w.clipcount = 1; })}),
                  1, "win.clipcount && !(node->fbuf_caps & V4L2_FBUF_CAP_LIST_CLIPPING)\n"),
         fmt_case("win_clipcount_without_clips", win([](v4l2_window &w) { w.clipcount = 2; }), 1,
                  "win.clipcount\n"),
         fmt_case("win_clips_left_unwritten",
                  add(sim_at_index(sim_leave_unwritten(G_FMT,
                                                       offsetof(v4l2_format, fmt) +
                                                           offsetof(v4l2_window, clips),
                                                       sizeof(v4l2_clip *)),
                                   OVL)),
                  1, "win.clipcount\n"),
         fmt_case(
             "win_chromakey",
             all({fbuf([](v4l2_framebuffer &f) { f.capability = V4L2_FBUF_CAP_LIST_CLIPPING; }),
                  win([](v4l2_window &w) { w.chromakey = 0x123456; })}),
             1,
             "win.chromakey && !(node->fbuf_caps & (V4L2_FBUF_CAP_CHROMAKEY | V4L2_FBUF_CAP_SRC_CHROMAKEY))\n"),
         fmt_case("win_src_chromakey_passes",
                  all({fbuf([](v4l2_framebuffer &f) {
                           // SRC_CHROMAKEY alone is enough for a nonzero chromakey.
                           f.capability = V4L2_FBUF_CAP_SRC_CHROMAKEY;
                       }),
                       win([](v4l2_window &w) { w.chromakey = 0x123456; })}),
                  0, ""),
         fmt_case("win_bitmap",
                  add(sim_at_index(sim_write_field(G_FMT,
                                                   offsetof(v4l2_format, fmt) +
                                                       offsetof(v4l2_window, bitmap),
                                                   sizeof(void *), 0x1000),
                                   OVL)),
                  1, "win.bitmap\n"),
         fmt_case("win_global_alpha", win([](v4l2_window &w) { w.global_alpha = 0x80; }), 1,
                  "win.global_alpha && !(node->fbuf_caps & V4L2_FBUF_CAP_GLOBAL_ALPHA)\n")})),
    fault_case_name());

TEST(FormatsType, FormatsCheckedAgainstTheEnumeratedSets)
{
    sim_env env;

    // At level 1 the default formats print nothing.
    EXPECT_EQ(run_verbose(env, testFormats, 1), 0);
    EXPECT_EQ(env.out, "");

    sim_env warned;
    // A nonzero priv and a private-slot format give one warning each, in the order shown below.
    warned.dev.state.formats.current[CAP].fmt.pix.priv = 7;
    warned.dev.state.formats.has_format[SIM_BUFTYPE_PRIVATE_SLOT] = true;
    EXPECT_EQ(run_verbose(warned, testFormats, 1), 0);
    EXPECT_EQ(warned.out, "\t\twarn: priv is non-zero!\n\t\twarn: Buffer type PRIVATE allowed!\n");
    // Reset so later tests run at the default level.
    verbose = 0;
}
