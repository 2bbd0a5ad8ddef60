// Media files for the lavf reader tests, made with FFmpeg's own programs on
// first use in a temporary folder that is removed when the process ends.
#pragma once

#include <string>
#include <vector>

// Every fixture is 64x48, made from FFmpeg's test pattern (a new picture
// each frame) at 25 frames per second.
//   "mp4", "avi"       MPEG-4 video with B-frames, 10 frames; pixels of
//                      aspect 4:3 in "mp4", square in "avi"
//   "one_frame_avi"    one such frame in AVI: it leaves the decoder only when
//                      it drains, with neither pts nor dts
//   "vfr_mkv"          FFV1 in Matroska, 8 frames at pts 0,160,480,... (1/1000)
//   "mjpeg"            MJPEG in yuvj420p, Matroska, 6 frames
//   "raw"              headerless yuv420p frames (.yuv), 8 frames
//   "bgra_avs"         NUT of bgra video named with an upper-case .AVS, 4 frames
//   "yuv_avs"          NUT of yuv420p video named .avs, 4 frames
//   "interlaced_tff", "interlaced_bff"
//                      interlaced yuv420p frames in Matroska, top or bottom
//                      field first, 2 frames
//   "audio_first"      AVI with an audio stream before the MPEG-4 video, 10 frames
//   "audio_only"       a NUT file of audio alone
//   "truncated"        the "mjpeg" file cut at 60 % of its size
//   "garbage"          4 KiB of pseudo-random bytes
//   "broken_mjpeg"     "mjpeg" with the data of frame 2 overwritten by zeros
//   "size_change"      JPEG pictures back to back: two 64x48, then two 32x16
// Returns the path; a failed ffmpeg run fails the calling test.
std::string lavf_fixture(const std::string &name);

// Every frame FFmpeg decodes from `path`, as 8-bit 4:2:0 bytes.
// `input_args` go before -i (a format, a size), `output_args` after it.
std::string lavf_decode_420(const std::string &path, const std::string &input_args = "",
                            const std::string &output_args = "");

// ffprobe's values of `entries` (such as "pts,pkt_dts") for every frame of
// the first video stream, one vector of texts per frame, in ffprobe's order
// of fields (pts before pkt_dts), whatever the order asked.
std::vector<std::vector<std::string>> lavf_probe_frames(const std::string &path,
                                                        const std::string &entries);
