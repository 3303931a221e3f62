/*
 * Thresholds an image into working levels, labels the foreground in that same buffer and turns the
 * outcome into labels or a two-valued image of the requested type. connectedComponents fills in
 * absent arguments, calls labelConnectedComponents and then converts the words; the two functions
 * at the end only prepare its arguments. labelConnectedComponents sizes the table and runs
 * extraction, selection and final mapping in that order, returning -1 on failure, which its caller
 * turns into an exception. The levels 100 and 200 stand both in the markers and in that call, and
 * must agree.
 */
#include "vox/kernels/ConnectedComponents.h"

#include "vox/Voxel.h"
#include "vox/kernels/ComponentLabelling.h"
#include "vox/kernels/Threshold.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace vox {

namespace {

const char* const kLocation =
    "connectedComponents(Kestrane *kes, Kestrane::WORD_TYPE, Voxel *, Voxel *,\n"
    " ConnectingElement *, Voxel *, Voxel *)";
const char* const kFailure = "Error while extracting connected components";

bool isConnectivity(int c)
{
  return c == 4 || c == 6 || c == 8 || c == 10 || c == 18 || c == 26;
}

// Highest word of a working label image, 0 for a type that is none.
uint64_t highestWord(Kestrane::WORD_TYPE type)
{
  // The 0 for other types makes labelConnectedComponents return -1 before it touches the buffer.
  switch (type) {
    case WT_UNSIGNED_CHAR: return 0xffu;
    case WT_UNSIGNED_SHORT: return 0xffffu;
    case WT_UNSIGNED_INT: return 0xffffffffu;
    default: return 0;
  }
}

// Highest label a result word type holds without changing it.
double highestLabel(Kestrane::WORD_TYPE type)
{
  switch (type) {
    case WT_UNSIGNED_CHAR: case WT_RGB: case WT_RGBA: return 255.0;
    case WT_SIGNED_CHAR: return 127.0;
    case WT_UNSIGNED_SHORT: return 65535.0;
    case WT_SIGNED_SHORT: return 32767.0;
    case WT_UNSIGNED_INT: case WT_UNSIGNED_LONG: return 4294967295.0;
    case WT_SIGNED_INT: case WT_SIGNED_LONG: return 2147483647.0;
    // 16777217 would round to 16777216 and make two labels one.
    case WT_FLOAT: case WT_FLOAT_VECTOR: return 16777216.0;  // integers exact in float
    // Infinity means that the range check in connectedComponents never rejects these types.
    default: return std::numeric_limits<double>::infinity();
  }
}

template <class W>
int extractFrom(Kestrane* image, int low, int high, int connectivity,
                ConnectedComponentsContext* context)
{
  // The cast is unchecked: W must be the word type the image holds at this moment.
  return _ForegroundConnectedComponentsExtraction(static_cast<W*>(image->data), image->xdim,
                                                  image->ydim, image->zdim, unsigned(low),
                                                  unsigned(high), connectivity, context);
}

template <class W> void writeFinalLabels(Kestrane* image, const ConnectedComponentsContext& context)
{
  W* words = static_cast<W*>(image->data);
  const EquivalenceEntry* table = context.table.data();
  const size_t n = image->voxelCount();
  // After extraction each word is 0 or a label in use, hence a valid index. One lookup suffices
  // because the selection has put final values into the entries; a second run would map those
  // values again.
  for (size_t i = 0; i < n; ++i) words[i] = W(table[words[i]].label);
}

// The marker voxels of the working label image's class.
struct Markers {
  std::unique_ptr<Voxel> binary, zero, inside, marked;
  // The same number as in binary, kept as an int for the selection.
  int binaryValue;
};

template <class V> Markers makeMarkers(double highest, const Voxel* foreground)
{
  const double f = foreground ? foreground->getValue() : highest;
  // A value outside [1, highest], NaN included, falls back to highest, so that kept voxels never
  // coincide with background 0. For bytes, 7.9 gives 7, while 0.5 and 300 give 255.
  const double value = (f >= 1.0 && f <= highest) ? std::trunc(f) : highest;
  using C = typename V::Component;
  Markers m{std::make_unique<V>(C(value)), std::make_unique<V>(C(0)),
            std::make_unique<V>(C(100)), std::make_unique<V>(C(200)), int(value)};
  return m;
}

Markers markersFor(Kestrane::WORD_TYPE labelType, const Voxel* foreground)
{
  switch (labelType) {
    case WT_UNSIGNED_CHAR: return makeMarkers<Voxel8u>(255.0, foreground);
    // Half of the word's range, because binaryValue is an int.
    case WT_UNSIGNED_INT: return makeMarkers<Voxel32u>(2147483647.0, foreground);
    default: return makeMarkers<Voxel16u>(65535.0, foreground);
  }
}

}  // namespace

int labelConnectedComponents(ConnectingElement* element, Kestrane* image, int background, int low,
                             int high, int binaryValue)
{
  const int connectivity = isConnectivity(element->connectivity) ? element->connectivity : 26;
  const uint64_t highest = highestWord(image->wordType);
  if (highest == 0) return -1;
  // Labels must fit the words: the table is kept within [2, highest + 1].
  const int64_t wordEntries = std::min<int64_t>(int64_t(highest) + 1, std::numeric_limits<int>::max());
  // A byte image asking for 1000 entries gets 256; a request for 0 gets 2, the smallest table with
  // a label beside the background.
  const int entries = int(std::clamp<int64_t>(element->labelTableSize, 2, wordEntries));

  ConnectedComponentsContext context;
  try {
    context.table.resize(size_t(entries));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  context.entries = entries;
  context.minimumSize = element->minimumSize;
  context.minimumMarkedCount = element->minimumMarkedCount;
  context.labelOutput = element->labelOutput;
  context.maximumComponents = element->maximumComponents;
  context.backgroundLabel = background;
  // A table holds at most entries - 1 labels, so a limit that high excludes nothing and the
  // ranking can be skipped.
  context.keepAll = element->maximumComponents <= 0 || element->maximumComponents >= entries - 1;
  // A binary result of the N largest keeps closed components apart, so its
  // table grows when renumbering cannot relieve it.
  context.growthLimit = (element->labelOutput == 0 && !context.keepAll) ? wordEntries : 0;

  int last;
  switch (image->wordType) {
    case WT_UNSIGNED_CHAR: last = extractFrom<uint8_t>(image, low, high, connectivity, &context); break;
    case WT_UNSIGNED_SHORT: last = extractFrom<uint16_t>(image, low, high, connectivity, &context); break;
    default: last = extractFrom<uint32_t>(image, low, high, connectivity, &context); break;
  }
  // Kept apart from 0, which means no foreground and falls through to the clearing at the end.
  if (last < 0) return -1;
  if (last > 0) {
    const int kept = _ConnectedComponentsSelection(&context, 1, last, binaryValue);
    if (kept < 0) return -1;
    if (kept > 0) {
      switch (image->wordType) {
        case WT_UNSIGNED_CHAR: writeFinalLabels<uint8_t>(image, context); break;
        case WT_UNSIGNED_SHORT: writeFinalLabels<uint16_t>(image, context); break;
        default: writeFinalLabels<uint32_t>(image, context); break;
      }
      return kept;
    }
  }
  // With nothing kept, the words may still hold provisional labels and the table may not be
  // mapped, so the whole image is cleared rather than translated.
  image->zeroRegion(0, 0, 0, image->xdim - 1, image->ydim - 1, image->zdim - 1);
  return 0;
}

void connectedComponents(Kestrane* image, Kestrane::WORD_TYPE type, Voxel* low, Voxel* high,
                         ConnectingElement* element, Voxel* background, Voxel* foreground)
{
  std::unique_ptr<Voxel> ownBackground, ownForeground;
  if (!background) {
    ownBackground.reset(createVoxel(type, 1));
    background = ownBackground.get();
  }
  if (!foreground) {
    // If no voxel can be created, foreground stays null; makeMarkers and the test before binarize
    // both allow for that.
    ownForeground.reset(createVoxel(type, 1));
    if (ownForeground) ownForeground->setMax();
    foreground = ownForeground.get();
  }
  std::unique_ptr<ConnectingElement> ownElement;
  if (!element) {
    ownElement = std::make_unique<ConnectingElement>(26, 1, 1, -1, 0, type);
    element = ownElement.get();
  }
  const Kestrane::WORD_TYPE labelType = element->labelWordType;
  const Markers markers = markersFor(labelType, foreground);

  try {
    // With seeds, voxels within the bounds start at 100, foreground but not marked, and seed
    // points get 200; requiring one marked voxel then drops components without a seed. That
    // minimum is written into the element passed in and remains there after the call.
    if (element->seedCount != 0) {
      threshold(image, labelType, low, high, markers.zero.get(), markers.inside.get());
      element->markSeedPoints(image, markers.marked.get());
      element->minimumMarkedCount = 1;
    } else {
      // Without seeds the inside value is 200 at once, so a component's marked count equals its
      // size.
      threshold(image, labelType, low, high, markers.zero.get(), markers.marked.get());
    }
    const int kept = labelConnectedComponents(element, image, 0, 100, 200, markers.binaryValue);
    if (kept < 0) throw Exception(kLocation, kFailure);
    // Labels run from 1 to kept, so comparing kept alone covers them: 300 components in an
    // unsigned char result throw, where a conversion could have turned 300 into 44.
    if (element->labelOutput == 1) {
      // Labels beyond the result's range would wrap onto others or vanish.
      if (double(kept) > highestLabel(type)) throw Exception(kLocation, kFailure);
      image->convertType(type);
    } else if (!(labelType == type && element->labelOutput == 0 && background &&
                 background->getIntValue() == 0 && foreground &&
                 foreground->getIntValue() == markers.binaryValue)) {
      // Skipped when the buffer already is the result, as with bytes for both types, background 0
      // and foreground 255. Otherwise the zero marker separates dropped voxels from kept ones.
      binarize(image, type, markers.zero.get(), background, foreground);
    }
  } catch (Exception& e) {
    // The same exception object travels on with this location added; exceptions of other types
    // pass through untouched.
    e.addStack(kLocation);
    throw;
  }
}

void connectedComponentsOfType(Kestrane* image, Kestrane::WORD_TYPE type, double low,
                               ConnectingElement* element, Voxel* background, Voxel* foreground)
{
  // Created in the image's present word type, because the threshold reads the image before any
  // conversion. The voxel is owned here and lives until the call returns.
  const std::unique_ptr<Voxel> bound(createVoxel(image->wordType, 1));
  if (bound) bound->setValue(low);
  connectedComponents(image, type, bound.get(), nullptr, element, background, foreground);
}

void connectedComponentsKeepType(Kestrane* image, double low, ConnectingElement* element,
                                 Voxel* background, Voxel* foreground)
{
  // The word type is passed by value, so the working label type the image takes on in between does
  // not alter the result type.
  connectedComponentsOfType(image, image->wordType, low, element, background, foreground);
}

}  // namespace vox
