#include "runtime/jpeg_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>  // after jpeglib.h: its message codes

namespace quorindel {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// A failure of our own (a region outside the picture, a wrong target), not
// one of libjpeg's.
[[noreturn]] void reject(j_decompress_ptr info) {
    info->err->msg_code = JMSG_NOMESSAGE;
    fail(reinterpret_cast<j_common_ptr>(info));
}

// A warning means damaged data (a premature end, a corrupt segment), which
// libjpeg would paper over with grey: a failure here as well.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) {
        fail(info);
    }
}

void silent(j_common_ptr /*info*/) {}

// Decoding starts one iMCU (16 pixels for 4:2:0) before a region's edges and
// ends one after them, so that upsampling sees the same neighbours as in the
// whole picture.
constexpr int kMargin = 16;
// Rows handed to libjpeg per call.
constexpr int kBatch = 8;

// Decodes `wanted` (null: the whole picture) into `target`, first made to the
// region's size when `allocate`. No object with a destructor may live in this
// frame: a failure leaves it by longjmp.
JpegResult decode(const uchar* data, std::size_t size, const QRect& wanted, QImage& target, bool allocate) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = fail;
    errors.base.emit_message = onMessage;
    errors.base.output_message = silent;
    // Armed before the first allocation: creating the decompressor allocates.
    if (setjmp(errors.jump) != 0) {
        // Safe also when creating failed: it leaves nothing to free.
        jpeg_destroy_decompress(&info);
        const bool outOfMemory = errors.base.msg_code == JERR_OUT_OF_MEMORY;
        return {outOfMemory ? JpegResult::kOutOfMemory : JpegResult::kDamaged};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;

    const QRect whole(0, 0, static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    const QRect region = wanted.isNull() ? whole : wanted;
    if (region.isEmpty() || !whole.contains(region)) {
        reject(&info);
    }
    if (allocate) {
        target = QImage(region.size(), QImage::Format_RGB32);
        if (target.isNull()) {
            ERREXIT1(&info, JERR_OUT_OF_MEMORY, 0);
        }
    }
    if (target.size() != region.size() || target.format() != QImage::Format_RGB32) {
        reject(&info);
    }

    jpeg_start_decompress(&info);
    const QRect decoded = region.adjusted(-kMargin, -kMargin, kMargin, kMargin) & whole;
    auto left = static_cast<JDIMENSION>(decoded.x());
    auto width = static_cast<JDIMENSION>(decoded.width());
    if (decoded.width() < whole.width()) {
        // Moves `left` back to an iMCU boundary and widens `width` to match.
        jpeg_crop_scanline(&info, &left, &width);
    }
    const auto skipBytes = static_cast<std::size_t>(region.x() - static_cast<int>(left)) * 4;
    const auto rowBytes = static_cast<std::size_t>(region.width()) * 4;
    // Whole rows go straight into the target; others through a row buffer.
    const bool direct = skipBytes == 0 && width == static_cast<JDIMENSION>(region.width());
    JSAMPARRAY buffer = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, width * 4,
                                                  direct ? 1 : kBatch);

    if (decoded.y() > 0) {
        jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(decoded.y()));
    }
    while (info.output_scanline < static_cast<JDIMENSION>(region.y())) {
        jpeg_read_scanlines(&info, buffer, 1);
    }
    const auto end = static_cast<JDIMENSION>(region.y() + region.height());
    JSAMPROW rows[kBatch];
    while (info.output_scanline < end) {
        const int y = static_cast<int>(info.output_scanline) - region.y();
        const auto want = std::min<JDIMENSION>(end - info.output_scanline, kBatch);
        if (direct) {
            for (JDIMENSION i = 0; i < want; ++i) {
                rows[i] = target.scanLine(y + static_cast<int>(i));
            }
        }
        const JDIMENSION got = jpeg_read_scanlines(&info, direct ? rows : buffer, want);
        if (!direct) {
            for (JDIMENSION i = 0; i < got; ++i) {
                std::memcpy(target.scanLine(y + static_cast<int>(i)), buffer[i] + skipBytes, rowBytes);
            }
        }
    }
    // Rows below the region are not decoded to pixels, but their data is
    // read all the same, so that damage there is found: skipping entropy-
    // decodes the rows it passes, and reading the last row takes the data to
    // its end. (A skip to the very end would read nothing.)
    const JDIMENSION last = info.output_height - 1;
    if (info.output_scanline < last) {
        jpeg_skip_scanlines(&info, last - info.output_scanline);
    }
    while (info.output_scanline < info.output_height) {
        jpeg_read_scanlines(&info, buffer, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return {};
}

}  // namespace

QImage decodeJpeg(const uchar* data, std::size_t size, const QRect& region) {
    QImage image;
    if (!decode(data, size, region, image, true)) {
        return {};
    }
    return image;
}

JpegResult decodeJpegInto(const uchar* data, std::size_t size, QImage& target, const QRect& region) {
    return decode(data, size, region, target, false);
}

}  // namespace quorindel
