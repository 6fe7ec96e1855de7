// The Python extension's native half: the three exports and the page reader
// behind one process-wide mutex, with the GIL released while they run. The
// Python package (mojird/) turns the plain tuples returned here into objects
// and statuses into exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "image_file.h"
#include "mojird.h"

#ifdef MOJIRD_HAVE_PAGE
#include "mojird/page.h"
#endif

#ifndef MOJIRD_DEFAULT_DATA_DIR
#define MOJIRD_DEFAULT_DATA_DIR "."
#endif

namespace py = pybind11;

namespace {

using Grey = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// The library keeps one state per process: every call below holds this mutex.
std::mutex g_mutex;

struct State {
  bool loaded = false;
  int mode = 0;
#ifdef MOJIRD_HAVE_PAGE
  std::unique_ptr<mojird::page::Reader> reader;
#endif
} g_state;

void Require2d(const Grey& a) {
  if (a.ndim() != 2) throw py::value_error("image must be a 2-D array");
}

// Names the first required dictionary file that is missing, or returns "".
std::string MissingFile(const std::string& dir, int mode) {
  const char* required[] = {"jpcode.uni", "jptree.dat", "jpprint.dat", "jpserht.dat",
                            "jpprint2.dat"};
  const int count = mode == MOJIRD_MODE_SECOND_SET ? 5 : 4;
  for (int i = 0; i < count; ++i) {
    struct stat st;
    const std::string path = dir + "/" + required[i];
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return required[i];
  }
  return "";
}

void FreeLocked() {
#ifdef MOJIRD_HAVE_PAGE
  if (g_state.reader) {
    g_state.reader.reset();  // frees the library
    g_state.loaded = false;
    return;
  }
#endif
  if (g_state.loaded) {
    JapaneseLibraryParams params = {0, g_state.mode};
    FreeJapaneseLibrary(&params);
  }
  g_state.loaded = false;
}

// (status, message); status 0 means loaded.
std::pair<int, std::string> Load(const std::string& dir, int mode) {
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(g_mutex);
  FreeLocked();
  if (mode != MOJIRD_MODE_BASE && mode != MOJIRD_MODE_SECOND_SET)
    return {MOJIRD_STATUS_INVALID, "mode must be 3 or 9"};
  const std::string missing = MissingFile(dir, mode);
  if (!missing.empty())
    return {MOJIRD_STATUS_CANNOT_OPEN, "dictionary file " + missing + " not found in " + dir};
  setenv("MOJIRD_DATA_DIR", dir.c_str(), 1);
  JapaneseLibraryParams params = {0, mode};
  const int status = LoadJapaneseLibrary(&params);
  if (status != MOJIRD_STATUS_OK) {
    const char* why = status == MOJIRD_STATUS_CANNOT_OPEN ? "a dictionary file cannot be opened"
                      : status == MOJIRD_STATUS_SHORT_FILE
                          ? "a dictionary file is too short or inconsistent"
                      : status == MOJIRD_STATUS_NO_MEMORY ? "out of memory"
                                                          : "invalid request";
    return {status, std::string("cannot load the dictionary in ") + dir + ": " + why};
  }
#ifdef MOJIRD_HAVE_PAGE
  // The reader loads the library itself; the load above gave the precise status.
  // Single characters share the reader's load: in mode 3 it lends the second
  // set to a page's poorly read cells, and mode 3 is loaded back before a
  // single character is read.
  FreeJapaneseLibrary(&params);
  std::string error;
  g_state.reader = mojird::page::Reader::Open(dir, mode, &error);
  if (!g_state.reader) return {MOJIRD_STATUS_INVALID, "cannot open the page reader: " + error};
#endif
  g_state.loaded = true;
  g_state.mode = mode;
  return {MOJIRD_STATUS_OK, ""};
}

void Free() {
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(g_mutex);
  FreeLocked();
}

bool Loaded() {
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_state.loaded;
}

py::tuple Result(int status, const JapaneseCharResult& r) {
  py::list codes, distances;
  py::array_t<int16_t> features(MOJIRD_FEATURE_COUNT);
  if (status == MOJIRD_STATUS_OK) {
    for (int i = 0; i < MOJIRD_MAX_CANDIDATES && r.codes[i] != 0xFFFF; ++i) {
      codes.append(int(r.codes[i]));
      distances.append(int(r.distances[i]));
    }
  }
  auto f = features.mutable_unchecked<1>();
  for (int i = 0; i < MOJIRD_FEATURE_COUNT; ++i)
    f(i) = status == MOJIRD_STATUS_OK ? r.features[i] : 0;
  return py::make_tuple(status, codes, distances, bool(r.secondApart), bool(r.fourthApart),
                        features);
}

// Runs one request over packed rows, under the lock, without the GIL.
int RecogniseBits(const mojird::tools::PackedImage& bits, const std::vector<int>& box,
                  bool vertical, JapaneseCharResult* result) {
  // The library refuses null rows, also for an image without rows.
  static const uint8_t kEmptyRow[1] = {0};
  static const uint8_t* const kEmptyRows[1] = {kEmptyRow};
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_state.loaded) return MOJIRD_STATUS_INVALID;
#ifdef MOJIRD_HAVE_PAGE
  // A page read may have left the second set loaded; a failed load leaves
  // nothing loaded, which the library reports itself.
  std::string ignored;
  if (g_state.reader) g_state.reader->LoadOwnMode(&ignored);
#endif
  JapaneseCharImage request = mojird::tools::WholeImageRequest(
      bits, g_state.mode, vertical ? uint8_t(MOJIRD_FLAG_VERTICAL) : uint8_t(0));
  if (bits.rows.empty()) request.rows = kEmptyRows;
  if (box.size() == 4) {
    request.left = box[0];
    request.top = box[1];
    request.right = box[2];
    request.bottom = box[3];
  }
  return RecogJapaneseChar(&request, result);
}

// ink: nonzero = ink. box: empty for the whole image, else left, top, right, bottom.
py::tuple RecogniseInk(const Grey& ink, const std::vector<int>& box, bool vertical) {
  Require2d(ink);
  JapaneseCharResult result = {};
  int status;
  {
    py::gil_scoped_release release;
    mojird::tools::PackedImage bits(int(ink.shape(1)), int(ink.shape(0)));
    const uint8_t* p = ink.data();
    for (int y = 0; y < bits.height; ++y)
      for (int x = 0; x < bits.width; ++x)
        if (p[size_t(y) * size_t(bits.width) + size_t(x)] != 0) bits.SetInk(x, y);
    status = RecogniseBits(bits, box, vertical, &result);
  }
  return Result(status, result);
}

// grey: 0 black .. 255 white, binarised as the command line does.
py::tuple RecogniseGrey(const Grey& grey, bool bilevel, int threshold, const std::vector<int>& box,
                        bool vertical) {
  Require2d(grey);
  JapaneseCharResult result = {};
  int status;
  {
    py::gil_scoped_release release;
    mojird::tools::GreyPage image;
    image.height = int(grey.shape(0));
    image.width = int(grey.shape(1));
    image.bilevel = bilevel;
    image.pixels.assign(grey.data(), grey.data() + size_t(image.width) * size_t(image.height));
    mojird::tools::Binarisation how;
    how.threshold = threshold;
    bool inverted = false;
    const mojird::tools::PackedImage bits = mojird::tools::BinariseCharacter(image, how, &inverted);
    status = RecogniseBits(bits, box, vertical, &result);
  }
  return Result(status, result);
}

// A character image is one page: a file of several is refused rather than read in part.
py::tuple GreyTuple(bool ok, std::string error, const std::vector<mojird::tools::GreyPage>& pages) {
  if (ok && pages.size() != 1) {
    ok = false;
    error = "a file of " + std::to_string(pages.size()) + " pages; a character image has one";
  }
  if (!ok) return py::make_tuple(false, error, py::none(), false);
  const mojird::tools::GreyPage& image = pages[0];
  py::array_t<uint8_t> out({image.height, image.width});
  std::copy(image.pixels.begin(), image.pixels.end(), out.mutable_data());
  return py::make_tuple(true, "", out, image.bilevel);
}

// Every page of an image file in memory, decoded without the GIL.
bool DecodeBytes(const py::bytes& data, const mojird::tools::ReadLimits& limits,
                 std::vector<mojird::tools::GreyPage>* pages, std::string* error) {
  const std::string bytes = data;
  py::gil_scoped_release release;
  return mojird::tools::DecodeImagePages(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), limits, pages, error);
}

// The command line's character image reader: (ok, error, grey, bilevel).
py::tuple DecodeCharImage(const py::bytes& data) {
  std::vector<mojird::tools::GreyPage> pages;
  std::string error;
  const bool ok = DecodeBytes(data, mojird::tools::SingleCharacterLimits(), &pages, &error);
  return GreyTuple(ok, error, pages);
}

py::tuple ReadCharImage(const std::string& path) {
  std::vector<mojird::tools::GreyPage> pages;
  std::string error;
  bool ok;
  {
    py::gil_scoped_release release;
    ok =
        mojird::tools::ReadImagePages(path, mojird::tools::SingleCharacterLimits(), &pages, &error);
  }
  if (!ok) error = path + ": " + error;
  return GreyTuple(ok, error, pages);
}

#ifdef MOJIRD_HAVE_PAGE
namespace page = mojird::page;

// Pages as nested tuples, so that results pickle as plain data:
// page (width, height, dpi, skew, blocks); block (box, direction, lines);
// line (box, text, chars); char (box, text, distance, uncertain, candidates, sideways);
// candidate (text, code, distance); box (left, top, right, bottom).
py::tuple BoxTuple(const page::Box& b) { return py::make_tuple(b.left, b.top, b.right, b.bottom); }

page::Box BoxFrom(const py::handle& h) {
  const auto t = h.cast<std::vector<int>>();
  if (t.size() != 4) throw py::value_error("a box has four numbers");
  return page::Box{t[0], t[1], t[2], t[3]};
}

int DirectionCode(page::Direction d) {
  return d == page::Direction::kVertical ? 2 : d == page::Direction::kHorizontal ? 1 : 0;
}

py::tuple PageTuple(const page::Page& p) {
  py::list blocks;
  for (const page::Block& b : p.blocks) {
    py::list lines;
    for (const page::Line& l : b.lines) {
      py::list chars;
      for (const page::Char& c : l.chars) {
        py::list candidates;
        for (const page::Candidate& k : c.candidates)
          candidates.append(py::make_tuple(k.text, k.code, k.distance));
        chars.append(py::make_tuple(BoxTuple(c.box), c.text, c.distance, c.uncertain, candidates,
                                    c.sideways));
      }
      lines.append(py::make_tuple(BoxTuple(l.box), l.text, chars));
    }
    blocks.append(py::make_tuple(BoxTuple(b.box), DirectionCode(b.direction), lines));
  }
  return py::make_tuple(p.width, p.height, p.dpi, p.skewDegrees, blocks);
}

page::Page PageFrom(const py::tuple& t) {
  page::Page p;
  p.width = t[0].cast<int>();
  p.height = t[1].cast<int>();
  p.dpi = t[2].cast<int>();
  p.skewDegrees = t[3].cast<double>();
  for (const py::handle bh : t[4]) {
    const auto bt = bh.cast<py::tuple>();
    page::Block b;
    b.box = BoxFrom(bt[0]);
    b.direction =
        bt[1].cast<int>() == 2 ? page::Direction::kVertical : page::Direction::kHorizontal;
    for (const py::handle lh : bt[2]) {
      const auto lt = lh.cast<py::tuple>();
      page::Line l;
      l.box = BoxFrom(lt[0]);
      l.text = lt[1].cast<std::string>();
      for (const py::handle ch : lt[2]) {
        const auto ct = ch.cast<py::tuple>();
        page::Char c;
        c.box = BoxFrom(ct[0]);
        c.text = ct[1].cast<std::string>();
        c.distance = ct[2].cast<int>();
        c.uncertain = ct[3].cast<bool>();
        c.sideways = ct[5].cast<bool>();
        for (const py::handle kh : ct[4]) {
          const auto kt = kh.cast<py::tuple>();
          c.candidates.push_back(
              {kt[0].cast<std::string>(), kt[1].cast<uint32_t>(), kt[2].cast<int>()});
        }
        l.chars.push_back(std::move(c));
      }
      b.lines.push_back(std::move(l));
    }
    p.blocks.push_back(std::move(b));
  }
  return p;
}

// (ok, error, page tuple). depth 8: grey; depth 1: nonzero = ink, one byte per pixel.
// imageDpi: what the file states; dpi: the caller's, for an image that states none.
py::tuple ReadPage(const Grey& pixels, int depth, int imageDpi, int dpi, int direction,
                   int candidates) {
  Require2d(pixels);
  if (depth != 8 && depth != 1) throw py::value_error("depth must be 8 or 1");
  page::Page result;
  std::string error;
  bool ok = false;
  {
    py::gil_scoped_release release;
    const int64_t height = pixels.shape(0), width = pixels.shape(1);
    if (width < 1 || height < 1) {
      error = "empty image";
    } else if (width * height > page::kMaxPagePixels) {
      error = "image of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is larger than " + std::to_string(page::kMaxPagePixels) + " pixels";
    } else {
      std::vector<uint8_t> packed;
      page::PageImage image;
      image.width = int(width);
      image.height = int(height);
      image.dpi = imageDpi;
      image.depth = depth;
      if (depth == 8) {
        image.stride = int(width);
        image.data = pixels.data();
      } else {
        image.stride = int((width + 7) / 8);
        packed.assign(size_t(image.stride) * size_t(height), 0);
        const uint8_t* p = pixels.data();
        for (int64_t y = 0; y < height; ++y)
          for (int64_t x = 0; x < width; ++x)
            if (p[y * width + x] != 0)
              packed[size_t(y * image.stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
        image.data = packed.data();
      }
      page::ReadOptions options;
      options.direction = direction == 2   ? page::Direction::kVertical
                          : direction == 1 ? page::Direction::kHorizontal
                                           : page::Direction::kAuto;
      options.dpi = dpi;
      options.candidates = candidates;
      std::lock_guard<std::mutex> lock(g_mutex);
      if (!g_state.reader)
        error = "the library is not loaded";
      else
        ok = g_state.reader->Read(image, options, &result, &error);
    }
  }
  if (!ok) return py::make_tuple(false, error, py::none());
  return py::make_tuple(true, "", PageTuple(result));
}

// Every page of an image file or of its bytes: (ok, error, [(grey, dpi, bilevel)]).
py::tuple PagesTuple(bool ok, const std::string& error,
                     std::vector<mojird::tools::GreyPage>& pages) {
  if (!ok) return py::make_tuple(false, error, py::none());
  py::list out;
  for (auto& p : pages) {
    py::array_t<uint8_t> a({p.height, p.width});
    std::copy(p.pixels.begin(), p.pixels.end(), a.mutable_data());
    out.append(py::make_tuple(a, p.dpi, p.bilevel));
  }
  return py::make_tuple(true, "", out);
}

py::tuple ReadPageFile(const std::string& path) {
  std::vector<mojird::tools::GreyPage> pages;
  std::string error;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = mojird::tools::ReadImagePages(path, mojird::tools::ReadLimits(), &pages, &error);
  }
  return PagesTuple(ok, error, pages);
}

py::tuple DecodePageBytes(const py::bytes& data) {
  std::vector<mojird::tools::GreyPage> pages;
  std::string error;
  const bool ok = DecodeBytes(data, mojird::tools::ReadLimits(), &pages, &error);
  return PagesTuple(ok, error, pages);
}
#endif

}  // namespace

PYBIND11_MODULE(_mojird, m) {
  m.doc() = "Native half of the mojird package; use the mojird module instead.";
  m.attr("DEFAULT_DATA_DIR") = MOJIRD_DEFAULT_DATA_DIR;
  m.attr("FEATURE_COUNT") = MOJIRD_FEATURE_COUNT;
  m.attr("MAX_CANDIDATES") = MOJIRD_MAX_CANDIDATES;
  m.attr("STATUS_OK") = MOJIRD_STATUS_OK;
  m.attr("STATUS_INVALID") = MOJIRD_STATUS_INVALID;
  m.attr("STATUS_NO_MEMORY") = MOJIRD_STATUS_NO_MEMORY;
  m.attr("STATUS_SHORT_FILE") = MOJIRD_STATUS_SHORT_FILE;
  m.attr("STATUS_CANNOT_OPEN") = MOJIRD_STATUS_CANNOT_OPEN;
  m.def("load", &Load, py::arg("data_dir"), py::arg("mode"));
  m.def("free", &Free);
  m.def("loaded", &Loaded);
  m.def("recognize_ink", &RecogniseInk, py::arg("ink"), py::arg("box"), py::arg("vertical"));
  m.def("recognize_grey", &RecogniseGrey, py::arg("grey"), py::arg("bilevel"), py::arg("threshold"),
        py::arg("box"), py::arg("vertical"));
  m.def("decode_char_image", &DecodeCharImage, py::arg("data"));
  m.def("read_char_image", &ReadCharImage, py::arg("path"));
#ifdef MOJIRD_HAVE_PAGE
  m.attr("HAVE_PAGE") = true;
  m.def("read_page", &ReadPage, py::arg("pixels"), py::arg("depth"), py::arg("image_dpi"),
        py::arg("dpi"), py::arg("direction"), py::arg("candidates"));
  m.def("read_page_file", &ReadPageFile, py::arg("path"));
  m.def("decode_page_bytes", &DecodePageBytes, py::arg("data"));
  m.def("page_text", [](const py::tuple& t) { return page::PageText(PageFrom(t)); });
  m.def("page_json", [](const py::tuple& t, int n) { return page::ToJson(PageFrom(t), n); });
  m.def("page_tsv",
        [](const py::tuple& t, int n, bool header) { return page::ToTsv(PageFrom(t), n, header); });
  m.def("hocr_begin", &page::HocrBegin);
  m.def("hocr_page", [](const py::tuple& t, int n, const std::string& image) {
    return page::HocrPage(PageFrom(t), n, image);
  });
  m.def("hocr_end", &page::HocrEnd);
#else
  m.attr("HAVE_PAGE") = false;
#endif
}
