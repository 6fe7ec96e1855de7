// Image files through Leptonica, bounded: the file's size is capped while it is
// read, and each page's header is checked against the pixel cap and against
// what the file's bytes can hold before Leptonica decodes it.
#include "image_file.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <png.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mojird::tools {
namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

void QuietLeptonica() {
  static const bool once = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)once;
}

// libpng and libtiff print their own complaints about a damaged file on
// standard error; the reason reaches the user as one line of ours instead.
// Swaps the process's descriptor 2 while it lives, so not for threads that
// write to standard error meanwhile.
class StderrHushed {
 public:
  StderrHushed() {
    // /dev/null opened once: a batch hushes every image it reads.
    static const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::fflush(stderr);
    saved_ = dup(2);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
  }
  ~StderrHushed() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
  }
  StderrHushed(const StderrHushed&) = delete;
  StderrHushed& operator=(const StderrHushed&) = delete;

 private:
  int saved_ = -1;
};

bool ReadBounded(int fd, int64_t maxBytes, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (int64_t(out->size()) + n > maxBytes) {
      *error = "larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    out->insert(out->end(), chunk, chunk + n);
  }
}

// Bytes of the decoded raster: width * bits per pixel, rounded up per row.
int64_t RasterBytes(int64_t w, int64_t h, int64_t bps, int64_t spp) {
  return (w * bps * spp + 7) / 8 * h;
}

// Whether a file of size bytes can hold a raster of the claimed size. Deflate
// packs at most about 1032 to 1; a baseline JPEG needs a few bits per 8 x 8
// block. Formats whose coding can be denser (TIFF G4, WebP) rely on the cap.
bool Plausible(int format, int64_t w, int64_t h, int bps, int spp, size_t size) {
  const int64_t raster = RasterBytes(w, h, bps, spp);
  switch (format) {
    case IFF_PNM:
      return raster <= int64_t(size);
    case IFF_PNG:
      return raster <= 1032 * int64_t(size) + 4096;
    case IFF_JFIF_JPEG:
      return w * h <= 256 * int64_t(size) + (int64_t{1} << 16);
    case IFF_BMP:
      return raster <= int64_t(size);
    default:
      return true;
  }
}

// Whether a raw PBM, PGM or PPM of size bytes holds its whole raster: the
// header's numbers, one separator, then the rows.
bool RawPnmComplete(const uint8_t* data, size_t size, int numbers) {
  size_t pos = 2;
  int64_t value[3] = {0, 0, 0};  // width, height, maxval
  for (int n = 0; n < numbers; ++n) {
    while (pos < size &&
           (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\n' || data[pos] == '\r'))
      ++pos;
    if (pos >= size || data[pos] < '0' || data[pos] > '9') return false;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9' && value[n] < (1 << 20))
      value[n] = value[n] * 10 + (data[pos++] - '0');
  }
  ++pos;  // the separator
  const int64_t channels = data[1] == '6' ? 3 : 1;
  const int64_t raster =
      data[1] == '4' ? (value[0] + 7) / 8 * value[1] : value[0] * value[1] * channels;
  return pos <= size && raster <= int64_t(size - pos);
}

bool IsTiff(int format) {
  return format == IFF_TIFF || format == IFF_TIFF_PACKBITS || format == IFF_TIFF_RLE ||
         format == IFF_TIFF_G3 || format == IFF_TIFF_G4 || format == IFF_TIFF_LZW ||
         format == IFF_TIFF_ZIP || format == IFF_TIFF_JPEG;
}

// Colour to grey as the command line always took it: luma with integer
// weights (a plain average for PPM), transparent pixels over a white page.
PixPtr ColourToGrey(PIX* colour, bool average) {
  const int w = pixGetWidth(colour), h = pixGetHeight(colour);
  const bool alpha = pixGetSpp(colour) == 4;
  PixPtr grey(pixCreate(w, h, 8));
  if (!grey) return grey;
  const l_uint32* in = pixGetData(colour);
  l_uint32* out = pixGetData(grey.get());
  const int inWpl = pixGetWpl(colour), outWpl = pixGetWpl(grey.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      l_int32 r, g, b, a;
      extractRGBAValues(in[size_t(y) * inWpl + x], &r, &g, &b, &a);
      unsigned v = average ? unsigned(r + g + b) / 3u : (299u * r + 587u * g + 114u * b) / 1000u;
      if (alpha) v = (v * unsigned(a) + 255u * (255u - unsigned(a))) / 255u;
      SET_DATA_BYTE(out + size_t(y) * outWpl, x, v);
    }
  return grey;
}

// The first count bytes of a Leptonica row, whose words hold their first byte highest.
void WordsToBytes(const l_uint32* line, int count, uint8_t* out) {
  int i = 0;
  for (; i + 4 <= count; i += 4, ++line) {
    out[i] = uint8_t(*line >> 24);
    out[i + 1] = uint8_t(*line >> 16);
    out[i + 2] = uint8_t(*line >> 8);
    out[i + 3] = uint8_t(*line);
  }
  for (int shift = 24; i < count; ++i, shift -= 8) out[i] = uint8_t(*line >> shift);
}

bool ToGreyPage(PIX* source, bool pnm, GreyPage* page, std::string* error) {
  PixPtr pix(pixClone(source));
  const int depth = pixGetDepth(pix.get());
  page->bilevel = depth == 1 && pixGetColormap(pix.get()) == nullptr;
  if (pixGetColormap(pix.get()) != nullptr)
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_TO_FULL_COLOR));
  if (pix && pixGetDepth(pix.get()) == 32)
    pix = ColourToGrey(pix.get(), pnm);
  else if (pix && pixGetDepth(pix.get()) != 8)
    pix.reset(pixConvertTo8(pix.get(), 0));
  if (!pix || pixGetDepth(pix.get()) != 8) {
    *error = "cannot convert the image to grey";
    return false;
  }
  page->width = pixGetWidth(pix.get());
  page->height = pixGetHeight(pix.get());
  page->dpi = pixGetXRes(source);
  page->pixels.resize(size_t(page->width) * size_t(page->height));
  const l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < page->height; ++y)
    WordsToBytes(data + size_t(y) * wpl, page->width,
                 page->pixels.data() + size_t(y) * page->width);
  return true;
}

// A grey PNG of 8 bits or of 1 bit (a bilevel scan), the usual pages,
// decoded straight into the page: the rows and resolution Leptonica would
// give, without its copies into words, to 8 bits and back out. False, with
// nothing said, for any other kind of PNG and for any fault, on which the
// caller takes Leptonica's path.
struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void PngRead(png_structp png, png_bytep out, size_t n) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > source->size - source->at) png_error(png, "truncated");
  std::memcpy(out, source->data + source->at, n);
  source->at += n;
}

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

bool DecodeGreyPng(const uint8_t* data, size_t size, int width, GreyPage* page) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource source{data, size, 0};
  // Made before the jump point, so that a fault's jump leaves no destructor out.
  std::vector<uint8_t> bits((size_t(width) + 7) / 8);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, PngRead);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if ((depth != 8 && depth != 1) || w != png_uint_32(width) || colour != PNG_COLOR_TYPE_GRAY ||
      interlace != PNG_INTERLACE_NONE || png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  page->pixels.resize(size_t(w) * h);
  if (depth == 8) {
    for (png_uint_32 y = 0; y < h; ++y)
      png_read_row(png, page->pixels.data() + size_t(y) * w, nullptr);
  } else {
    // A set bit is white, as Leptonica's reading and its widening to 8 bits
    // make it; eight pixels at a time from a table of their bytes.
    uint8_t wide[256][8];
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 8; ++k) wide[v][k] = (v >> (7 - k)) & 1 ? 255 : 0;
    const png_uint_32 whole = w / 8;
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, bits.data(), nullptr);
      uint8_t* out = page->pixels.data() + size_t(y) * w;
      for (png_uint_32 j = 0; j < whole; ++j) std::memcpy(out + 8 * j, wide[bits[j]], 8);
      for (png_uint_32 x = 8 * whole; x < w; ++x) out[x] = wide[bits[whole]][x & 7];
    }
  }
  // The chunks after the image are checked as a whole read checks them.
  png_read_end(png, nullptr);
  page->width = int(w);
  page->height = int(h);
  page->bilevel = depth == 1;
  // Leptonica's rounding of pixels per metre to pixels per inch.
  page->dpi = int(float(png_get_x_pixels_per_meter(png, info)) / 39.37 + 0.5);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool CheckClaim(int format, int w, int h, int bps, int spp, size_t size, const ReadLimits& limits,
                std::string* error) {
  if (w < 1 || h < 1) {
    *error = "damaged image header";
    return false;
  }
  if (int64_t(w) * h > limits.maxPixels) {
    *error = "image of " + std::to_string(w) + " x " + std::to_string(h) +
             " pixels is larger than " + std::to_string(limits.maxPixels) + " pixels";
    return false;
  }
  if (!Plausible(format, w, h, bps < 1 ? 8 : bps, spp < 1 ? 1 : spp, size)) {
    *error = "header claims " + std::to_string(w) + " x " + std::to_string(h) +
             " pixels, more than the file's data can hold";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeImagePages(const uint8_t* data, size_t size, const ReadLimits& limits,
                      std::vector<GreyPage>* pages, std::string* error) {
  QuietLeptonica();
  pages->clear();
  // Leptonica refuses anything under 12 bytes, which a tiny raw PBM is: it gets
  // zeros behind it, and the raster is checked against the real size.
  uint8_t small[12] = {};
  const size_t realSize = size;
  if (size >= 2 && size < sizeof small) {
    std::memcpy(small, data, size);
    if (small[0] == 'P' && small[1] >= '4' && small[1] <= '6' &&
        !RawPnmComplete(small, realSize, small[1] == '4' ? 2 : 3)) {
      *error = "damaged or truncated image data";
      return false;
    }
    data = small;
    size = sizeof small;
  }
  // Leptonica looks at up to 12 leading bytes to tell the format.
  uint8_t head[16] = {};
  if (size > 0) std::memcpy(head, data, size < sizeof head ? size : sizeof head);
  int format = IFF_UNKNOWN;
  if (size < 2 || findFileFormatBuffer(head, &format) != 0 || format == IFF_UNKNOWN) {
    *error = "not an image file of a supported format (PNG, TIFF, JPEG, PNM, WebP, BMP)";
    return false;
  }

  if (IsTiff(format)) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    int count = 0;
    const bool counted = f != nullptr && tiffGetCount(f, &count) == 0;
    if (f != nullptr) fclose(f);
    if (!counted || count < 1) {
      *error = "damaged TIFF file";
      return false;
    }
    if (count > limits.maxPages) {
      *error = "TIFF file of " + std::to_string(count) + " pages, more than " +
               std::to_string(limits.maxPages);
      return false;
    }
    int64_t total = 0;
    for (int n = 0; n < count; ++n) {
      int w = 0, h = 0, bps = 0, spp = 0, res = 0, cmap = 0, pageFormat = 0;
      if (readHeaderMemTiff(data, size, n, &w, &h, &bps, &spp, &res, &cmap, &pageFormat) != 0) {
        *error = "damaged TIFF page " + std::to_string(n + 1);
        return false;
      }
      if (!CheckClaim(format, w, h, bps, spp, size, limits, error)) return false;
      total += int64_t(w) * h;
      if (total > limits.maxTotalPixels) {
        *error = "the first " + std::to_string(n + 1) + " pages hold more than " +
                 std::to_string(limits.maxTotalPixels) + " pixels in all";
        return false;
      }
      PixPtr pix;
      {
        StderrHushed hushed;
        pix.reset(pixReadMemTiff(data, size, n));
      }
      GreyPage page;
      if (!pix) {
        *error = "damaged TIFF page " + std::to_string(n + 1);
        return false;
      }
      if (!ToGreyPage(pix.get(), false, &page, error)) return false;
      pages->push_back(std::move(page));
    }
    return true;
  }

  int w = 0, h = 0, bps = 0, spp = 0, cmap = 0, headerFormat = 0;
  if (pixReadHeaderMem(data, size, &headerFormat, &w, &h, &bps, &spp, &cmap) != 0) {
    *error = "damaged image header";
    return false;
  }
  if (!CheckClaim(format, w, h, bps, spp, size, limits, error)) return false;
  if (format == IFF_PNG) {
    GreyPage page;
    if (DecodeGreyPng(data, size, w, &page)) {
      pages->push_back(std::move(page));
      return true;
    }
  }
  PixPtr pix;
  {
    StderrHushed hushed;
    pix.reset(pixReadMem(data, size));
  }
  if (!pix) {
    *error = "damaged or truncated image data";
    return false;
  }
  GreyPage page;
  if (!ToGreyPage(pix.get(), format == IFF_PNM, &page, error)) return false;
  pages->push_back(std::move(page));
  return true;
}

bool ReadImagePages(const std::string& path, const ReadLimits& limits, std::vector<GreyPage>* pages,
                    std::string* error) {
  const bool useStdin = path == "-";
  const int fd = useStdin ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::strerror(errno);
    if (!useStdin) close(fd);
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size > limits.maxFileBytes) {
    *error = "larger than " + std::to_string(limits.maxFileBytes) + " bytes";
    if (!useStdin) close(fd);
    return false;
  }
  std::vector<uint8_t> bytes;
  const bool read = ReadBounded(fd, limits.maxFileBytes, &bytes, error);
  if (!useStdin) close(fd);
  if (!read) return false;
  return DecodeImagePages(bytes.data(), bytes.size(), limits, pages, error);
}

}  // namespace mojird::tools

namespace mojird::tools {
namespace {

PixPtr GreyPix(const GreyPage& page) {
  PixPtr pix(pixCreate(page.width, page.height, 8));
  if (!pix) return pix;
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < page.height; ++y) {
    l_uint32* line = data + size_t(y) * wpl;
    const uint8_t* in = page.pixels.data() + size_t(y) * page.width;
    for (int i = 0; i < page.width / 4; ++i, in += 4)
      line[i] = l_uint32(in[0]) << 24 | l_uint32(in[1]) << 16 | l_uint32(in[2]) << 8 | in[3];
    for (int x = page.width / 4 * 4; x < page.width; ++x, ++in) SET_DATA_BYTE(line, x, *in);
  }
  return pix;
}

}  // namespace

bool WriteImage(const std::string& path, const GreyPage& page, std::string* error) {
  QuietLeptonica();
  PixPtr pix = GreyPix(page);
  int format = IFF_PNG;
  const bool tiff = path.size() > 4 && (path.substr(path.size() - 4) == ".tif" ||
                                        path.substr(path.size() - 5) == ".tiff");
  if (pix && tiff && page.bilevel) {
    PixPtr bits(pixThresholdToBinary(pix.get(), 128));
    if (!bits || pixWrite(path.c_str(), bits.get(), IFF_TIFF_G4) != 0) {
      *error = std::string("cannot write ") + path;
      return false;
    }
    return true;
  }
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = path.substr(dot + 1);
    format = ext == "tif" || ext == "tiff"   ? IFF_TIFF_ZIP
             : ext == "jpg" || ext == "jpeg" ? IFF_JFIF_JPEG
             : ext == "pgm" || ext == "pnm"  ? IFF_PNM
             : ext == "webp"                 ? IFF_WEBP
                                             : IFF_PNG;
  }
  if (!pix || pixWrite(path.c_str(), pix.get(), format) != 0) {
    *error = std::string("cannot write ") + path;
    return false;
  }
  return true;
}

PackedImage::PackedImage(int w, int h) : width(w), height(h), stride((w + 7) / 8) {
  bits.assign(size_t(stride) * size_t(h), 0);
  rows.resize(size_t(h));
  for (int y = 0; y < h; ++y) rows[size_t(y)] = bits.data() + size_t(y) * stride;
}

PackedImage::PackedImage(const PackedImage& other) : PackedImage() { *this = other; }

PackedImage& PackedImage::operator=(const PackedImage& other) {
  if (this == &other) return *this;
  width = other.width;
  height = other.height;
  stride = other.stride;
  bits = other.bits;
  rows.resize(size_t(height));
  for (int y = 0; y < height; ++y) rows[size_t(y)] = bits.data() + size_t(y) * stride;
  return *this;
}

JapaneseCharImage WholeImageRequest(const PackedImage& image, int32_t mode, uint8_t flags) {
  JapaneseCharImage request = {};
  request.mode = mode;
  request.flags = flags;
  request.rows = image.rows.data();
  request.right = request.extent1 = image.width;
  request.bottom = request.extent2 = image.height;
  return request;
}

PackedImage BinarisePage(const GreyPage& page, const Binarisation& how) {
  QuietLeptonica();
  PackedImage out(page.width, page.height);
  if (page.width < 1 || page.height < 1) return out;
  PixPtr grey = GreyPix(page);
  PIX* ink = nullptr;
  if (page.bilevel) {
    ink = pixThresholdToBinary(grey.get(), 128);
  } else if (how.threshold > 0) {
    ink = pixThresholdToBinary(grey.get(), how.threshold);
  } else if (how.method == Binarisation::kSauvola) {
    // A window of about a character's stroke neighbourhood; small images get a smaller one.
    const int half = std::max(2, std::min({15, (page.width - 3) / 2, (page.height - 3) / 2}));
    if (page.width >= 2 * half + 3 && page.height >= 2 * half + 3)
      pixSauvolaBinarize(grey.get(), half, 0.35f, 1, nullptr, nullptr, nullptr, &ink);
  } else {
    PIX* thresholds = nullptr;
    pixOtsuAdaptiveThreshold(grey.get(), page.width, page.height, 0, 0, 0.0f, &thresholds, &ink);
    pixDestroy(&thresholds);
  }
  if (ink == nullptr) {
    // Too small for a window or a histogram to mean anything: the middle grey.
    ink = pixThresholdToBinary(grey.get(), 128);
  }
  // Leptonica's rows are words with the first pixel highest; ours are bytes
  // in the same order, the bits past the width background.
  const l_uint32* data = pixGetData(ink);
  const int wpl = pixGetWpl(ink);
  const int spare = out.stride * 8 - page.width;
  for (int y = 0; y < page.height; ++y) {
    uint8_t* row = out.bits.data() + size_t(y) * out.stride;
    WordsToBytes(data + size_t(y) * wpl, out.stride, row);
    row[out.stride - 1] &= uint8_t(0xFF << spare);
  }
  pixDestroy(&ink);
  return out;
}

namespace {

// More than half of the border is ink: white characters on a dark ground.
bool LooksInverted(const PackedImage& image) {
  if (image.width < 3 || image.height < 3) return false;
  int ink = 0, total = 0;
  for (int x = 0; x < image.width; ++x) {
    ink += image.Ink(x, 0) + image.Ink(x, image.height - 1);
    total += 2;
  }
  for (int y = 1; y + 1 < image.height; ++y) {
    ink += image.Ink(0, y) + image.Ink(image.width - 1, y);
    total += 2;
  }
  return 2 * ink > total;
}

void Invert(PackedImage* image) {
  for (uint8_t& b : image->bits) b = uint8_t(~b);
  const int spare = image->stride * 8 - image->width;  // padding bits stay background
  if (spare > 0)
    for (int y = 0; y < image->height; ++y)
      image->bits[size_t(y) * image->stride + image->stride - 1] &= uint8_t(0xFF << spare);
}

}  // namespace

ReadLimits SingleCharacterLimits(int64_t maxPixels) {
  ReadLimits limits;
  limits.maxPixels = maxPixels;
  limits.maxFileBytes = int64_t{1} << 24;
  limits.maxTotalPixels = 4 * maxPixels;  // a few pages of a multi-page file
  return limits;
}

PackedImage BinariseCharacter(const GreyPage& page, const Binarisation& how, bool* inverted) {
  PackedImage bits = BinarisePage(page, how);
  *inverted = LooksInverted(bits);
  if (*inverted) Invert(&bits);
  return bits;
}

}  // namespace mojird::tools
