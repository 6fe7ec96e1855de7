// Image decoding and binarisation for the command line.
#include "image_io.h"

#include <png.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace mojird::cli {
namespace {

// Turns the bytes of an image file into 8-bit grey, then into packed 1-bit rows and a request that
// points at them. The leading bytes choose between the Netpbm and the PNG decoder, and both fill
// the same GreyImage, so thresholding needs to know only whether the source was already bilevel.
// Decoders report failure by a false return and one line of text. The final request borrows the
// row pointers, which in turn borrow the bit buffer, so both must stay in place while it is used.
constexpr int kMaxSide = 1 << 15;  // the library's private bitmap side is 16-bit

struct NetpbmReader {
  const std::vector<uint8_t>& data;
  size_t pos = 0;

  void SkipSpaceAndComments() {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(data[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  }
  // Skips leading space and comments, then leaves pos on the first byte after the digits. Stopping
  // once v exceeds a tenth of the int maximum, 214748364, keeps the next multiplication in range
  // even where long is 32 bits.
  bool ReadNumber(int* value) {
    SkipSpaceAndComments();
    if (pos >= data.size() || !std::isdigit(data[pos])) return false;
    long v = 0;
    while (pos < data.size() && std::isdigit(data[pos])) {
      v = v * 10 + (data[pos++] - '0');
      if (v > std::numeric_limits<int>::max() / 10) return false;
    }
    *value = int(v);
    return true;
  }
};

// Needs at least two bytes with a kind of '1' to '6' in the second, which DecodeImage has checked.
// On a raster error the image is already partly filled, so callers must go by the return value.
bool DecodeNetpbm(const std::vector<uint8_t>& data, GreyImage* image, std::string* error) {
  const char kind = char(data[1]);
  NetpbmReader in{data, 2};
  int width = 0, height = 0, maxval = 1;
  if (!in.ReadNumber(&width) || !in.ReadNumber(&height)) {
    *error = "damaged Netpbm header";
    return false;
  }
  const bool bitmap = kind == '1' || kind == '4';
  // Bitmap headers have no maximum value; reading one would swallow the first raster digits of a
  // plain bitmap.
  if (!bitmap && (!in.ReadNumber(&maxval) || maxval < 1 || maxval > 65535)) {
    *error = "damaged Netpbm header";
    return false;
  }
  // Checked before the pixel buffer is allocated, so a bogus header cannot ask for more than
  // kMaxSide squared pixels.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    *error = "image size " + std::to_string(width) + " x " + std::to_string(height) +
             " is outside 1 to " + std::to_string(kMaxSide);
    return false;
  }
  const int channels = (kind == '3' || kind == '6') ? 3 : 1;
  image->width = width;
  image->height = height;
  image->bilevel = bitmap;
  image->pixels.assign(size_t(width) * height, 255);
  const bool plain = kind <= '3';
  if (!plain) {
    // The single white-space byte before the raster; without it the raster
    // offset would lie past the end and the size checks below would wrap.
    if (in.pos >= data.size()) {
      *error = "truncated Netpbm raster";
      return false;
    }
    ++in.pos;
  }

  const size_t count = size_t(width) * height;
  if (kind == '4') {
    // Raw bitmap rows are padded to whole bytes: 10 pixels take 2 bytes, and pixel 9 is mask 0x40
    // of the second. The buffer starts white, so only set bits are written.
    const size_t stride = (size_t(width) + 7) / 8;
    if (data.size() - in.pos < stride * height) {
      *error = "truncated PBM raster";
      return false;
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (data[in.pos + y * stride + x / 8] & (0x80 >> (x % 8)))
          image->pixels[size_t(y) * width + x] = 0;
    return true;
  }
  for (size_t i = 0; i < count; ++i) {
    unsigned sum = 0;
    for (int c = 0; c < channels; ++c) {
      int v = 0;
      if (plain) {
        if (kind == '1') {
          // Plain bitmap digits may stand without spaces between them, so they are taken one at a
          // time; ReadNumber would read "0110" as one number.
          in.SkipSpaceAndComments();
          if (in.pos >= data.size() || (data[in.pos] != '0' && data[in.pos] != '1')) {
            *error = "truncated or damaged PBM raster";
            return false;
          }
          v = data[in.pos++] == '1' ? 0 : 255;  // 1 is black
        } else {
          if (!in.ReadNumber(&v) || v > maxval) {
            *error = "truncated or damaged Netpbm raster";
            return false;
          }
          // Scales to 0..255, rounding down: 7 of a maximum of 15 becomes 119.
          v = int(long(v) * 255 / maxval);
        }
      } else {
        const int bytes = maxval > 255 ? 2 : 1;
        if (data.size() - in.pos < size_t(bytes)) {
          *error = "truncated Netpbm raster";
          return false;
        }
        // Two-byte samples have the high byte first.
        v = bytes == 2 ? (data[in.pos] << 8 | data[in.pos + 1]) : data[in.pos];
        in.pos += bytes;
        // A raw sample above the maximum is clamped, where a plain one is refused; unclamped, it
        // would scale past 255 and wrap in the 8-bit pixel.
        if (v > maxval) v = maxval;
        v = int(long(v) * 255 / maxval);
      }
      sum += unsigned(v);
    }
    // Colour becomes the plain mean of its channels, not the weighted luma used for PNG: pure red
    // gives 85 here and 76 there.
    image->pixels[i] = uint8_t(sum / channels);
  }
  return true;
}

struct PngSource {
  const std::vector<uint8_t>* data;
  size_t pos;
};

// pos never passes the end of the data, so the subtraction cannot wrap. png_error does not return,
// so the copy runs only when enough bytes remain.
void PngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->data->size() - source->pos < length) png_error(png, "truncated PNG data");
  std::memcpy(out, source->data->data() + source->pos, length);
  source->pos += length;
}

// libpng requires that an error handler not return. The message is stored in the caller's string
// before the jump back to the setjmp in DecodePng.
void PngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = std::string("damaged PNG: ") + message;
  png_longjmp(png, 1);
}

// Drops warnings; with a null handler libpng would print them to standard error.
void PngWarning(png_structp, png_const_charp) {}

bool DecodePng(const std::vector<uint8_t>& data, GreyImage* image, std::string* error) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
  if (png == nullptr) {
    *error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  PngSource source{&data, 0};
  std::vector<uint8_t> rgba;
  std::vector<png_bytep> rows;
  // Reached directly when info is null, or by a jump from PngError. Every libpng call that can
  // fail on the data must come after this point. The text is filled in only if PngError left none.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (error->empty()) *error = "damaged PNG";
    return false;
  }
  png_set_read_fn(png, &source, PngRead);
  // Must precede png_read_info, which then rejects an oversized header before any pixel buffer is
  // allocated.
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const int colourType = png_get_color_type(png, info);
  // Taken from the header before the conversions below change the format. A 1-bit palette image
  // does not count, since its two colours can be anything and still need a threshold.
  image->bilevel = bitDepth == 1 && (colourType == PNG_COLOR_TYPE_GRAY);
  // Everything to 8-bit RGBA, so one loop composites it on white.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the conversions requested above; from here each row is width * 4 bytes, the size the
  // buffer is built on.
  png_read_update_info(png, info);
  rgba.resize(size_t(width) * height * 4);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgba.data() + size_t(y) * width * 4;
  png_read_image(png, rows.data());
  // Reads the chunks after the pixels, so damage there also fails the decode.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  image->width = int(width);
  image->height = int(height);
  image->pixels.resize(size_t(width) * height);
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    const uint8_t* p = &rgba[i * 4];
    // Luma (BT.601 weights) composited on a white background.
    const unsigned luma = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
    // A fully transparent pixel becomes 255 whatever its colour; black at alpha 128 becomes 127.
    image->pixels[i] = uint8_t((luma * p[3] + 255u * (255u - p[3])) / 255u);
  }
  return true;
}

}  // namespace

bool DecodeImage(const std::vector<uint8_t>& data, GreyImage* image, std::string* error) {
  error->clear();
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0)
    return DecodePng(data, image, error);
  if (data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6')
    return DecodeNetpbm(data, image, error);
  *error = "unsupported image format (PNG, PBM, PGM and PPM are supported)";
  return false;
}

bool ReadImageFile(const std::string& path, GreyImage* image, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return DecodeImage(data, image, error);
}

// Tries each split and keeps the one with the largest between-class variance. An image of a single
// grey value has no split with both classes filled, so it gets 128.
int OtsuThreshold(const GreyImage& image) {
  uint64_t histogram[256] = {};
  for (uint8_t v : image.pixels) ++histogram[v];
  const double total = double(image.pixels.size());
  double sumAll = 0;
  for (int i = 0; i < 256; ++i) sumAll += double(i) * double(histogram[i]);
  double sumBelow = 0, countBelow = 0, bestVariance = -1;
  int best = 128;
  // Threshold t puts values < t into the ink class.
  for (int t = 1; t < 256; ++t) {
    countBelow += double(histogram[t - 1]);
    sumBelow += double(t - 1) * double(histogram[t - 1]);
    const double countAbove = total - countBelow;
    if (countBelow == 0 || countAbove == 0) continue;
    const double meanBelow = sumBelow / countBelow;
    const double meanAbove = (sumAll - sumBelow) / countAbove;
    const double variance =
        countBelow * countAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    // Strictly greater, so the lowest of equal thresholds wins: with only values 50 and 200, every
    // t from 51 to 200 ties and 51 is returned.
    if (variance > bestVariance) {
      bestVariance = variance;
      best = t;
    }
  }
  return best;
}

// Copying a BitImage copies the pointers too, leaving them aimed at the source's bits until this
// runs on the copy.
void BindRows(BitImage* image) {
  image->rows.resize(size_t(image->height));
  for (int y = 0; y < image->height; ++y)
    image->rows[y] = image->bits.data() + size_t(y) * image->stride;
}

JapaneseCharImage WholeImageRequest(const BitImage& image, int32_t mode, uint8_t flags) {
  JapaneseCharImage request = {};
  request.mode = mode;
  request.flags = flags;
  request.rows = image.rows.data();
  request.right = request.extent1 = image.width;
  request.bottom = request.extent2 = image.height;
  return request;
}

// A bilevel image ignores the given threshold, as its pixels are only 0 or 255. Otherwise 0 yields
// no ink and 256 or more makes everything ink.
BitImage Binarise(const GreyImage& image, int threshold) {
  if (image.bilevel)
    threshold = 128;
  else if (threshold < 0)
    threshold = OtsuThreshold(image);
  BitImage out;
  out.width = image.width;
  out.height = image.height;
  out.stride = (image.width + 7) / 8;
  out.bits.assign(size_t(out.stride) * image.height, 0);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.pixels[size_t(y) * image.width + x] < threshold)
        out.bits[size_t(y) * out.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  BindRows(&out);
  return out;
}

}  // namespace mojird::cli
